// The levels of the tree from the local catalogs and through the session, the stores of both
// modes, and the users' access lists written back alone.
#include "groupmgr/groupsource.h"

#include <gtest/gtest.h>

#include "admindlg/fakeadminchannel.h"
#include "common/adminrecords.h"
#include "common/settings.h"
#include "groupmgr/tests/groupmgr_fixture.h"
#include "platform/fs.h"
#include "uikit/fakeuiservices.h"

namespace bvk::groupmgr {
namespace {

using testing::ManagerRoot;

// Collects the display texts in order, so that a whole tree level can be compared as one list.
std::vector<std::string> Texts(const std::vector<GroupChild>& children) {
  std::vector<std::string> out;
  for (const auto& c : children) out.push_back(c.text);
  return out;
}

// Each test gets a new ManagerRoot for its catalog and user files, and a LocalGroupSource reading
// from it.
class LocalSourceTest : public ::testing::Test {
 protected:
  ManagerRoot root_;
  LocalGroupSource source_;
};

TEST_F(LocalSourceTest, LevelsFollowTheDots) {
  root_.WriteCatalog("comp.cat", {ManagerRoot::Newsgroup("comp.lang.c", 4), ManagerRoot::Newsgroup("comp.lang.misc")});
  root_.WriteCatalog("alt.cat", {ManagerRoot::Newsgroup("alt"), ManagerRoot::Newsgroup("alt.x")});
  std::vector<GroupChild> top;
  ASSERT_EQ(source_.Children("", GroupRecord{}, top), SourceResult::kDone);
  ASSERT_EQ(Texts(top), (std::vector<std::string>{"alt", "comp"}));
  EXPECT_EQ(top[0].record.description, "about alt");  // the catalog's own first record
  EXPECT_EQ(top[1].record.flags, 0u);                  // comp.cat does not begin with comp
  EXPECT_EQ(top[1].record.name, "comp");

  // The size limit is set only on the parent passed in, which shows that a set below copies it
  // from the caller's record rather than from a catalog.
  GroupRecord parent = top[1].record;
  parent.sizeLimitKb = 77;
  std::vector<GroupChild> comp;
  ASSERT_EQ(source_.Children("comp", parent, comp), SourceResult::kDone);
  ASSERT_EQ(Texts(comp), (std::vector<std::string>{"lang"}));
  EXPECT_EQ(comp[0].record.name, "comp.lang");
  EXPECT_EQ(comp[0].record.sizeLimitKb, 77);  // a set derives its settings from its parent
  // comp.lang has no record of its own, so it is a set: it has no newsgroup flag and a count of
  // zero.
  EXPECT_EQ(comp[0].record.flags & groupflags::kNewsgroup, 0u);
  EXPECT_EQ(comp[0].record.count, 0);

  std::vector<GroupChild> lang;
  ASSERT_EQ(source_.Children("comp.lang", comp[0].record, lang), SourceResult::kDone);
  ASSERT_EQ(Texts(lang), (std::vector<std::string>{"c", "misc"}));
  EXPECT_EQ(lang[0].record.count, 4);
  EXPECT_TRUE(lang[0].record.flags & groupflags::kNewsgroup);
  EXPECT_TRUE(top[0].deeper && top[1].deeper && comp[0].deeper);
  EXPECT_FALSE(lang[0].deeper || lang[1].deeper);  // leaves: no expand button
}

TEST_F(LocalSourceTest, AGroupWithSubgroupsIsDeeper) {
  // comp.lang.c is both a newsgroup and the parent of comp.lang.c.moderated: it appears once,
  // marked deeper, and keeps its own record's count and flag.
  root_.WriteCatalog("comp.cat", {ManagerRoot::Newsgroup("comp.lang.c"), ManagerRoot::Newsgroup("comp.lang.c.moderated"),
                                  ManagerRoot::Newsgroup("comp.lang.d")});
  std::vector<GroupChild> lang;
  ASSERT_EQ(source_.Children("comp.lang", GroupRecord{}, lang), SourceResult::kDone);
  ASSERT_EQ(Texts(lang), (std::vector<std::string>{"c", "d"}));
  EXPECT_TRUE(lang[0].deeper);
  EXPECT_EQ(lang[0].record.count, ManagerRoot::Newsgroup("comp.lang.c").count);
  EXPECT_TRUE(lang[0].record.flags & groupflags::kNewsgroup);
  EXPECT_FALSE(lang[1].deeper);
}

TEST_F(LocalSourceTest, ANameThatOnlyBeginsLikeTheGroupIsNotBelowIt) {
  // "comp.language.misc" begins with "comp.lang" but not with "comp.lang.", so it is not a child;
  // comp.lang itself is the group listed, not one of its children.
  root_.WriteCatalog("comp.cat", {ManagerRoot::Newsgroup("comp.lang"), ManagerRoot::Newsgroup("comp.language.misc")});
  std::vector<GroupChild> children;
  ASSERT_EQ(source_.Children("comp.lang", GroupRecord{}, children), SourceResult::kDone);
  EXPECT_TRUE(children.empty());
  // An unknown path gives an empty level with kDone, not an error.
  EXPECT_EQ(source_.Children("nothing.here", GroupRecord{}, children), SourceResult::kDone);
  EXPECT_TRUE(children.empty());
}

TEST_F(LocalSourceTest, AStoreKeepsTheCountersTheServiceMovedOn) {
  GroupRecord stored = ManagerRoot::Newsgroup("comp.lang.c", 9);
  root_.WriteCatalog("comp.cat", {stored});
  // This copy has the older counters; Store takes the edited fields but keeps count and lastNumber
  // as they are in the catalog now, so 9 survives rather than 2.
  GroupRecord edited = ManagerRoot::Newsgroup("comp.lang.c", 2);  // as read before the service stored more
  edited.description = "edited";
  edited.expiryDays = 3;
  ASSERT_EQ(source_.Store(edited, false), SourceResult::kDone);
  const auto cat = root_.ReadCatalog("comp.cat");
  ASSERT_EQ(cat.size(), 1u);
  EXPECT_EQ(cat[0].description, "edited");
  EXPECT_EQ(cat[0].expiryDays, 3);
  EXPECT_EQ(cat[0].count, 9);
  EXPECT_EQ(cat[0].lastNumber, 9);
  GroupRecord bad;
  // A name that climbs out of the group directory is refused.
  bad.name = "../etc";
  EXPECT_EQ(source_.Store(bad, false), SourceResult::kRefused);
}

TEST_F(LocalSourceTest, AnAccessListIsWrittenAloneOverTheRecordAsItIsNow) {
  root_.WriteUsers({ManagerRoot::User("ann", ""), ManagerRoot::User("bob", "alt")});
  std::vector<UserRecord> users = source_.LoadUsers();
  ASSERT_EQ(users.size(), 2u);
  // Another admin changes bob's password meanwhile.
  UserRecord changed = users[1];
  changed.password = "new";
  // Writes the user record directly, so StoreAccessList must reread the record and replace only
  // the access list.
  ASSERT_TRUE(StoreUserRecord("EDIT", changed));
  users[1].accessList = "alt;comp";
  ASSERT_EQ(source_.StoreAccessList(users[1]), SourceResult::kDone);
  const auto now = root_.ReadUsers();
  EXPECT_EQ(now[1].accessList, "alt;comp");
  EXPECT_EQ(now[1].password, "new");
  EXPECT_EQ(now[0].accessList, "");
  EXPECT_EQ(source_.StoreAccessList(ManagerRoot::User("carl", "x")), SourceResult::kRefused);  // never added
  // A refused store does not add the unknown user.
  EXPECT_EQ(root_.ReadUsers().size(), 2u);
}

// The fake channel answers from its queued replies, in order, and records each line it is sent;
// ui_ collects the warnings.
class RemoteSourceTest : public ::testing::Test {
 protected:
  static std::string Entry(const std::string& level, GroupRecord r) { return FormatGroupListingEntry(level, r); }
  ui::FakeUiServices ui_;
  admin::FakeAdminChannel channel_;
  RemoteGroupSource source_{channel_};
};

TEST_F(RemoteSourceTest, PagesAreFollowedAndNodesNamedByTheirLevel) {
  GroupRecord c = ManagerRoot::Newsgroup("comp.lang", 5);
  GroupRecord firstBelowOs = ManagerRoot::Newsgroup("comp.os.linux.misc", 8);
  firstBelowOs.flags &= ~groupflags::kNewsgroup;  // the service marks a node for deeper groups
  // The first page ends in "~2|", which makes the source request the next page from offset 2; the
  // second page repeats "lang" before its terminating "|||".
  channel_.replies = {Entry("lang", c) + "~2|" + "|||", Entry("os", firstBelowOs) + Entry("lang", c) + "|||"};
  std::vector<GroupChild> out;
  ASSERT_EQ(source_.Children("comp", GroupRecord{}, out), SourceResult::kDone);
  ASSERT_EQ(channel_.sent, (std::vector<std::string>{"GETSTREAM GROUP comp|0\r\n", "GETSTREAM GROUP comp|2\r\n"}));
  ASSERT_EQ(Texts(out), (std::vector<std::string>{"lang", "os"}));  // a second listing is skipped
  EXPECT_EQ(out[0].record.count, 5);
  // The node is named by the parent plus its level, and its count is reset to zero.
  EXPECT_EQ(out[1].record.name, "comp.os");  // never the first subgroup's name
  EXPECT_EQ(out[1].record.count, 0);
  EXPECT_EQ(channel_.kinds[0], admin::ReplyKind::kGroupPage);
}

TEST_F(RemoteSourceTest, EmptyAnswerAndLostSession) {
  // "|||" alone is an empty listing; the root level is requested as "*".
  channel_.replies = {std::string("|||")};
  std::vector<GroupChild> out;
  ASSERT_EQ(source_.Children("", GroupRecord{}, out), SourceResult::kDone);
  EXPECT_EQ(channel_.sent[0], "GETSTREAM GROUP *|0\r\n");
  EXPECT_TRUE(out.empty());
  // With the replies used up, the source reports kLost, closes the channel and shows a single
  // warning.
  EXPECT_EQ(source_.Children("comp", GroupRecord{}, out), SourceResult::kLost);  // no reply comes
  EXPECT_FALSE(channel_.IsOpen());
  EXPECT_EQ(ui_.messages.size(), 1u);  // the one warning
}

TEST_F(RemoteSourceTest, StoresAreEditLinesAndRefusalsAreSeen) {
  GroupRecord r = ManagerRoot::Newsgroup("comp.lang", 1);
  // "200 OK" counts as done, while the "480" answer counts as refused.
  channel_.replies = {std::string("200 OK"), std::string("480 Permission denied\r\n")};
  EXPECT_EQ(source_.Store(r, false), SourceResult::kDone);
  EXPECT_TRUE(channel_.sent[0].starts_with("PUTSTREAM GROUP EDIT|comp.lang|about comp.lang|"));
  EXPECT_EQ(source_.Store(r, true), SourceResult::kRefused);
  EXPECT_TRUE(channel_.sent[1].starts_with("PUTSTREAM GROUP EDITSUB|comp.lang|"));
  // A "|" inside a field would break the line's fields, so the store is refused before anything is
  // sent.
  r.description = "a|b";
  EXPECT_EQ(source_.Store(r, false), SourceResult::kRefused);
  EXPECT_EQ(channel_.sent.size(), 2u);  // a field with the separator is never sent
  // Delete is refused and no users are loaded over the session.
  EXPECT_EQ(source_.Delete("comp.lang", false), SourceResult::kRefused);
  EXPECT_TRUE(source_.LoadUsers().empty());
}

}  // namespace
}  // namespace bvk::groupmgr
