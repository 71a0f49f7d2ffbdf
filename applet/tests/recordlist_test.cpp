// What the Feeds and Users/Groups cards send and write: the removals, then only the marked
// records; renames; refusals and lost sessions that leave the rest waiting; local saves that
// apply only the changes to the current file.
#include <gtest/gtest.h>

#include "applet/recordlist.h"
#include "common/recordfile.h"
#include "testing/file_size_limit.h"
#include "testing/test_root.h"

using namespace bvk;
using namespace bvk::applet;

namespace {

// Every test feed has the list "comp.*", which is why that field shows up in the expected EDIT
// lines.
FeedRecord Feed(const std::string& name, uint32_t flags = feedflags::kPull) {
  FeedRecord f;
  f.name = name;
  f.flags = flags;
  f.list = "comp.*";
  return f;
}

UserRecord User(const std::string& name, const std::string& description = "") {
  UserRecord u;
  u.name = name;
  u.description = description;
  return u;
}

// Records every line; answers from a script (default: stored).
struct ScriptedSender {
  // Every line handed to the sender, in sending order.
  std::vector<std::string> lines;
  // The i-th answer is returned for the i-th line; lines past the script are answered kStored.
  std::vector<StoreResult> answers;
  StoreResult operator()(const std::string& line, const std::string&) {
    lines.push_back(line);
    // After the push, lines.size() is the 1-based number of this line, so its answer sits at
    // lines.size() - 1.
    if (lines.size() <= answers.size()) return answers[lines.size() - 1];
    return StoreResult::kStored;
  }
};

// The lambda holds the sender by reference, so the test can read its lines after SaveRemote; the
// ScriptedSender must outlive the call.
template <class R>
typename RecordListModel<R>::Sender Use(ScriptedSender& s) {
  return [&s](const std::string& line, const std::string& what) { return s(line, what); };
}

}  // namespace

TEST(RecordList, RemoteSaveSendsRemovalsThenMarkedRecordsOnly) {
  RecordListModel<FeedRecord> m;
  std::vector<FeedRecord> loaded;
  for (const char* n : {"a", "b", "c", "d", "e"}) loaded.push_back(Feed(n));
  // Only Mark marks an item, so "d" is not sent even though its loaded flags carry kChanged.
  loaded[3].flags |= feedflags::kChanged;  // a mark left in a file is no change
  m.Load(loaded);
  m.Items()[1].record.description = "edited";
  m.Mark(1);
  m.Remove(4);
  // The DELETE of the old "e" goes before the EDIT of the new one, so the server keeps the new
  // record.
  m.Append(Feed("e"));  // removed, then added under the same name
  ScriptedSender sender;
  EXPECT_EQ(m.SaveRemote(Use<FeedRecord>(sender)), SaveOutcome::kSaved);
  ASSERT_EQ(sender.lines.size(), 3u);
  EXPECT_EQ(sender.lines[0], "PUTSTREAM FEED DELETE|e|1");  // name and kind
  EXPECT_EQ(sender.lines[1], "PUTSTREAM FEED EDIT|b|0|edited|||||||comp.*|0|1|");
  EXPECT_EQ(sender.lines[2], "PUTSTREAM FEED EDIT|e|0||||||||comp.*|0|1|");
  // A fully stored save clears every mark and empties the removal list.
  for (const auto& item : m.Items()) EXPECT_FALSE(item.Marked()) << item.record.name;
  EXPECT_TRUE(m.Removals().empty());
}

TEST(RecordList, RenameDeletesTheOldNameFirstUnlessAnotherRecordHasIt) {
  RecordListModel<FeedRecord> m;
  m.Load({Feed("old.example"), Feed("keep.example")});
  m.Items()[0].record.name = "new.example";
  m.Mark(0);
  // Names compare without case, so this rename sends no DELETE of "keep.example": three lines in
  // all, not four.
  m.Items()[1].record.name = "KEEP.example";  // only the case changed
  m.Mark(1);
  ScriptedSender sender;
  EXPECT_EQ(m.SaveRemote(Use<FeedRecord>(sender)), SaveOutcome::kSaved);
  ASSERT_EQ(sender.lines.size(), 3u);
  EXPECT_EQ(sender.lines[0], "PUTSTREAM FEED DELETE|old.example|1");
  EXPECT_TRUE(sender.lines[1].starts_with("PUTSTREAM FEED EDIT|new.example|"));
  EXPECT_TRUE(sender.lines[2].starts_with("PUTSTREAM FEED EDIT|KEEP.example|"));

  RecordListModel<FeedRecord> swap;
  swap.Load({Feed("x"), Feed("y")});
  swap.Items()[0].record.name = "z";
  swap.Mark(0);
  // Record "x" still exists after the rename to "z", so no DELETE of "x" is sent; only the two
  // edits go out.
  swap.Append(Feed("x"));  // the old name lives on in another record
  ScriptedSender s2;
  EXPECT_EQ(swap.SaveRemote(Use<FeedRecord>(s2)), SaveOutcome::kSaved);
  ASSERT_EQ(s2.lines.size(), 2u);
  EXPECT_TRUE(s2.lines[0].starts_with("PUTSTREAM FEED EDIT|z|"));
}

