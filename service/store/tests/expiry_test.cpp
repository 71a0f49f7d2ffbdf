#include "common/eventlog.h"
#include "service/store/expiry.h"

#include <gtest/gtest.h>
#include <sys/time.h>

#include <csignal>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "common/catalog.h"
#include "common/msgindex.h"
#include "common/pathlock.h"
#include "common/settings.h"
#include "common/timeutil.h"
#include "platform/fs.h"
#include "platform/time.h"
#include "service/engine/servicehooks.h"
#include "service/store/articledb.h"
#include "service/store/articlerecord.h"
#include "service/store/expiryintent.h"
#include "service/store/groupstore.h"
#include "service/store/headercheck.h"
#include "service/store/tests/received_header.h"
#include "testing/child_process.h"
#include "testing/test_root.h"

namespace bvk {
namespace {

constexpr std::time_t kNow = 1710072000;  // the injected clock
constexpr int64_t kDay = 86400;

class Expiry : public ::testing::Test {
 protected:
  void SetUp() override {
    s_.NewsPath = root_.Under("/var/lib/brantovik/news");
    s_.GroupPath = root_.Under("/var/lib/brantovik/groups");
    s_.TempPath = root_.Under("/var/lib/brantovik/temp");
    s_.LogPath = root_.Under("/var/log/brantovik");
    s_.LogLevel = 5;
    s_.ExpirationTime = 5;
    s_.UpdateTimer = 180;
    for (const auto& d : {s_.NewsPath, s_.GroupPath, s_.TempPath, s_.LogPath}) MakeDirectories(d);
    ReplaceSettings(s_);
    SetNowForTesting(kNow);
  }
  void TearDown() override {
    SetNowForTesting(0);
    ReplaceSettings(ServiceSettings{});
  }
  void Apply() { ReplaceSettings(s_); }

