// The editors' form models: every flag table, the stamp texts, the feed, client, import and user
// forms with the fields and bits they do not own.
#include <gtest/gtest.h>

#include "applet/editors/feededitormodel.h"
#include "applet/editors/usereditormodel.h"

namespace bvk::editors {
namespace {

// Builds a local time for the form functions; tm_isdst -1 leaves daylight saving for the library
// to decide.
std::tm At(int year, int month, int day, int hour, int minute) {
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_isdst = -1;
  return t;
}

// kindMask selects the bits naming the record's kind, and kind is the value those bits must hold
// after a store.
struct TableCase {
  const char* name;
  FlagTable table;
  uint32_t kindMask, kind;
};

class FlagTables : public ::testing::TestWithParam<TableCase> {};

// Each control of a table sets exactly its bit, and every bit outside the table survives a store.
TEST_P(FlagTables, EachControlOwnsItsBitAndForeignBitsSurvive) {
  const TableCase& c = GetParam();
  const uint32_t owned = OwnedBits(c.table);
  // Foreign bits are 0x80000, kChanged and every bit of the low ten (0x3ff) that the table does
  // not own and that is not a kind bit.
  const uint32_t foreign = 0x80000u | feedflags::kChanged | (~owned & 0x3ffu & ~c.kindMask);
  for (const FlagControl& control : c.table) {
    // Every bit clear, then this control's bit set (its radio partner follows).
    CheckStates checks = ChecksOf(c.table, 0);
    for (const FlagControl& other : c.table) {
      // Every control sharing this bit is set, so a radio partner follows; an inverted control is
      // unchecked to set its bit.
      if (other.bit == control.bit) checks[other.id] = !other.inverted;
    }
    const uint32_t flags = FlagsOf(c.table, foreign, checks, c.kindMask, c.kind);
    SCOPED_TRACE(control.id);
    // The owned bits must equal this control's bit alone, foreign bits must pass through, kind
    // bits must be forced, and reading the flags back must give the same checks.
    EXPECT_EQ(flags & owned, control.bit);
    EXPECT_EQ(flags & ~owned & ~c.kindMask, foreign & ~c.kindMask);
    EXPECT_EQ(flags & c.kindMask, c.kind);
    EXPECT_EQ(ChecksOf(c.table, flags), checks);
  }
}

// The kind mask of the three feed tables.
constexpr uint32_t kFeedKinds = 0x1 | 0x2 | 0x4 | 0x8 | 0x4000;

INSTANTIATE_TEST_SUITE_P(
    All, FlagTables,
    ::testing::Values(TableCase{"feed", kFeedFlagTable, kFeedKinds, feedflags::kPull},
                      TableCase{"client", kClientFlagTable, kFeedKinds, feedflags::kClient},
                      TableCase{"import", kImportFlagTable, kFeedKinds, feedflags::kImport},
                      TableCase{"user", kUserFlagTable, userflags::kGroup, 0},
                      TableCase{"group", kGroupFlagTable, userflags::kGroup, userflags::kGroup}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FlagTables, FeedEditorOwnsTheElevenOptionBitsOnly) {
  EXPECT_EQ(OwnedBits(kFeedFlagTable), 0x10u | 0x20 | 0x40 | 0x80 | 0x100 | 0x400 | 0x800 | 0x1000 | 0x2000 | 0x8000 | 0x10000);
  EXPECT_EQ(OwnedBits(kClientFlagTable), 0x10u | 0x200 | 0x1000 | 0x2000 | 0x8000 | 0x10000);
  EXPECT_EQ(OwnedBits(kImportFlagTable), 0x20u | 0x200 | 0x2000 | 0x8000 | 0x10000);
  // The user table owns only kAdministrator; every other user bit passes through a store.
  EXPECT_EQ(OwnedBits(kUserFlagTable), userflags::kAdministrator);
}

// ---- stamps ----

struct StampCase {
  const char* date;
  const char* time;
  bool valid;
};

class StampTexts : public ::testing::TestWithParam<StampCase> {};

TEST_P(StampTexts, ParseStrictly) {
  const StampCase& c = GetParam();
  // A case is valid only when both the date and the time parse.
  EXPECT_EQ(ParseStampDate(c.date) && ParseStampTime(c.time), c.valid) << c.date << " " << c.time;
}

// Two-digit years, 31 February, 29 February of a non-leap year, hour 24, minute 60, a wrong
// separator and empty texts are refused; years 1980 to 2107 are accepted, and single-digit day and
// month are accepted while a single-digit hour is not.
INSTANTIATE_TEST_SUITE_P(All, StampTexts,
                         ::testing::Values(StampCase{"14.12.1998", "09:30", true}, StampCase{"14.12.1998", "9:30", false},
                                           StampCase{"14.12.98", "09:30", false}, StampCase{"31.02.2024", "09:30", false},
                                           StampCase{"29.02.2024", "23:59", true}, StampCase{"29.02.2023", "00:00", false},
                                           StampCase{"1.1.1980", "00:00", true}, StampCase{"31.12.2107", "12:00", true},
                                           StampCase{"01.01.1979", "12:00", false}, StampCase{"14.12.1998", "09300", false},
                                           StampCase{"14.12.1998", "24:00", false}, StampCase{"14.13.1998", "10:60", false},
                                           StampCase{"14-12-1998", "10:00", false}, StampCase{"", "", false}));

TEST(StampTexts, RoundTripAndZeroShowsYesterday) {
  const uint16_t date = *ParseStampDate("14.12.1998");
  const uint16_t time = *ParseStampTime("13:05");
  // Worked: (18 * 16 + 12) * 32 + 14 = 300 * 32 + 14 = 9614.
  EXPECT_EQ(date, ((1998 - 1980) * 16 + 12) * 32 + 14);
  // Worked: (13 * 64 + 5) * 32 = 837 * 32 = 26784, with the low five bits zero.
  EXPECT_EQ(time, (13 * 64 + 5) * 32);
  const StampText shown = ShowStamp(date, time, At(2025, 1, 1, 0, 0));
  EXPECT_EQ(shown.date, "14.12.1998");
  EXPECT_EQ(shown.time, "13:05");
  // A zero stamp shows the day before now at now's time: 1 March 2024 gives the leap day
  // 29.02.2024.
  const StampText zero = ShowStamp(0, 0, At(2024, 3, 1, 7, 45));
  EXPECT_EQ(zero.date, "29.02.2024");
  EXPECT_EQ(zero.time, "07:45");
}

// ---- feed form ----

TEST(FeedForm, NewFeedDefaults) {
  FeedRecord record;
  record.flags = feedflags::kPull;
  // No stamps are held, so the articles stamp defaults to the day before now at 13:05.
  const FeedForm form = LoadFeedForm(record, {}, 0x100, At(1998, 12, 14, 13, 5));
  EXPECT_EQ(form.port, "119");
  EXPECT_EQ(form.articleLimit, "150");
  EXPECT_FALSE(form.groupsSince);
  EXPECT_TRUE(form.articlesSince);
  EXPECT_EQ(form.articleStamp.date, "13.12.1998");
  EXPECT_EQ(form.articleStamp.time, "13:05");
  EXPECT_TRUE(form.checks.at(506));
  EXPECT_FALSE(form.checks.at(507));
  // A new feed starts with the single All Groups entry and, having no name, is not acceptable.
  EXPECT_EQ(form.patterns, (std::vector<PatternEntry>{{kAllGroups, false}}));
  EXPECT_FALSE(FeedFormAcceptable(form));

  FeedForm named = form;
  named.name = "news.example.org";
  FeedStamps stamps;
  ASSERT_EQ(StoreFeedForm(named, record, stamps), StoreError::kNone);
  EXPECT_EQ(record.list, "");  // "<All Groups>" alone is the empty list
  EXPECT_EQ(record.port, 119);
  EXPECT_EQ(record.articleLimit, 150);
  // groupsSince is off, so the groups stamp is stored as zero.
  EXPECT_EQ(stamps.groups.date, 0);
  EXPECT_EQ(stamps.articles.date, *ParseStampDate("13.12.1998"));
  EXPECT_EQ(stamps.articles.time, *ParseStampTime("13:05"));
}

TEST(FeedForm, RoundTripKeepsUnshownBitsAndPatterns) {
  FeedRecord record;
  record.name = "peer";
  record.flags = feedflags::kPush | feedflags::kNoPosting | 0x80000 | feedflags::kIhave;
  record.list = "comp.*;!comp.lang.c;alt.test";
  record.schedule = "0" "00000" "127" "0";
  record.port = 563;
  record.articleLimit = 300;
  // The groups stamp is set and the articles stamp is zero.
  const FeedStamps stamps{{*ParseStampDate("01.02.2020"), *ParseStampTime("10:00")}, {0, 0}};
  const FeedForm form = LoadFeedForm(record, stamps, 0x300, At(2020, 2, 3, 4, 5));
  EXPECT_FALSE(form.checks.at(506));  // an existing feed shows its own bits
  EXPECT_EQ(form.patterns[1], (PatternEntry{"comp.lang.c", true}));
  FeedRecord out = record;
  FeedStamps outStamps;
  ASSERT_EQ(StoreFeedForm(form, out, outStamps), StoreError::kNone);
  // Storing an unchanged form reproduces the record, including kIhave, 0x80000, port 563 and the
  // excluded pattern.
  EXPECT_TRUE(EncodeFeedRecord(out) == EncodeFeedRecord(record));  // byte for byte
  EXPECT_EQ(outStamps.groups.date, stamps.groups.date);
}

TEST(FeedForm, ConfirmedStampsKeepTheirSeconds) {
  FeedRecord record;
  record.name = "peer";
  record.flags = feedflags::kPull;
  // Worked: 12345 = 385 * 32 + 25, and 385 = 6 * 64 + 1, so 06:01 with 25 two-second units, that
  // is 50 seconds.
  const FeedStamps held{{9522, 12345}, {9522, 12345}};  // 06:01:50
  FeedForm form = LoadFeedForm(record, held, 0, At(2020, 1, 2, 3, 4));
  form.groupsSince = true;
  FeedStamps out = held;
  ASSERT_EQ(StoreFeedForm(form, record, out), StoreError::kNone);
  // Texts left as shown keep the held values, including the seconds the form cannot display.
  EXPECT_TRUE(out == held);
  form.articleStamp.time = "06:02";
  ASSERT_EQ(StoreFeedForm(form, record, out), StoreError::kNone);
  // The retyped time becomes (6 * 64 + 2) * 32 = 12352, losing its seconds, while the untouched
  // groups stamp keeps 12345.
  EXPECT_EQ(out.articles.time, *ParseStampTime("06:02"));
  EXPECT_EQ(out.groups.time, 12345);
}

TEST(FeedForm, ListsThatDoNotFitAreRefused) {
  FeedRecord record;
  record.name = "peer";
  record.flags = feedflags::kPull;
  FeedForm form = LoadFeedForm(record, {}, 0, At(2020, 1, 2, 3, 4));
  form.tasks.assign(47, "0" "00000" "127" "0");  // 47 * 11 - 1 = 516 > 511
  FeedStamps stamps;
  const FeedRecord before = record;
  EXPECT_EQ(StoreFeedForm(form, record, stamps), StoreError::kScheduleTooLong);
  form.tasks.resize(46);
  // A thousand patterns cannot fit the list, so the store is refused.
  form.patterns.assign(1000, {"comp.lang.x", false});
  EXPECT_EQ(StoreFeedForm(form, record, stamps), StoreError::kListTooLong);
  // Neither refused store changed the record.
  EXPECT_TRUE(EncodeFeedRecord(record) == EncodeFeedRecord(before));
  form.patterns.resize(3);
  EXPECT_EQ(StoreFeedForm(form, record, stamps), StoreError::kNone);
  // 46 tasks of 10 characters with 45 separators give 505.
  EXPECT_EQ(record.schedule.size(), 46u * 11 - 1);
}

TEST(FeedForm, UnreadablePasswordsAreKeptUnlessRetyped) {
  FeedRecord record;
  record.name = "peer";
  record.flags = feedflags::kPull | feedflags::kLogin;
  record.password = "stored-form";
  record.secretUnreadable = true;
  FeedForm form = LoadFeedForm(record, {}, 0, At(2020, 1, 2, 3, 4));
  // An unreadable stored password loads as an empty text; storing it empty keeps the stored form
  // and its flag, and a typed password replaces it and clears the flag.
  EXPECT_EQ(form.password, "");
  FeedRecord out = record;
  FeedStamps stamps;
  ASSERT_EQ(StoreFeedForm(form, out, stamps), StoreError::kNone);
  EXPECT_EQ(out.password, "stored-form");
  EXPECT_TRUE(out.secretUnreadable);
  form.password = "new";
  ASSERT_EQ(StoreFeedForm(form, out, stamps), StoreError::kNone);
  EXPECT_EQ(out.password, "new");
  EXPECT_FALSE(out.secretUnreadable);
}

TEST(FeedForm, Renames) {
  // An empty old name is a new record, not a rename, and a change of case alone is not a rename.
  EXPECT_FALSE(IsRename("", "new"));
  EXPECT_FALSE(IsRename("News.Example", "news.example"));
  EXPECT_TRUE(IsRename("old", "new"));
}

// ---- client and import forms ----

TEST(ClientForm, NewEntryDefaultsAndPermittedNamesIgnoreCase) {
  FeedRecord fresh;
  const ClientForm defaults = LoadClientForm(fresh, 0x300, {});
  EXPECT_TRUE(defaults.checks.at(110));   // posting allowed
  EXPECT_TRUE(defaults.checks.at(160));   // server mode accepted
  EXPECT_FALSE(defaults.checks.at(150));  // no login
  EXPECT_TRUE(defaults.checks.at(170));
  EXPECT_TRUE(defaults.checks.at(175));

  FeedRecord record;
  record.name = "*.example.org";
  record.flags = feedflags::kClient | feedflags::kLogin | 0x80000;
  record.list = "bob;gone;Staff";
  // Only names in the given list are kept, spelled as there and in that list's order, so
  // "bob;gone;Staff" becomes staff then Bob.
  const ClientForm form = LoadClientForm(record, 0, {"staff", "Bob", "carol"});
  EXPECT_EQ(form.permitted, (std::vector<std::string>{"staff", "Bob"}));
  ASSERT_EQ(StoreClientForm(form, record), StoreError::kNone);
  EXPECT_EQ(record.list, "staff;Bob");
  // Flags come back unchanged, 0x80000 included.
  EXPECT_EQ(record.flags, feedflags::kClient | feedflags::kLogin | 0x80000u);
  ClientForm empty = form;
  empty.name.clear();
  // An empty name is refused with kInvalid.
  EXPECT_EQ(StoreClientForm(empty, record), StoreError::kInvalid);
}

TEST(ImportForm, NewFeedStoresTheDefaultTaskAndMask) {
  FeedRecord record;
  // A new import form starts with the mask "*.*" and the one default task.
  ImportForm form = LoadImportForm(record, 0);
  EXPECT_EQ(form.mask, "*.*");
  EXPECT_EQ(form.tasks, (std::vector<std::string>{kDefaultImportTask}));
  form.name = "batches";
  form.directory = "/var/spool/in";
  form.checks[220] = true;   // UUCP
  form.checks[240] = false;  // keep the files
  ASSERT_EQ(StoreImportForm(form, record), StoreError::kNone);
  EXPECT_EQ(record.schedule, kDefaultImportTask);
  EXPECT_EQ(record.dialEntry, "*.*");
  EXPECT_EQ(record.flags, feedflags::kImport | feedflags::kDialUp | feedflags::kNoPosting);
  form.mask.clear();
  EXPECT_FALSE(ImportFormAcceptable(form));
  form.tasks.clear();
  form.mask = "*.txt";
  // An empty task list stores the default task again.
  ASSERT_EQ(StoreImportForm(form, record), StoreError::kNone);
  EXPECT_EQ(record.schedule, kDefaultImportTask);
}

// ---- user form ----

UserRecord User(const char* name, const char* memberOf, uint32_t flags = 0) {
  UserRecord u;
  u.name = name;
  u.memberOf = memberOf;
  u.flags = flags;
  return u;
}

TEST(UserForm, UserKeepsRestrictedAndLosesUnknownGroups) {
  // The group "nt" carries kNtSecurity; it appears in neither membership list.
  const std::vector<UserRecord> all = {User("staff", "", userflags::kGroup), User("nt", "", userflags::kGroup | userflags::kNtSecurity),
                                       User("Staff2", "", userflags::kGroup)};
  UserRecord user = User("bob", "staff2;gone;STAFF", userflags::kRestricted | userflags::kAdministrator);
  user.password = "pw";
  UserForm form = LoadUserForm(user, all);
  EXPECT_EQ(form.membership.available, (std::vector<NamedEntry>{}));
  // Memberships match ignoring case and take each group's own spelling in memberOf order; "gone"
  // is dropped.
  EXPECT_EQ(form.membership.selected, (std::vector<NamedEntry>{{"Staff2", 1}, {"staff", 1}}));
  // Clearing 130 clears kAdministrator, while kRestricted survives.
  form.checks[130] = false;
  form.confirm = "PW";  // the confirmation compares ignoring case
  ASSERT_TRUE(UserFormAcceptable(form, user.name));
  ASSERT_EQ(StoreUserForm(form, user, false), UserStoreError::kNone);
  EXPECT_EQ(user.flags, userflags::kRestricted);
  EXPECT_EQ(user.memberOf, "Staff2;staff");
  form.confirm = "other";
  EXPECT_FALSE(UserFormAcceptable(form, user.name));
}

TEST(UserForm, NewNamesMustBeListSafe) {
  UserForm form;
  form.name = "bad name";
  EXPECT_FALSE(UserFormAcceptable(form, ""));
  // The second argument is the stored name; a name equal to it is accepted even with a space.
  EXPECT_TRUE(UserFormAcceptable(form, "bad name"));  // a stored name saves unchanged
  form.name = "a;b";
  // A ';' would split the name in a list, so it is refused.
  EXPECT_FALSE(UserFormAcceptable(form, ""));
  form.name = "alice";
  EXPECT_TRUE(UserFormAcceptable(form, ""));
}

TEST(UserForm, GroupMembershipFollowsTheSelection) {
  std::vector<UserRecord> all = {User("staff", "", userflags::kGroup), User("staff2", "", userflags::kGroup),
                                 User("ann", "staff2"), User("bob", "Staff;x"), User("cid", "x;staff;staff")};
  // Membership is matched ignoring case (bob's "Staff") and cid's repeated entry counts once.
  const Membership m = MembersOfGroup("staff", all);
  EXPECT_EQ(m.available, (std::vector<NamedEntry>{{"ann", 0}}));
  EXPECT_EQ(m.selected, (std::vector<NamedEntry>{{"bob", 0}, {"cid", 0}}));
  // ann becomes a member, cid leaves.
  auto changed = ApplyGroupMembers(all, "staff", {{"bob", 0}, {"ann", 0}});
  ASSERT_TRUE(changed);
  EXPECT_EQ(*changed, (std::vector<size_t>{2, 4}));
  EXPECT_EQ(all[2].memberOf, "staff2;staff");
  EXPECT_EQ(all[3].memberOf, "Staff;x");
  // Leaving removes every occurrence of the group from cid, so "x;staff;staff" becomes "x".
  EXPECT_EQ(all[4].memberOf, "x");
  EXPECT_TRUE(all[2].flags & userflags::kChanged);
  EXPECT_FALSE(all[3].flags & userflags::kChanged);
  all[2].memberOf = std::string(1020, 'g');
  // A memberOf of 1020 characters has no room for another name, so no result is returned.
  EXPECT_FALSE(ApplyGroupMembers(all, "newgroup", {{"ann", 0}}));
}

TEST(UserForm, GroupKeepsItsOtherBitsAndDomainDefault) {
  UserRecord group = User("staff", "", userflags::kGroup | userflags::kNtSecurity | userflags::kAdministrator);
  group.password = "kept";
  UserForm form = LoadUserForm(group, {});
  // An empty NT domain loads as "." and is stored as "." again.
  EXPECT_EQ(form.ntDomain, ".");
  form.ntDomain.clear();
  // The All Groups entry stores nothing, and an excluded entry is written with a leading '!'.
  form.access = {{kAllGroups, false}, {"comp.*", false}, {"comp.lang", true}};
  ASSERT_EQ(StoreUserForm(form, group, false), UserStoreError::kNone);
  EXPECT_EQ(group.ntDomain, ".");
  EXPECT_EQ(group.password, "kept");
  EXPECT_EQ(group.flags, userflags::kGroup | userflags::kNtSecurity | userflags::kAdministrator);
  EXPECT_EQ(group.accessList, "comp.*;!comp.lang");
  form.access.clear();
  // In remote mode the access list is not written, so the stored list stays.
  ASSERT_EQ(StoreUserForm(form, group, true), UserStoreError::kNone);
  EXPECT_EQ(group.accessList, "comp.*;!comp.lang");  // kept in remote mode
}

}  // namespace
}  // namespace bvk::editors
