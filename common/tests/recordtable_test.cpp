// The record table under users.dat, feeds.dat and stamp.dat, over a small record of its own.
#include "common/recordtable.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/settings.h"
#include "common/textutil.h"
#include "platform/fs.h"
#include "testing/test_root.h"

namespace bvk {
namespace {

// The name leads the record, as in every configuration record (RecordName reads 128 bytes).
struct Entry {
  std::string name;
  uint32_t kind = 0;
  std::string note;
};

// Built once as a function-local static, so table_ and the decoding helpers share one layout;
// widths 128, 4 and 8 fill exactly the 140 bytes that Raw() reads records by.
const RecordLayout<Entry>& Layout() {
  static const RecordLayout<Entry> layout(140, {
                                                   {&Entry::name, 0, 128},
                                                   {&Entry::kind, 128, 4},
                                                   {&Entry::note, 132, 8},
                                               });
  return layout;
}

// Stands for the password recovery: what callers see differs from what is stored.
void Recover(Entry& e) { e.note = ToLowerAscii(e.note); }

// The default note "N" gives every record an upper-case note, so Recover's lowering shows in what
// Load and Find return.
Entry E(std::string name, uint32_t kind = 0, std::string note = "N") {
  return Entry{std::move(name), kind, std::move(note)};
}

class RecordTableTest : public ::testing::Test {
 protected:
  // ConfigPath points into the temporary root before any table call; TearDown restores default
  // settings so later tests do not read this directory.
  void SetUp() override {
    ServiceSettings s;
    s.ConfigPath = root_.Under("/etc/brantovik");
    ReplaceSettings(s);
  }
  void TearDown() override { ReplaceSettings(ServiceSettings{}); }
  // Reads the file's whole 140-byte records without Recover, so it shows the stored bytes; a
  // trailing partial record is not returned.
  std::vector<std::string> Raw() {
    std::vector<std::string> raw;
    ReadRecords(table_.Path(), 140, raw);
    return raw;
  }
  std::vector<std::string> Names() {
    std::vector<std::string> names;
    for (const auto& r : Raw()) names.push_back(Layout().Decode(r).name);
    return names;
  }

  testing::TestRoot root_;
  RecordTable<Entry> table_{"entries.dat", Layout(), Recover};
};

TEST_F(RecordTableTest, StoreActionsByName) {
  struct Step {
    StoreAction action;
    Entry entry;
    bool ok;
    std::vector<std::string> namesAfter;
  };
  // Each step checks the names left after it, so the order matters: names match without regard to
  // case, an edit keeps the record's position, kNone writes nothing and fails, and deleting an
  // absent name still succeeds.
  const std::vector<Step> steps = {
      {StoreAction::kAddOrEdit, E("one"), true, {"one"}},  // the missing file is created
      {StoreAction::kAddOrEdit, E("two"), true, {"one", "two"}},
      {StoreAction::kAddOrEdit, E("ONE", 5), true, {"ONE", "two"}},  // replaced in place
      {StoreAction::kNone, E("three"), false, {"ONE", "two"}},
      {StoreAction::kDelete, E("absent"), true, {"ONE", "two"}},
      {StoreAction::kAddOrEdit, E("one", 6), true, {"one", "two"}},
      {StoreAction::kDelete, E("One"), true, {"two"}},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.entry.name);
    EXPECT_EQ(table_.Store(step.action, step.entry), step.ok);
    EXPECT_EQ(Names(), step.namesAfter);
  }
  // Delete takes every record of the name.
  ASSERT_TRUE(ReplaceRecords(table_.Path(), {Layout().EncodeText(E("d")), Layout().EncodeText(E("x")),
                                             Layout().EncodeText(E("D"))}));
  // Both "d" and "D" go while "x" between them stays, so deletion scans the whole file rather than
  // stopping at the first match.
  ASSERT_TRUE(table_.Store(StoreAction::kDelete, E("d")));
  EXPECT_EQ(Names(), std::vector<std::string>{"x"});
}

TEST_F(RecordTableTest, LookupsSeeRecoveredRecordsAndMergeSeesStoredOnes) {
  std::vector<Entry> all;
  Entry found = E("stale");
  EXPECT_FALSE(table_.Load(all));  // no file
  // On a miss Find resets the output, so "stale" must not survive.
  EXPECT_FALSE(table_.Find("a", found));
  EXPECT_TRUE(found.name.empty());
  ASSERT_TRUE(table_.Store(StoreAction::kAddOrEdit, E("a", 1, "SECRET")));
  ASSERT_TRUE(table_.Store(StoreAction::kAddOrEdit, E("b", 2, "OTHER")));
  ASSERT_TRUE(table_.Load(all));
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].note, "secret");
  ASSERT_TRUE(table_.Find("B", found));
  EXPECT_EQ(found.kind, 2u);
  EXPECT_EQ(found.note, "other");
  // A number is a zero-based record position; with two records, 2 is one past the end and -1 is
  // below it, and each miss resets found, so kind drops from 1 to 0.
  ASSERT_TRUE(table_.Find(int64_t{0}, found));
  EXPECT_EQ(found.name, "a");
  for (int64_t n : {int64_t{2}, int64_t{-1}}) {
    EXPECT_FALSE(table_.Find(n, found)) << n;
    EXPECT_EQ(found.kind, 0u) << n;
  }
  std::string seen;
  // The callback sees the stored record before Recover ("SECRET", not "secret") and may change the
  // replacement before it is written: kind becomes 1 + 10 = 11, while the new note reads back as
  // "new".
  ASSERT_TRUE(table_.Store(StoreAction::kAddOrEdit, E("A", 3, "NEW"),
                           [&](const Entry& stored, Entry& replacement) {
                             seen = stored.note;
                             replacement.kind = stored.kind + 10;
                           }));
  EXPECT_EQ(seen, "SECRET");
  ASSERT_TRUE(table_.Find("a", found));
  EXPECT_EQ(found.kind, 11u);
  EXPECT_EQ(found.note, "new");
}