  // An article of the given age (seconds) in the group, listed in index.dat.
  void AddArticle(const std::string& group, int number, int64_t age, const std::string& id) {
    const std::string dir = GroupDirectoryPath(group);
    MakeDirectories(dir);
    char leaf[16];
    std::snprintf(leaf, sizeof leaf, "%08x.in", number);
    const std::string path = JoinPath(dir, leaf);
    ASSERT_TRUE(WriteFileAtomic(path, "From: a@b\r\nDate: x\r\nNewsgroups: " + group + "\r\nSubject: s\r\nMessage-ID: <" +
                                          id + ">\r\n\r\nbody\r\n"));
    timeval times[2] = {{kNow - age, 0}, {kNow - age, 0}};
    ASSERT_EQ(::utimes(path.c_str(), times), 0);
    IndexRecord r;
    r.messageId = id;
    r.group = group;
    r.fileName = leaf;
    ASSERT_GE(IndexInsert("index.dat", r, -1), 0);
  }
  // The group's catalog record with counters from its files.
  void AddGroup(const std::string& group, int ownDays = 0) {
    GroupRecord r;
    r.name = group;
    r.flags = groupflags::kNewsgroup | (ownDays ? groupflags::kOwnExpiry : 0);
    r.expiryDays = ownDays;
    if (IsDirectory(GroupDirectoryPath(group))) RebuildGroupIndex(group, r);
    CatalogStoreGroup(r, false);
  }
  // A received article of the group and its parsed header, as the store pipeline hands them on.
  static std::string Received(const std::string& group, const std::string& id, HeaderRecord& header) {
    const std::string text = "From: a@x\r\nNewsgroups: " + group + "\r\nSubject: s\r\nMessage-ID: <" +
                             id + ">\r\n\r\nbody\r\n";
    header = ReceivedHeader(text);
    return text;
  }
  GroupRecord Group(const std::string& group) {
    GroupRecord r;
    FindGroup(group, r, false);
    return r;
  }
  bool InIndex(const std::string& id, const std::string& group) {
    std::string g = group;
    return IsArticleInGroup(id, g, false);
  }
  int LogCount(const std::string& text) {
    FlushLog();
    int n = 0;
    for (const auto& e : ListDirectory(s_.LogPath)) {
      const std::string log = ReadWholeFile(JoinPath(s_.LogPath, e.name)).value_or("");
      for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
    }
    return n;
  }
  bvk::testing::TestRoot root_;
  ServiceSettings s_;
};

TEST_F(Expiry, AgesAgainstDefaultAndOwnDays) {
  struct Case {
    const char* group;
    int ownDays;
    int64_t age;
    bool kept;
  } cases[] = {
      {"alt.plain", 0, 1 * kDay, true},        {"alt.plain", 0, 5 * kDay - 60, true},
      {"alt.plain", 0, 5 * kDay + 60, false},  {"alt.plain", 0, 20 * kDay, false},
      {"alt.own", 30, 20 * kDay, true},        {"alt.own", 30, 31 * kDay, false},
      {"comp.short", 1, 2 * kDay, false},      {"comp.short", 1, kDay / 2, true},
  };
  const int n = static_cast<int>(std::size(cases));
  for (int i = 0; i < n; ++i) AddArticle(cases[i].group, i + 1, cases[i].age, "id" + std::to_string(i + 1) + "@x");
  // One article cross-posted: expired in alt.plain, still kept by alt.own.
  AddArticle("alt.plain", n + 1, 10 * kDay, "cross@x");
  AddArticle("alt.own", n + 1, 10 * kDay, "cross@x");
  AddGroup("alt.plain");
  AddGroup("alt.own", 30);
  AddGroup("comp.short", 1);

  const ExpiryRun run = UpdateArticleDatabase();
  EXPECT_EQ(run.passes, 1);
  for (int i = 0; i < n; ++i) {
    const Case& c = cases[i];
    const std::string id = "id" + std::to_string(i + 1) + "@x";
    char leaf[16];
    std::snprintf(leaf, sizeof leaf, "%08x.in", i + 1);
    EXPECT_EQ(PathExists(JoinPath(GroupDirectoryPath(c.group), leaf)), c.kept) << c.group << " " << c.age;
    EXPECT_EQ(InIndex(id, c.group), c.kept) << id;
  }
  EXPECT_FALSE(InIndex("cross@x", "alt.plain"));
  EXPECT_TRUE(InIndex("cross@x", "alt.own"));
  EXPECT_EQ(Group("alt.plain").count, 2);
  EXPECT_EQ(Group("alt.own").count, 2);
  EXPECT_EQ(Group("comp.short").count, 1);
  EXPECT_EQ(LogCount("Database overflow"), 0);
  EXPECT_EQ(LogCount("Removing expired article "), 5);
  EXPECT_TRUE(ListDirectory(s_.NewsPath, "delidx.*").empty());
}

TEST_F(Expiry, VanishedDirectoryZeroesAndUntouchedGroupStays) {
  GroupRecord gone;
  gone.name = "alt.gone";
  gone.flags = groupflags::kNewsgroup;
  gone.lastNumber = 9;
  gone.low = 3;
  gone.high = 9;
  gone.count = 4;
  gone.bytes = 1234;
  CatalogStoreGroup(gone, false);
  AddArticle("alt.fresh", 1, kDay, "fresh@x");
  AddGroup("alt.fresh");
  const std::string datBefore = *ReadWholeFile(GroupDatPath("alt.fresh"));
  const GroupRecord freshBefore = Group("alt.fresh");

  UpdateArticleDatabase();
  const GroupRecord after = Group("alt.gone");
  EXPECT_EQ(after.low, 0);
  EXPECT_EQ(after.high, 0);
  EXPECT_EQ(after.count, 0);
  EXPECT_EQ(after.bytes, 0);
  EXPECT_EQ(after.lastNumber, 9);  // numbers are never given twice
  EXPECT_EQ(*ReadWholeFile(GroupDatPath("alt.fresh")), datBefore);
  EXPECT_EQ(EncodeGroupRecord(Group("alt.fresh")), EncodeGroupRecord(freshBefore));
}

TEST_F(Expiry, SizeLimitMovesTheCutoffUntilNothingIsLeftToDelete) {
  s_.Flags = flags::kLimitData;
  s_.LimitData = 0;  // every article is too much
  Apply();
  const int64_t ages[] = {4 * kDay + kDay / 2, 3 * kDay, 2 * kDay, kDay / 2, 0};
  for (int i = 0; i < 5; ++i) AddArticle("alt.big", i + 1, ages[i], "a" + std::to_string(i) + "@x");
  AddGroup("alt.big");

  const ExpiryRun run = UpdateArticleDatabase();
  // Cutoffs N-5d (nothing), N-3.75d, N-2.5d, N-1.25d, N, and N again, which deletes nothing.
  EXPECT_EQ(run.passes, 6);
  EXPECT_EQ(run.deleted, 4);
  EXPECT_EQ(LogCount("Database overflow; Removing older articles"), 5);
  EXPECT_EQ(Group("alt.big").count, 1);  // stored at this very second: never in the future
  EXPECT_TRUE(InIndex("a4@x", "alt.big"));
  for (int i = 0; i < 4; ++i) EXPECT_FALSE(InIndex("a" + std::to_string(i) + "@x", "alt.big"));
}

TEST_F(Expiry, SizeLimitStopsOnceTheDatabaseFits) {
  s_.Flags = flags::kLimitData;
  s_.LimitData = 1;  // 1 MB holds the two small articles that remain
  Apply();
  AddArticle("alt.small", 1, 6 * kDay, "old@x");
  AddArticle("alt.small", 2, kDay, "new@x");
  AddGroup("alt.small");
  const ExpiryRun run = UpdateArticleDatabase();
  EXPECT_EQ(run.passes, 1);
  EXPECT_TRUE(InIndex("new@x", "alt.small"));
}

TEST_F(Expiry, DeletionListsRollOver) {
  // List 000 is left just short of its limit, as an update broken off leaves it: alt.a's ids take
  // it past the limit, so the next group's ids go to list 001.
  const size_t leftOver = kDeletionListLimit / kIndexRecordSize;
  std::string list;
  for (size_t i = 0; i < leftOver; ++i) {
    IndexRecord r;
    r.messageId = "left" + std::to_string(100000 + i) + "@x";
    const std::vector<uint8_t> bytes = EncodeIndexRecord(r);
    list.append(bytes.begin(), bytes.end());
  }
  ASSERT_TRUE(WriteFileAtomic(IndexFilePath(DeletionListName(0)), list));
  s_.LogLevel = 1;
  Apply();
  for (int i = 1; i <= 4; ++i) AddArticle("alt.a", i, 10 * kDay, "a" + std::to_string(i) + "@x");
  AddArticle("alt.b", 1, 10 * kDay, "b1@x");
  AddArticle("alt.b", 2, kDay, "b2@x");
  AddGroup("alt.a");
  AddGroup("alt.b");
  const ExpiryRun run = UpdateArticleDatabase();
  EXPECT_EQ(run.lists, 2);
  EXPECT_EQ(run.deleted, 5);
  EXPECT_FALSE(InIndex("a1@x", "alt.a"));
  EXPECT_FALSE(InIndex("a4@x", "alt.a"));
  EXPECT_FALSE(InIndex("b1@x", "alt.b"));
  EXPECT_TRUE(InIndex("b2@x", "alt.b"));
  EXPECT_TRUE(ListDirectory(s_.NewsPath, "delidx.*").empty());
}

// An update killed after some of its deletions (in its first group, in its second, or after the
// last one, before the index lost the ids): the next start finishes it, so that no list record
// of a deleted file, no unlisted aged file and no index record of a removed list record is left,
// and the catalog counts what is listed.
TEST_F(Expiry, AnUpdateKilledMidwayIsFinishedAtTheNextStart) {
  // The first group: 1 and 2 aged, 3 kept; the second: 1, 2 and 3 aged, 4 kept. The deletions
  // come in that order: a kill after the first, after the first group, inside the second, and
  // after the last one.
  const std::vector<std::vector<int>> aged = {{1, 2}, {1, 2, 3}}, kept = {{3}, {4}};
  for (int killAfter : {1, 2, 3, 5}) {
    SCOPED_TRACE("killed after deletion " + std::to_string(killAfter));
    const std::string round = "r" + std::to_string(killAfter);
    const std::vector<std::string> groups = {round + ".first", round + ".second.with.a.long.name"};
    auto id = [&](size_t g, int n) { return groups[g] + "-" + std::to_string(n) + "@x"; };
    for (size_t g = 0; g < groups.size(); ++g) {
      for (int n : aged[g]) AddArticle(groups[g], n, 10 * kDay, id(g, n));
      for (int n : kept[g]) AddArticle(groups[g], n, kDay, id(g, n));
      AddGroup(groups[g]);
    }
    const bool died = !bvk::testing::InChildProcess([&] {
      int deletions = 0;
      SetExpiryDeletionHook([&](const std::string&) {
        if (++deletions == killAfter) ::raise(SIGKILL);
      });
      UpdateArticleDatabase();
      return true;
    });
    ASSERT_TRUE(died);
    ASSERT_TRUE(PathExists(ExpiryIntentPath()));

    EXPECT_TRUE(FinishInterruptedExpiry());
    EXPECT_FALSE(PathExists(ExpiryIntentPath()));
    EXPECT_TRUE(ListDirectory(s_.NewsPath, "delidx.*").empty());
    // Every group lists exactly the files it has, counts them and has their ids indexed, and
    // none is left; the groups up to the one the kill came in are expired, the others untouched.
    const size_t killedIn = killAfter <= 2 ? 0 : 1;
    for (size_t g = 0; g < groups.size(); ++g) {
      std::vector<ArticleRecord> list;
      ReadArticleRecords(groups[g], list);
      std::vector<int> numbers, files;
      for (const ArticleRecord& a : list) numbers.push_back(a.number);
      for (int n = 1; n <= 4; ++n) {
        if (PathExists(JoinPath(GroupDirectoryPath(groups[g]), ArticleFileName(n)))) files.push_back(n);
        EXPECT_EQ(InIndex(id(g, n), groups[g]),
                  std::find(files.begin(), files.end(), n) != files.end()) << id(g, n);
      }
      EXPECT_EQ(numbers, files) << groups[g];
      const size_t all = aged[g].size() + kept[g].size();
      EXPECT_EQ(numbers.size(), g <= killedIn ? kept[g].size() : all) << groups[g];
      EXPECT_EQ(Group(groups[g]).count, static_cast<int32_t>(numbers.size())) << groups[g];
    }
    EXPECT_FALSE(FinishInterruptedExpiry());  // nothing left to finish
    // The next update expires the rest.
    UpdateArticleDatabase();
    for (size_t g = 0; g < groups.size(); ++g) {
      for (int n : aged[g]) EXPECT_FALSE(InIndex(id(g, n), groups[g])) << id(g, n);
    }
  }
  EXPECT_EQ(LogCount("was cut off; finished"), 4);
}

// A stop inside a group, in the update and then in the finish of what it left: each leaves the
// intent (the group's list already without the files still there, their ids still indexed), and
// the finish that runs to the end leaves what a whole update leaves.
TEST_F(Expiry, AStopInsideAGroupLeavesItsIntentForTheNextStart) {
  for (int n = 1; n <= 4; ++n) AddArticle("alt.stopped", n, 10 * kDay, "s" + std::to_string(n) + "@x");
  AddArticle("alt.stopped", 5, kDay, "kept@x");
  AddGroup("alt.stopped");
  std::atomic<bool> stop{false};
  int deletions = 0;
  SetExpiryDeletionHook([&](const std::string&) { stop = ++deletions == 1 || deletions == 2; });
  const ExpiryRun run = UpdateArticleDatabase(stop);
  EXPECT_TRUE(run.stopped);
  EXPECT_TRUE(run.cutOff);
  EXPECT_EQ(deletions, 1);
  ASSERT_TRUE(PathExists(ExpiryIntentPath()));
  EXPECT_EQ(Group("alt.stopped").count, 1);
  EXPECT_TRUE(InIndex("s4@x", "alt.stopped"));

  stop = false;
  EXPECT_FALSE(FinishInterruptedExpiry(stop));
  EXPECT_EQ(deletions, 2);
  EXPECT_TRUE(PathExists(ExpiryIntentPath()));
  EXPECT_EQ(LogCount("Expiry of alt.stopped was cut off; left for the next start"), 1);

  stop = false;
  EXPECT_TRUE(FinishInterruptedExpiry(stop));
  SetExpiryDeletionHook({});
  EXPECT_EQ(deletions, 4);
  EXPECT_FALSE(PathExists(ExpiryIntentPath()));
  EXPECT_TRUE(ListDirectory(s_.NewsPath, "delidx.*").empty());
  for (int n = 1; n <= 4; ++n) EXPECT_FALSE(InIndex("s" + std::to_string(n) + "@x", "alt.stopped")) << n;
  EXPECT_TRUE(InIndex("kept@x", "alt.stopped"));
  std::vector<ArticleRecord> list;
  ASSERT_TRUE(ReadArticleRecords("alt.stopped", list));
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].number, 5);
  EXPECT_EQ(Group("alt.stopped").count, 1);
}