TEST(RecordList, RefusedOrLostLinesStayWaiting) {
  struct Case {
    const char* label;
    std::vector<StoreResult> answers;
    SaveOutcome outcome;
    size_t sent;
    size_t removalsLeft;
    std::vector<bool> marked;  // of u1, u2
  };
  // Removal first, then u1, then u2. If the removal is refused, sending stops after one line and
  // both users stay marked. If u1 is refused, the removal is done but both stay marked. If the
  // session is lost at u2, u1 is unmarked and u2 stays marked.
  const Case cases[] = {
      {"removal refused", {StoreResult::kRefused}, SaveOutcome::kRefused, 1, 1, {true, true}},
      {"first edit refused", {StoreResult::kStored, StoreResult::kRefused}, SaveOutcome::kRefused, 2, 0, {true, true}},
      {"lost after the first edit", {StoreResult::kStored, StoreResult::kStored, StoreResult::kLost},
       SaveOutcome::kLost, 3, 0, {false, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    RecordListModel<UserRecord> m;
    m.Load({User("gone"), User("u1"), User("u2")});
    // With "gone" removed, u1 and u2 sit at indices 0 and 1, which the two Mark calls then mark.
    m.Remove(0);
    m.Mark(0);
    m.Mark(1);
    ScriptedSender sender{{}, c.answers};
    EXPECT_EQ(m.SaveRemote(Use<UserRecord>(sender)), c.outcome);
    EXPECT_EQ(sender.lines.size(), c.sent);
    EXPECT_EQ(m.Removals().size(), c.removalsLeft);
    EXPECT_EQ(m.Items()[0].Marked(), c.marked[0]);
    EXPECT_EQ(m.Items()[1].Marked(), c.marked[1]);
  }
}

TEST(RecordList, UserLinesCarryNoMarkAndRefuseSeparators) {
  RecordListModel<UserRecord> m;
  UserRecord u = User("bob", "Bob B.");
  // The restricted flag appears as its number, 4, in the user line below.
  u.flags = userflags::kRestricted;
  m.Load({u});
  m.Mark(0);
  ScriptedSender sender;
  EXPECT_EQ(m.SaveRemote(Use<UserRecord>(sender)), SaveOutcome::kSaved);
  ASSERT_EQ(sender.lines.size(), 1u);
  EXPECT_EQ(sender.lines[0], "PUTSTREAM USER EDIT|bob||Bob B.||||4|");
  // A '|' would split the line into extra fields, so the save returns kUnsafe without sending, and
  // the line count stays at 1.
  m.Items()[0].record.description = "a|b";
  m.Mark(0);
  EXPECT_EQ(m.SaveRemote(Use<UserRecord>(sender)), SaveOutcome::kUnsafe);
  EXPECT_EQ(sender.lines.size(), 1u);
}

TEST(RecordList, LocalSaveAppliesOnlyTheChangesToTheCurrentFile) {
  bvk::testing::TestRoot root;
  ASSERT_TRUE(StoreFeedRecord("ADD", Feed("one")));
  ASSERT_TRUE(StoreFeedRecord("ADD", Feed("two")));
  ASSERT_TRUE(StoreFeedRecord("ADD", Feed("three")));
  RecordListModel<FeedRecord> m;
  std::vector<FeedRecord> loaded;
  ASSERT_TRUE(LoadFeedRecords(loaded));
  m.Load(loaded);
  // Meanwhile another writer changes "three" and appends "four".
  FeedRecord three = Feed("three");
  three.description = "by the service";
  ASSERT_TRUE(StoreFeedRecord("EDIT", three));
  ASSERT_TRUE(StoreFeedRecord("ADD", Feed("four")));

  m.Items()[0].record.name = "uno";  // a rename replaces the record of its old name
  m.Mark(0);
  m.Remove(1);
  m.Append(Feed("five", feedflags::kClient));
  // Only the model's own changes are applied to the current file: rename one to uno, drop two, add
  // five. The service's edit of three and its added four survive, in file order.
  EXPECT_EQ(m.SaveLocal(), SaveOutcome::kSaved);

  std::vector<FeedRecord> now;
  ASSERT_TRUE(LoadFeedRecords(now));
  ASSERT_EQ(now.size(), 4u);
  EXPECT_EQ(now[0].name, "uno");
  EXPECT_EQ(now[1].name, "three");
  EXPECT_EQ(now[1].description, "by the service");
  EXPECT_EQ(now[2].name, "four");
  EXPECT_EQ(now[3].name, "five");
  // The change mark never reaches the written file.
  for (const FeedRecord& f : now) EXPECT_EQ(f.flags & feedflags::kChanged, 0u) << f.name;
  EXPECT_FALSE(m.Items()[0].Marked());
  // After the save, loadedKey is the new name and the flags, so a later save finds this record
  // under "uno".
  EXPECT_EQ(m.Items()[0].loadedKey, "uno|" + std::to_string(feedflags::kPull));
}

// One peer with a pull and a push feed: removing one, locally or remotely, leaves the other.
TEST(RecordList, APeersFeedsOfTwoKindsAreRemovedOneByOne) {
  bvk::testing::TestRoot root;
  ASSERT_TRUE(StoreFeedRecord("ADD", Feed("peer", feedflags::kPull)));
  // Same name with a different kind gives two separate records, because the kind is part of the
  // key.
  ASSERT_TRUE(StoreFeedRecord("ADD", Feed("peer", feedflags::kPush)));
  std::vector<FeedRecord> loaded;
  ASSERT_TRUE(LoadFeedRecords(loaded));
  ASSERT_EQ(loaded.size(), 2u);
  RecordListModel<FeedRecord> remote;
  remote.Load(loaded);
  remote.Remove(1);
  ScriptedSender sender;
  EXPECT_EQ(remote.SaveRemote(Use<FeedRecord>(sender)), SaveOutcome::kSaved);
  // The kind 2 picks the push record, so the pull record of the same peer stays.
  EXPECT_EQ(sender.lines, (std::vector<std::string>{"PUTSTREAM FEED DELETE|peer|2"}));

  RecordListModel<FeedRecord> local;
  local.Load(loaded);
  local.Items()[1].record.description = "push edited";
  local.Mark(1);
  // Locally the pull record is removed and the edited push record kept, so one record remains,
  // with the new description.
  local.Remove(0);
  EXPECT_EQ(local.SaveLocal(), SaveOutcome::kSaved);
  std::vector<FeedRecord> now;
  ASSERT_TRUE(LoadFeedRecords(now));
  ASSERT_EQ(now.size(), 1u);
  EXPECT_EQ(now[0].flags, feedflags::kPush);
  EXPECT_EQ(now[0].description, "push edited");
}

TEST(RecordList, LocalUserSaveKeepsNameOrderIgnoringCase) {
  bvk::testing::TestRoot root;
  ASSERT_TRUE(StoreUserRecord("ADD", User("Zed")));
  ASSERT_TRUE(StoreUserRecord("ADD", User("adam")));
  RecordListModel<UserRecord> m;
  std::vector<UserRecord> loaded;
  ASSERT_TRUE(LoadUserRecords(loaded));
  m.Load(loaded);
  // SortUsers orders by name without case, so "adam" comes before "Zed".
  SortUsers(m.Items());
  EXPECT_EQ(m.Items()[0].record.name, "adam");
  m.Append(User("Mia"));
  m.Append(User("bob"));
  // Appended users are written in case-insensitive name order, not at the end.
  EXPECT_EQ(m.SaveLocal(), SaveOutcome::kSaved);
  std::vector<UserRecord> now;
  ASSERT_TRUE(LoadUserRecords(now));
  std::vector<std::string> names;
  for (const auto& u : now) names.push_back(u.name);
  EXPECT_EQ(names, (std::vector<std::string>{"adam", "bob", "Mia", "Zed"}));
}

TEST(RecordList, LocalSaveThatCannotWriteLeavesTheFile) {
  bvk::testing::TestRoot root;
  ASSERT_TRUE(StoreUserRecord("ADD", User("ann")));
  const std::string path = UsersFilePath();
  std::vector<std::string> before;
  ASSERT_TRUE(ReadRecords(path, kUserRecordSize, before));
  RecordListModel<UserRecord> m;
  m.Load({User("ann")});
  m.Append(User("bob"));
  SaveOutcome outcome;
  {
    // The new file (two records) does not fit: the disk is full.
    bvk::testing::FileSizeLimit full(kUserRecordSize + 100);
    // With the file size capped at one record plus 100 bytes, the two-record file cannot be
    // written.
    outcome = m.SaveLocal();
  }
  EXPECT_EQ(outcome, SaveOutcome::kLocalFailed);
  std::vector<std::string> after;
  ASSERT_TRUE(ReadRecords(path, kUserRecordSize, after));
  // The failed save leaves the file byte for byte as it was.
  EXPECT_EQ(after, before);
  // The unsaved "bob" stays marked, ready for the next save.
  EXPECT_TRUE(m.Items()[1].Marked());
}