TEST_F(RecordTableTest, ChangeFirstMatchesAnyFieldAndAppendsWhenNoneDoes) {
  auto same = [](std::string name, uint32_t kind) {
    return [=](const Entry& e) { return e.kind == kind && EqualsNoCase(e.name, name); };
  };
  auto mark = [](Entry& e) { e.note = "marked"; };
  // With no file nothing matches, so the fallback entry is appended; the kind 1 call matches
  // nothing and appends too; the third matches the first record by kind and name in any case, so
  // only mark runs and "unused" is never written.
  ASSERT_TRUE(table_.ChangeFirst(same("peer", 2), mark, E("peer", 2, "new")));  // creates the file
  ASSERT_TRUE(table_.ChangeFirst(same("peer", 1), mark, E("peer", 1, "new")));
  ASSERT_TRUE(table_.ChangeFirst(same("PEER", 2), mark, E("unused")));
  std::vector<Entry> all;
  ASSERT_TRUE(table_.Load(all));
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].note, "marked");
  EXPECT_EQ(all[1].note, "new");
}

// Records that a change does not touch keep every byte, even bytes behind a field's NUL that
// no decode keeps; a partial record at the end is not a record.
TEST_F(RecordTableTest, UntouchedRecordsKeepTheirBytes) {
  std::string odd = Layout().EncodeText(E("odd"));
  // Index 10 lies after "odd" and its NUL, and 139 is the note field's last byte, so no decode
  // keeps either; re-encoding these records would zero both.
  odd[10] = 'J';  // behind the name's NUL
  odd[139] = 'K';
  ASSERT_TRUE(ReplaceRecords(table_.Path(), {odd, Layout().EncodeText(E("edit")), odd, "tail"}));
  std::vector<Entry> all;
  ASSERT_TRUE(table_.Load(all));
  EXPECT_EQ(all.size(), 3u);
  // Matches the stored "edit" in any case and replaces it at position 1; ChangeFirst then finds it
  // by kind 7 and sets only its note, giving E("EDIT", 7, "x").
  ASSERT_TRUE(table_.Store(StoreAction::kAddOrEdit, E("EDIT", 7)));
  ASSERT_TRUE(table_.ChangeFirst([](const Entry& e) { return e.kind == 7; },
                                 [](Entry& e) { e.note = "x"; }, E("unused")));
  auto raw = Raw();
  ASSERT_EQ(raw.size(), 3u);
  EXPECT_EQ(raw[0], odd);
  EXPECT_EQ(raw[2], odd);
  EXPECT_EQ(raw[1], Layout().EncodeText(E("EDIT", 7, "x")));
}

}  // namespace
}  // namespace bvk