// Files that went without the expiry: a group whose directory vanished, a file taken from a group
// whose list the update rewrites. Their ids leave the index (a copy in another group stays), so
// the index names no file that is not there and the id may be stored again.
TEST_F(Expiry, IdsOfFilesGoneFromAListItRewritesLeaveTheIndex) {
  AddArticle("alt.vanished", 1, kDay, "v1@x");
  AddArticle("alt.vanished", 2, kDay, "cross@x");
  AddArticle("alt.other", 1, kDay, "cross@x");
  AddArticle("alt.touched", 1, 10 * kDay, "aged@x");
  AddArticle("alt.touched", 2, kDay, "taken@x");
  AddArticle("alt.touched", 3, kDay, "there@x");
  // The index with side files, as a busy service has it.
  for (int n = 0; n < 2 * kIndexDirectLimit; ++n) {
    AddArticle("alt.many", n + 1, kDay, "m" + std::to_string(n) + "@x");
  }
  for (const char* g : {"alt.vanished", "alt.other", "alt.touched", "alt.many"}) AddGroup(g);
  ASSERT_FALSE(IndexRunFiles("index.dat").empty() && IndexLogFiles("index.dat").empty());
  ASSERT_GT(Group("alt.vanished").count, 0);
  std::filesystem::remove_all(GroupDirectoryPath("alt.vanished"));
  ASSERT_EQ(::unlink(JoinPath(GroupDirectoryPath("alt.touched"), ArticleFileName(2)).c_str()), 0);

  UpdateArticleDatabase();
  EXPECT_EQ(Group("alt.vanished").count, 0);
  EXPECT_FALSE(InIndex("v1@x", "alt.vanished"));
  EXPECT_FALSE(InIndex("cross@x", "alt.vanished"));
  EXPECT_TRUE(InIndex("cross@x", "alt.other"));
  EXPECT_FALSE(InIndex("aged@x", "alt.touched"));
  EXPECT_FALSE(InIndex("taken@x", "alt.touched"));
  EXPECT_TRUE(InIndex("there@x", "alt.touched"));
  EXPECT_EQ(Group("alt.touched").count, 1);
  EXPECT_TRUE(InIndex("m0@x", "alt.many"));
  EXPECT_FALSE(PathExists(ExpiryIntentPath()));
  EXPECT_TRUE(ListDirectory(s_.NewsPath, "delidx.*").empty());
}

TEST_F(Expiry, StopIsHonouredBetweenGroups) {
  AddArticle("alt.old", 1, 10 * kDay, "old@x");
  AddGroup("alt.old");
  const std::atomic<bool> stop{true};
  const ExpiryRun run = UpdateArticleDatabase(stop);
  EXPECT_TRUE(run.stopped);
  EXPECT_EQ(run.deleted, 0);
  EXPECT_TRUE(InIndex("old@x", "alt.old"));
}

// A store whose number is taken (its file not made yet, made but empty, or its text written) but
// not yet listed when the expiry rewrites the group's list: the list holds its number once (the
// store lists it itself) or not at all (the store is given up), and the counters agree with the
// list either way. A list left without records meanwhile is no list rather than an empty one.
TEST_F(Expiry, AStoreBetweenItsTextAndItsListingIsListedOnceOrNotAtAll) {
  enum Stage { kReserved, kFileMade, kTextWritten };
  const struct {
    const char* group;
    Stage stage;
    bool kept;  // an article that stays besides the store's
    bool givenUp;
  } cases[] = {{"alt.listed", kTextWritten, true, false}, {"alt.given.up", kTextWritten, true, true},
               {"alt.alone", kTextWritten, false, false}, {"alt.reserved", kReserved, true, false},
               {"alt.reserved.alone", kReserved, false, false}, {"alt.reserved.up", kReserved, true, true},
               {"alt.made", kFileMade, true, false},      {"alt.made.up", kFileMade, false, true}};
  for (const auto& c : cases) {
    const std::string group = c.group;
    AddArticle(group, 1, 10 * kDay, "old-" + group + "@x");
    if (c.kept) AddArticle(group, 2, kDay, "kept-" + group + "@x");
    AddGroup(group);
    const std::string id = "new-" + group + "@x";
    HeaderRecord header;
    const std::string text = Received(group, id, header);
    std::vector<ArticleSlot> slots(1);
    GroupRecord record = Group(group);
    ASSERT_EQ(ReserveArticleSlot(record, static_cast<int64_t>(text.size()), false, slots[0]),
              SlotResult::kReserved);
    SlotWriter writer(slots, -1, header, "", "index.dat");
    writer.UseReceivedText(text);
    if (c.stage >= kFileMade) {
      ASSERT_TRUE(writer.MakeFiles());
    }
    if (c.stage >= kTextWritten) {
      ASSERT_TRUE(writer.WriteTexts());
    }
    const int32_t number = slots[0].number;

    UpdateArticleDatabase();
    if (c.kept) {
      EXPECT_NE(FileSize(GroupDatPath(group)).value_or(0), 0u) << group;
    }
    if (c.givenUp) {
      writer.ReleaseAll();
    } else {
      if (c.stage < kTextWritten) {
        ASSERT_TRUE(writer.WriteTexts());
      }
      ASSERT_TRUE(writer.InsertIndexRecords());
      ASSERT_TRUE(writer.AppendRecords());
    }

    std::vector<int32_t> expected;
    if (c.kept) expected.push_back(2);
    if (!c.givenUp) expected.push_back(number);
    std::vector<ArticleRecord> list;
    ReadArticleRecords(group, list);
    std::vector<int32_t> numbers;
    for (const ArticleRecord& a : list) numbers.push_back(a.number);
    EXPECT_EQ(numbers, expected) << group;
    const GroupRecord after = Group(group);
    EXPECT_EQ(after.count, static_cast<int32_t>(expected.size())) << group;
    if (!expected.empty()) {
      EXPECT_EQ(after.low, expected.front()) << group;
      EXPECT_EQ(after.high, expected.back()) << group;
    }
    EXPECT_EQ(InIndex(id, group), !c.givenUp) << group;
  }
}

// A store given up after its text was written (its index record could not be written, or another
// store filed the id meanwhile) has removed its file and waits for the catalog to give its
// counters back while the expiry rewrites the group's list under that lock: the rewrite counts
// it as the catalog still does, so the count is right once the store has given them back.
TEST_F(Expiry, AStoreGivenUpBesideTheRewriteLeavesTheCountRight) {
  const std::string group = "alt.given.up.beside";
  AddArticle(group, 1, 10 * kDay, "old@x");
  AddArticle(group, 2, kDay, "kept@x");
  AddGroup(group);
  HeaderRecord header;
  const std::string text = Received(group, "given-up@x", header);
  std::vector<ArticleSlot> slots(1);
  GroupRecord record = Group(group);
  ASSERT_EQ(ReserveArticleSlot(record, static_cast<int64_t>(text.size()), false, slots[0]),
            SlotResult::kReserved);
  SlotWriter writer(slots, -1, header, "", "index.dat");
  writer.UseReceivedText(text);
  ASSERT_TRUE(writer.WriteTexts());
  const std::string file = slots[0].path;
  std::thread givingUp;
  {
    PathLock catalog(CatalogPath(group));
    givingUp = std::thread([&] { writer.ReleaseAll(); });
    while (PathExists(file)) std::this_thread::yield();  // then it waits for the catalog
    UpdateArticleDatabase();
  }
  givingUp.join();
  std::vector<ArticleRecord> list;
  ASSERT_TRUE(ReadArticleRecords(group, list));
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].number, 2);
  EXPECT_EQ(Group(group).count, 1);
  EXPECT_FALSE(InIndex("old@x", group));
}

// Stores on several threads, each cross-posted to groups listed before the busy one, while the
// expiry removes an aged article from the busy group and rewrites its list, again and again until
// the stores are done, and a reader reads the list: no read finds a number listed twice, and at
// the end every stored number is listed once, in order, and the counters and the index agree.
TEST_F(Expiry, StoresGoingOnWhileTheExpiryRewritesTheListListEachNumberOnce) {
  const std::string busy = "zz.busy.long.group.name";  // longer than a short string holds
  const std::vector<std::string> groups = {"comp.x1", "comp.x2", "comp.x3", busy};
  AddArticle(busy, 1, kDay, "first@x");
  for (const std::string& g : groups) AddGroup(g);
  constexpr int kThreads = 6, kEach = 100, kMinUpdates = 5;
  std::atomic<int> storing{kThreads};
  std::vector<std::thread> stores;
  for (int t = 0; t < kThreads; ++t) {
    stores.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        HeaderRecord header;
        const std::string text =
            Received("comp.x1,comp.x2,comp.x3," + busy, "s" + std::to_string(t) + "-" + std::to_string(i) + "@x", header);
        std::vector<ArticleSlot> slots(groups.size());
        bool reserved = true;
        for (size_t k = 0; k < groups.size() && reserved; ++k) {
          GroupRecord record = Group(groups[k]);
          reserved = ReserveArticleSlot(record, static_cast<int64_t>(text.size()), false, slots[k]) ==
                     SlotResult::kReserved;
        }
        if (!reserved) {
          ADD_FAILURE() << "no slot";
          break;
        }
        SlotWriter writer(slots, -1, header, "", "index.dat");
        writer.UseReceivedText(text);
        EXPECT_TRUE(writer.Store());
      }
      --storing;
    });
  }
  // A reader of the list meanwhile: a number listed twice would be gone again at the next rewrite.
  std::atomic<int> twice{0};
  std::thread reader([&] {
    while (storing > 0) {
      std::vector<ArticleRecord> seen;
      ReadArticleRecords(busy, seen);
      std::vector<int32_t> numbers;
      for (const ArticleRecord& a : seen) numbers.push_back(a.number);
      std::sort(numbers.begin(), numbers.end());
      if (std::adjacent_find(numbers.begin(), numbers.end()) != numbers.end()) ++twice;
    }
  });
  int updates = 0;
  for (int aged = 0; storing > 0 || updates < kMinUpdates; ++aged) {
    AddArticle(busy, 0x7000000 + aged, 10 * kDay, "aged" + std::to_string(aged) + "@x");
    GroupRecord record = Group(busy);
    const auto cutoff = static_cast<uint32_t>(ExpiryCutoff(LocalSecondsSince1980(kNow), 0, 5, record));
    updates += ExpireArticles(cutoff, busy, &record, 0);
  }
  for (std::thread& t : stores) t.join();
  reader.join();
  EXPECT_EQ(twice, 0) << "reads that found a number listed twice";

  std::vector<ArticleRecord> list;
  ASSERT_TRUE(ReadArticleRecords(busy, list));
  std::vector<int32_t> numbers;
  for (const ArticleRecord& a : list) numbers.push_back(a.number);
  EXPECT_EQ(numbers.size(), size_t{1 + kThreads * kEach});
  EXPECT_TRUE(std::is_sorted(numbers.begin(), numbers.end()));
  EXPECT_EQ(std::adjacent_find(numbers.begin(), numbers.end()), numbers.end()) << "a number listed twice";
  EXPECT_EQ(Group(busy).count, static_cast<int32_t>(numbers.size()));
  for (const ArticleRecord& a : list) EXPECT_TRUE(InIndex(a.messageId, busy)) << a.number;
}

TEST(ExpiryIntent, ReadsBackWhatWasWrittenAndNothingElse) {
  const ExpiryIntent written{"comp.lang.c", 1234567890u, 3};
  ExpiryIntent read;
  ASSERT_TRUE(DecodeExpiryIntent(EncodeExpiryIntent(written), read));
  EXPECT_EQ(read.group, written.group);
  EXPECT_EQ(read.cutoff, written.cutoff);
  EXPECT_EQ(read.lastList, written.lastList);
  for (const char* text : {"", "expire comp.lang.c 12 0", "expire comp.lang.c 12\n",
                           "expire ../etc 12 0\n", "expire comp 12 -1\n", "expire comp x 0\n",
                           "expire comp 12 0 more\n", "expire comp 99999999999 0\n"}) {
    EXPECT_FALSE(DecodeExpiryIntent(text, read)) << text;
  }
}

TEST(ExpiryTimer, RunsEveryUpdateTimerMinutes) {
  struct Case {
    uint32_t minutes;
    int firstDue;  // sleeps of 10 seconds
  } cases[] = {{180, 1080}, {1, 6}, {0, 6}};
  for (const auto& c : cases) {
    ExpiryTimer timer;
    for (int round = 0; round < 2; ++round) {
      int sleeps = 1;
      while (!timer.Tick(c.minutes)) ++sleeps;
      EXPECT_EQ(sleeps, c.firstDue) << c.minutes << " round " << round;
    }
  }
}

}  // namespace
}  // namespace bvk
