#include "common/msgindex.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <future>
#include <map>
#include <random>
#include <thread>

#include "common/indexset.h"
#include "common/pathlock.h"
#include "common/settings.h"
#include "common/textutil.h"
#include "platform/fs.h"
#include "testing/file_size_limit.h"
#include "testing/test_root.h"

namespace bvk {
namespace {

class MsgIndexTest : public ::testing::Test {
 protected:
  void SetUp() override {
    news_ = root_.Under("/var/lib/brantovik/news");
    ASSERT_TRUE(MakeDirectories(news_));
    ServiceSettings s = *Settings();
    s.NewsPath = news_;
    ReplaceSettings(s);
  }
  static IndexRecord Rec(const std::string& id, const std::string& group = "g",
                         const std::string& file = "00000001.in") {
    return IndexRecord{id, group, "", file};
  }
  // The file and its sorted side files.
  std::vector<std::string> SortedFiles(const std::string& name) {
    std::vector<std::string> files{JoinPath(news_, name)};
    for (const std::string& f : IndexRunFiles(name)) files.push_back(f);
    return files;
  }
  // Every record of the file and its side files, in id order.
  std::vector<IndexRecord> All(const std::string& name) {
    std::vector<IndexRecord> all;
    std::vector<std::string> files = SortedFiles(name);
    for (const std::string& f : IndexLogFiles(name)) files.push_back(f);
    for (const std::string& f : files) {
      auto bytes = ReadWholeFile(f);
      if (!bytes) continue;
      for (size_t i = 0; i + kIndexRecordSize <= bytes->size(); i += kIndexRecordSize) {
        all.push_back(DecodeIndexRecord(reinterpret_cast<const uint8_t*>(bytes->data() + i)));
      }
    }
    std::stable_sort(all.begin(), all.end(), [](const IndexRecord& a, const IndexRecord& b) {
      return CompareNoCase(a.messageId, b.messageId) < 0;
    });
    return all;
  }
  // Each sorted file on its own is sorted.
  void ExpectSorted(const std::string& name) {
    for (const std::string& f : SortedFiles(name)) {
      auto bytes = ReadWholeFile(f);
      if (!bytes) continue;
      std::string prev;
      for (size_t i = 0; i + kIndexRecordSize <= bytes->size(); i += kIndexRecordSize) {
        auto r = DecodeIndexRecord(reinterpret_cast<const uint8_t*>(bytes->data() + i));
        ASSERT_LE(CompareNoCase(prev, r.messageId), 0) << f << " at record " << i / kIndexRecordSize;
        prev = r.messageId;
      }
    }
  }
  // Groups found for an id by walking it with the offsets.
  std::vector<std::string> Walk(const std::string& id, const std::string& name = "index.dat") {
    std::vector<std::string> groups;
    IndexRecord r;
    for (int64_t at = IndexFind(id, name, r, -1); at >= 0; at = IndexFind(id, name, r, at)) {
      groups.push_back(r.group);
    }
    return groups;
  }
  std::string Path(const std::string& name) const { return JoinPath(news_, name); }

  testing::TestRoot root_;
  std::string news_;
};

TEST_F(MsgIndexTest, RecordLayoutIsFieldByField) {
  auto bytes = EncodeIndexRecord(IndexRecord{"id@x", "comp.lang.c", "feed", "0000001a.in"});
  ASSERT_EQ(bytes.size(), 434u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(&bytes[0])), "id@x");
  EXPECT_EQ(std::string(reinterpret_cast<char*>(&bytes[128])), "comp.lang.c");
  EXPECT_EQ(std::string(reinterpret_cast<char*>(&bytes[256])), "feed");
  EXPECT_EQ(std::string(reinterpret_cast<char*>(&bytes[384])), "0000001a.in");
  EXPECT_EQ(DecodeIndexRecord(bytes.data()).group, "comp.lang.c");
}

// Random ids with mixed case and the characters that sit between the cases in byte order.
TEST_F(MsgIndexTest, RandomInsertsMatchReferenceModel) {
  std::mt19937 rng(7);
  const std::string alphabet = "abcXYZ_^[09";
  for (int size : {14, 15, 16, 100, 6000}) {
    std::string name = "r" + std::to_string(size) + ".idx";
    std::multimap<std::string, std::string> model;  // folded id -> group
    int64_t hint = -1;
    for (int i = 0; i < size; ++i) {
      std::string id;
      for (int k = 0; k < 3 + int(rng() % 3); ++k) id += alphabet[rng() % alphabet.size()];
      id += "@h";
      IndexRecord r = Rec(i % 5 == 0 ? "<" + id + ">" : id, "g" + std::to_string(i));
      // The lookup before a store finds the id's records and the place it would take.
      std::vector<IndexRecord> filed;
      const int64_t searched = IndexFindAll(r.messageId, name, filed);
      ASSERT_EQ(filed.size(), model.count(ToLowerAscii(id))) << id;
      // Fresh searches, (often stale) hints and the lookup's hints; none may break the order.
      hint = IndexInsert(name, r, i % 3 == 0 ? -1 : i % 3 == 1 ? hint : searched);
      ASSERT_GE(hint, 0);
      EXPECT_EQ(r.messageId, id);
      model.emplace(ToLowerAscii(id), r.group);
    }
    ExpectSorted(name);
    auto all = All(name);
    ASSERT_EQ(all.size(), model.size()) << size;
    for (const auto& [folded, group] : model) {
      IndexRecord found;
      ASSERT_GE(IndexFind(folded, name, found, -1), 0) << folded;
      EXPECT_TRUE(EqualsNoCase(found.messageId, folded));
    }
    // Walking an id yields exactly its records.
    const std::string& some = model.begin()->first;
    EXPECT_EQ(Walk(some, name).size(), model.count(some));
  }
}

TEST_F(MsgIndexTest, DuplicatesWalkInOrderAndBracketsAndCaseDoNotMatter) {
  for (int n : {4, 40}) {  // linear scan only, and binary search first
    std::string name = "d" + std::to_string(n) + ".idx";
    for (int i = 0; i < n; ++i) {
      IndexRecord r = Rec("id" + std::to_string(1000 + i));
      IndexInsert(name, r, -1);
    }
    for (const char* g : {"a", "b", "c"}) {
      IndexRecord r = Rec("Dup@X", g);
      IndexInsert(name, r, -1);
    }
    auto groups = Walk("<dup@x>", name);
    std::sort(groups.begin(), groups.end());
    EXPECT_EQ(groups, (std::vector<std::string>{"a", "b", "c"}));
    IndexRecord r;
    EXPECT_EQ(IndexFind("missing", name, r, -1), -1);
  }
}

TEST_F(MsgIndexTest, InsertOffsets) {
  IndexRecord r = Rec("m");
  EXPECT_EQ(IndexInsert("index.dat", r, -1), 0);  // missing file is created
  r = Rec("z");
  EXPECT_EQ(IndexInsert("index.dat", r, -1), 434);  // >= last: appended at the old size
  r = Rec("a");
  EXPECT_EQ(IndexInsert("index.dat", r, -1), 0);  // first: everything moves up
  r = Rec("n");
  EXPECT_EQ(IndexInsert("index.dat", r, 434), 868);  // valid hint: right after "m"
  EXPECT_EQ(*FileSize(Path("index.dat")), 4u * 434);
  // A trailing partial record is not a record and is overwritten by the next append.
  ASSERT_TRUE(WriteFileAtomic(Path("p.idx"), std::string(434, '\0').replace(0, 1, "a") + "junk"));
  r = Rec("b");
  EXPECT_EQ(IndexInsert("p.idx", r, -1), 434);
  EXPECT_EQ(*FileSize(Path("p.idx")), 868u);
}

TEST_F(MsgIndexTest, NamesThatLeaveTheDirectoryAreRefused) {
  IndexRecord r = Rec("x");
  for (const char* bad : {"../escape.idx", "a/b.idx", "", ".."}) {
    EXPECT_EQ(IndexInsert(bad, r, -1), -1) << bad;
    EXPECT_EQ(IndexFind("x", bad, r, -1), -1) << bad;
    EXPECT_FALSE(IndexMerge(bad, "index.dat")) << bad;
  }
}

TEST_F(MsgIndexTest, MergeKeepsOrderAndConsumesSource) {
  for (const char* id : {"a", "c", "e"}) {
    IndexRecord r = Rec(id, "target");
    IndexInsert("index.dat", r, -1);
  }
  for (const char* id : {"b", "c", "f"}) {
    IndexRecord r = Rec(id, "source");
    IndexInsert("feed.idx", r, -1);
  }
  EXPECT_TRUE(IndexMerge("feed.idx", "index.dat"));
  EXPECT_FALSE(PathExists(Path("feed.idx")));
  auto all = All("index.dat");
  std::vector<std::string> order;
  for (auto& r : all) order.push_back(r.messageId + ":" + r.group);
  EXPECT_EQ(order, (std::vector<std::string>{"a:target", "b:source", "c:target", "c:source",
                                             "e:target", "f:source"}));
  // Missing target: the source is renamed; neither: false.
  IndexRecord r = Rec("x");
  IndexInsert("other.idx", r, -1);
  EXPECT_TRUE(IndexMerge("other.idx", "new.dat"));
  EXPECT_EQ(Walk("x", "new.dat").size(), 1u);
  EXPECT_FALSE(IndexMerge("none1.idx", "none2.dat"));
}

TEST_F(MsgIndexTest, SubtractMatchesIdAndGroup) {
  for (const char* g : {"comp.a", "comp.b", "comp.c"}) {
    IndexRecord r = Rec("x@y", g);
    IndexInsert("index.dat", r, -1);
  }
  IndexRecord keep = Rec("keep", "comp.a");
  IndexInsert("index.dat", keep, -1);
  IndexRecord gone = Rec("X@Y", "COMP.A"), gone2 = Rec("x@y", "comp.c");
  IndexInsert("delidx.000", gone, -1);
  IndexInsert("delidx.000", gone2, -1);
  EXPECT_TRUE(IndexSubtract("delidx.000", "index.dat"));
  EXPECT_FALSE(PathExists(Path("delidx.000")));
  EXPECT_EQ(Walk("x@y"), std::vector<std::string>{"comp.b"});
  EXPECT_EQ(Walk("keep").size(), 1u);
  // Missing list or target: nothing changes.
  EXPECT_FALSE(IndexSubtract("delidx.001", "index.dat"));
  EXPECT_FALSE(IndexSubtract("index.dat", "missing.dat"));
  EXPECT_EQ(All("index.dat").size(), 2u);
}

// A feed index merged in, or a deletion list subtracted, goes with its lock file, whether the
// target is small (rewritten), missing (the source renamed) or large (taken in as a run).
TEST_F(MsgIndexTest, AConsumedSourceLeavesNoLockFile) {
  const struct {
    const char* target;
    int targetRecords;
    bool merge;
  } cases[] = {{"small.dat", 3, true},  {"missing.dat", 0, true}, {"large.dat", kIndexDirectLimit + 5, true},
               {"small.dat", 0, false}, {"large.dat", 0, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.target) + (c.merge ? " merge" : " subtract"));
    for (int i = 0; i < c.targetRecords; ++i) {
      IndexRecord r = Rec("t" + std::to_string(i) + "@x", "g");
      ASSERT_GE(IndexInsert(c.target, r, -1), 0);
    }
    const std::string source = c.merge ? "gone_feed.idx" : "delidx.000";
    IndexRecord r = Rec("t1@x", "g");
    ASSERT_GE(IndexInsert(source, r, -1), 0);
    ASSERT_TRUE(PathExists(LockFileOf(Path(source))));
    EXPECT_TRUE(c.merge ? IndexMerge(source, c.target) : IndexSubtract(source, c.target));
    EXPECT_FALSE(PathExists(Path(source)));
    EXPECT_FALSE(PathExists(LockFileOf(Path(source))));
  }
}

TEST_F(MsgIndexTest, DeleteRemovesTheRunAndTruncates) {
  for (const char* id : {"a", "b", "z", "z"}) {
    IndexRecord r = Rec(id);
    IndexInsert("index.dat", r, -1);
  }
  EXPECT_TRUE(IndexDelete("<z>", "index.dat"));
  EXPECT_EQ(*FileSize(Path("index.dat")), 2u * 434);
  EXPECT_TRUE(IndexDelete("a", "index.dat"));
  ASSERT_EQ(All("index.dat").size(), 1u);
  EXPECT_EQ(All("index.dat")[0].messageId, "b");
  EXPECT_FALSE(IndexDelete("a", "missing.dat"));
}

// A write that fails (here at a file size cap, as on a full disk) leaves the file as it was:
// whole records only, nothing shifted, every id still found.
TEST_F(MsgIndexTest, FailedInsertLeavesTheFileAsItWas) {
  for (const char* id : {"b", "d", "f", "h", "j", "l", "n", "p", "r"}) {
    IndexRecord r = Rec(id);
    ASSERT_GE(IndexInsert("index.dat", r, -1), 0);
  }
  const std::string before = *ReadWholeFile(Path("index.dat"));
  for (const char* id : {"a", "k", "z"}) {  // first, middle, last
    testing::FileSizeLimit cap(before.size() + 100);
    IndexRecord r = Rec(id);
    EXPECT_EQ(IndexInsert("index.dat", r, -1), -1) << id;
    EXPECT_EQ(*ReadWholeFile(Path("index.dat")), before) << id;
  }
  IndexRecord found;
  for (const char* id : {"b", "j", "r"}) EXPECT_GE(IndexFind(id, "index.dat", found, -1), 0) << id;
  // A torn tail from an older writer is no record and is overwritten by the next one.
  {
    int fd = ::open(Path("index.dat").c_str(), O_WRONLY | O_APPEND);
    ASSERT_EQ(::write(fd, "torn", 4), 4);
    ::close(fd);
  }
  IndexRecord z = Rec("z");
  EXPECT_EQ(IndexInsert("index.dat", z, -1), 9 * 434);
  EXPECT_EQ(*FileSize(Path("index.dat")), 10u * 434);
}

TEST_F(MsgIndexTest, RemoveTakesOneGroupsRecordFromFileOrSideList) {
  for (const char* group : {"comp.a", "comp.b"}) {
    IndexRecord r = Rec("x@y", group);
    IndexInsert("index.dat", r, -1);
  }
  EXPECT_TRUE(IndexRemove("<x@y>", "COMP.B", "index.dat"));
  EXPECT_FALSE(IndexRemove("x@y", "comp.b", "index.dat"));
  ASSERT_EQ(All("index.dat").size(), 1u);
  EXPECT_EQ(All("index.dat")[0].group, "comp.a");
  // In a file large enough for a side list the record may lie in either.
  for (int i = 0; i < kIndexDirectLimit + 1; ++i) {
    IndexRecord r = Rec("id" + std::to_string(100000 + i) + "@big");
    IndexInsert("big.dat", r, -1);
  }
  IndexRecord middle = Rec("id100500@big+", "comp.c");
  ASSERT_GE(IndexInsert("big.dat", middle, -1), kIndexPendingBase);
  EXPECT_TRUE(IndexRemove("id100500@big+", "comp.c", "big.dat"));
  IndexRecord found;
  EXPECT_EQ(IndexFind("id100500@big+", "big.dat", found, -1), -1);
  EXPECT_TRUE(IndexRemove("id100000@big", "g", "big.dat"));
  EXPECT_EQ(All("big.dat").size(), static_cast<size_t>(kIndexDirectLimit));
}

// Large files take middle inserts into the side list; every operation sees both.
TEST_F(MsgIndexTest, SideListIsReadAndFoldedByEveryOperation) {
  std::string big;
  for (int i = 0; i < kIndexDirectLimit + 10; ++i) {
    big += std::string(reinterpret_cast<const char*>(
                           EncodeIndexRecord(Rec("m" + std::to_string(100000 + i))).data()),
                       434);
  }
  ASSERT_TRUE(WriteFileAtomic(Path("index.dat"), big));
  const std::string middle = "m" + std::to_string(100000 + kIndexDirectLimit / 2) + "x";
  IndexRecord r = Rec(middle, "side");
  int64_t at = IndexInsert("index.dat", r, -1);
  EXPECT_GE(at, kIndexPendingBase);
  EXPECT_EQ(*FileSize(Path("index.dat")), big.size());  // nothing shifted
  IndexRecord r2 = Rec(middle, "main2");
  IndexInsert("index.dat", r2, -1);
  EXPECT_EQ(Walk(middle).size(), 2u);
  IndexRecord del = Rec(middle, "side");
  IndexInsert("delidx.000", del, -1);
  EXPECT_TRUE(IndexSubtract("delidx.000", "index.dat"));
  EXPECT_EQ(Walk(middle), std::vector<std::string>{"main2"});
  EXPECT_TRUE(IndexRunFiles("index.dat").empty());
  EXPECT_TRUE(IndexLogFiles("index.dat").empty());
  ExpectSorted("index.dat");
}

// Threads of this process and a second process insert at once; nothing may be lost.
TEST_F(MsgIndexTest, ConcurrentInsertsLoseNothing) {
  constexpr int kPerWriter = 300;
  constexpr int kThreads = 4;
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    int64_t hint = -1;
    for (int i = 0; i < kPerWriter; ++i) {
      IndexRecord r = Rec("p" + std::to_string(i * 7919 % 1000) + "-" + std::to_string(i), "proc");
      hint = IndexInsert("index.dat", r, hint);
    }
    ::_exit(0);
  }
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      int64_t hint = -1;
      for (int i = 0; i < kPerWriter; ++i) {
        IndexRecord r = IndexRecord{"t" + std::to_string((i * 104729 + t) % 997) + "-" +
                                        std::to_string(t) + "-" + std::to_string(i),
                                    "thread", "", "f"};
        hint = IndexInsert("index.dat", r, hint);
      }
    });
  }
  for (auto& th : threads) th.join();
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(All("index.dat").size(), size_t(kPerWriter * (kThreads + 1)));
  ExpectSorted("index.dat");
}

// The log-structured side of a large index against a reference model: random inserts (mixed
// case, brackets, repeated ids), undos, subtractions and merges from feed indexes, with logs
// small enough that every operation meets sealed runs and merges of every size.
class SideFileTest : public MsgIndexTest {
 protected:
  void SetUp() override {
    MsgIndexTest::SetUp();
    indexset::SetLogRecords(16);
  }
  void TearDown() override { indexset::SetLogRecords(0); }
  using Model = std::multimap<std::string, std::string>;  // folded id -> group
  void ExpectMatches(const Model& model, const std::string& name = "index.dat") {
    ExpectSorted(name);
    ASSERT_EQ(All(name).size(), model.size());
    for (auto it = model.begin(); it != model.end(); it = model.upper_bound(it->first)) {
      std::vector<std::string> want;
      for (auto [a, b] = model.equal_range(it->first); a != b; ++a) want.push_back(a->second);
      std::vector<std::string> walked = Walk(it->first, name);
      std::vector<IndexRecord> all;
      IndexFindAll("<" + it->first + ">", name, all);
      std::vector<std::string> found;
      for (const auto& r : all) found.push_back(r.group);
      std::sort(want.begin(), want.end());
      std::sort(walked.begin(), walked.end());
      std::sort(found.begin(), found.end());
      ASSERT_EQ(walked, want) << it->first;
      ASSERT_EQ(found, want) << it->first;
    }
  }
};

TEST_F(SideFileTest, RandomOperationsMatchReferenceModel) {
  std::mt19937 rng(31);
  Model model;
  auto randomId = [&] {
    std::string id = "id" + std::to_string(rng() % 700);
    if (rng() % 2) id[0] = 'I';
    return id + "@h";
  };
  for (int step = 0; step < 1200; ++step) {
    const unsigned op = rng() % 100;
    if (op < 80) {
      const std::string id = randomId();
      IndexRecord r = Rec(rng() % 4 == 0 ? "<" + id + ">" : id, "g" + std::to_string(rng() % 3));
      ASSERT_GE(IndexInsert("index.dat", r, -1), 0);
      model.emplace(ToLowerAscii(id), r.group);
    } else if (op < 90 && !model.empty()) {
      auto it = std::next(model.begin(), static_cast<long>(rng() % model.size()));
      ASSERT_TRUE(IndexRemove(it->first, it->second, "index.dat")) << it->first;
      model.erase(it);
    } else if (op < 95) {
      // Expiry: a list of (id, group) pairs, some of them not filed.
      for (int k = 0; k < 5; ++k) {
        IndexRecord gone = Rec(randomId(), "g" + std::to_string(rng() % 3));
        IndexInsert("delidx.000", gone, -1);
        for (auto [a, b] = model.equal_range(ToLowerAscii(gone.messageId)); a != b;) {
          a = a->second == gone.group ? model.erase(a) : std::next(a);
        }
      }
      ASSERT_TRUE(IndexSubtract("delidx.000", "index.dat"));
      EXPECT_FALSE(PathExists(Path("delidx.000")));
    } else {
      // A feed run's index, large enough for side files of its own.
      const int count = 1 + static_cast<int>(rng() % 200);
      for (int k = 0; k < count; ++k) {
        IndexRecord fed = Rec(randomId(), "feed");
        IndexInsert("peer.idx", fed, -1);
        model.emplace(ToLowerAscii(fed.messageId), "feed");
      }
      ASSERT_TRUE(IndexMerge("peer.idx", "index.dat"));
      EXPECT_FALSE(PathExists(Path("peer.idx")));
      EXPECT_TRUE(IndexLogFiles("peer.idx").empty());
    }
    if (step % 400 == 399) ExpectMatches(model);
  }
  ExpectMatches(model);
  // Flushed, the file alone holds everything, sorted, as tools that read it directly expect.
  ASSERT_TRUE(IndexFlushPending("index.dat"));
  EXPECT_TRUE(IndexRunFiles("index.dat").empty());
  EXPECT_TRUE(IndexLogFiles("index.dat").empty());
  EXPECT_EQ(*FileSize(Path("index.dat")), model.size() * kIndexRecordSize);
  ExpectMatches(model);
}

// A feed index still there after its merge was committed (a kill, or its unlink failed) is merged
// again by the next run: it adds nothing the second time, into a small target (rewritten) or a
// large one (taken in as a run), and what the target held of the same ids in other groups stays.
TEST_F(SideFileTest, AFeedIndexMergedTwiceAddsItsRecordsOnce) {
  const struct {
    const char* name;
    int targetRecords;
  } cases[] = {{"small", 3}, {"large", kIndexDirectLimit + 5}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string target = std::string(c.name) + ".dat";
    Model model;
    for (int i = 0; i < c.targetRecords; ++i) {
      IndexRecord r = Rec("t" + std::to_string(i) + "@x", "g");
      ASSERT_GE(IndexInsert(target, r, -1), 0);
      model.emplace("t" + std::to_string(i) + "@x", "g");
    }
    for (const char* id : {"t1@x", "<f1@x>", "f2@x"}) {
      IndexRecord r = Rec(id, "feed");
      ASSERT_GE(IndexInsert("peer.idx", r, -1), 0);
      model.emplace(ToLowerAscii(StripAngleBrackets(id)), "feed");
    }
    // The feed index's files as a kill right after the commit leaves them.
    std::map<std::string, std::string> left;
    left["peer.idx"] = ReadWholeFile(Path("peer.idx")).value_or("");
    SetIndexMergeCommittedHookForTesting([&] {
      for (const DirEntry& e : ListDirectory(news_, "peer.idx*")) {
        if (e.name.find(".lck") == std::string::npos) left[e.name] = *ReadWholeFile(Path(e.name));
      }
    });
    ASSERT_TRUE(IndexMerge("peer.idx", target));
    SetIndexMergeCommittedHookForTesting({});
    for (const auto& [name, bytes] : left) ASSERT_TRUE(WriteFileAtomic(Path(name), bytes));
    ASSERT_TRUE(IndexMerge("peer.idx", target));
    for (const DirEntry& e : ListDirectory(news_, "peer.idx*")) ADD_FAILURE() << e.name << " is left";
    ExpectMatches(model, target);
    ASSERT_TRUE(IndexFlushPending(target));
    ExpectMatches(model, target);
  }
}

// A peer's offer is answered from the current cache while a store holds the index: it waits for
// no lock. Another process's write is seen within the bound, through the lookup under the lock.
TEST_F(SideFileTest, AnOfferIsAnsweredWhileAStoreHoldsTheIndex) {
  IndexOutsideCheck(kOutsideWriteBoundNs);
  struct Restore {
    ~Restore() { IndexOutsideCheck(0); }
  } restore;
  // More than a small index holds: the index has side files, and with them the cache.
  for (int i = 0; i < 300; ++i) {
    IndexRecord r = Rec("had" + std::to_string(i) + "@h");
    ASSERT_GE(IndexInsert("index.dat", r, -1), 0);
  }
  EXPECT_TRUE(IndexHoldsOffered("<had3@h>", "index.dat"));  // the cache is current from here
  std::promise<void> held, done;
  std::thread store([&] {
    IndexFileLock lock(Path("index.dat"));
    held.set_value();
    done.get_future().wait();
  });
  held.get_future().wait();
  auto answer = std::async(std::launch::async, [] {
    return std::make_pair(IndexHoldsOffered("<had7@h>", "index.dat"), IndexHoldsOffered("<new@h>", "index.dat"));
  });
  const bool answered = answer.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  done.set_value();
  store.join();
  ASSERT_TRUE(answered) << "the offer waited for the store's lock";
  EXPECT_EQ(answer.get(), std::make_pair(true, false));
}

// As the service has it: a lookup looks at the files after every write of this process to the
// index (seen at once), else once a second, so another process's writes show within the bound,
// and at once to a holder of the index's lock.
TEST_F(SideFileTest, TheServiceSeesItsOwnWritesAtOnceAndOthersWithinTheBound) {
  IndexOutsideCheck(kOutsideWriteBoundNs);
  struct Restore {
    ~Restore() { IndexOutsideCheck(0); }
  } restore;
  std::mt19937 rng(47);
  Model model;
  auto randomId = [&] { return "id" + std::to_string(rng() % 400) + "@h"; };
  auto expectId = [&](const std::string& id) {
    std::vector<std::string> want;
    for (auto [a, b] = model.equal_range(id); a != b; ++a) want.push_back(a->second);
    std::vector<std::string> walked = Walk(id);
    std::vector<IndexRecord> all;
    IndexFindAll(id, "index.dat", all);
    std::vector<std::string> found;
    for (const auto& r : all) found.push_back(r.group);
    std::sort(want.begin(), want.end());
    std::sort(walked.begin(), walked.end());
    std::sort(found.begin(), found.end());
    EXPECT_EQ(walked, want) << id;
    EXPECT_EQ(found, want) << id;
    EXPECT_EQ(IndexHoldsOffered(id, "index.dat"), !want.empty()) << id;
  };
  // This process's inserts, undos, merges and folds: each seen by the very next lookup.
  for (int step = 0; step < 900; ++step) {
    const unsigned op = rng() % 100;
    std::string touched = randomId();
    if (op < 80) {
      IndexRecord r = Rec(touched, "g" + std::to_string(rng() % 3));
      expectId(touched);  // looked up first, so that the cache is current before the write
      ASSERT_GE(IndexInsert("index.dat", r, -1), 0);
      model.emplace(touched, r.group);
    } else if (op < 92 && !model.empty()) {
      auto it = std::next(model.begin(), static_cast<long>(rng() % model.size()));
      touched = it->first;
      expectId(touched);
      ASSERT_TRUE(IndexRemove(it->first, it->second, "index.dat")) << it->first;
      model.erase(it);
    } else if (op < 96) {
      // A feed run's index merged in.
      std::vector<std::string> fed;
      for (int k = 0; k < 40; ++k) {
        IndexRecord r = Rec(randomId(), "feed");
        IndexInsert("peer.idx", r, -1);
        fed.push_back(r.messageId);
      }
      touched = fed.back();
      expectId(touched);
      ASSERT_TRUE(IndexMerge("peer.idx", "index.dat"));
      for (const std::string& id : fed) model.emplace(id, "feed");
    } else {
      expectId(touched);
      ASSERT_TRUE(IndexFlushPending("index.dat"));
    }
    expectId(touched);
    if (HasFailure()) return;
  }
  ExpectMatches(model);
  // Another process (a rebuild, a tool) inserts, removes and folds.
  auto writeInChild = [&](const std::vector<std::string>& added, const std::string& removed) {
    pid_t child = ::fork();
    if (child == 0) {
      for (const std::string& id : added) {
        IndexRecord r = Rec(id, "outside");
        if (IndexInsert("index.dat", r, -1) < 0) ::_exit(1);
      }
      if (!IndexRemove(removed, model.find(removed)->second, "index.dat")) ::_exit(2);
      if (!IndexFlushPending("index.dat")) ::_exit(3);
      IndexRecord r = Rec(added.front(), "outside2");
      if (IndexInsert("index.dat", r, -1) < 0) ::_exit(4);
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    for (const std::string& id : added) model.emplace(id, "outside");
    model.emplace(added.front(), "outside2");
    model.erase(model.find(removed));
  };
  const std::string first = model.begin()->first;
  expectId(first);
  writeInChild({"out1@h", "out2@h", first}, first);
  {
    // A holder of the lock looks at the files, and then sees its own writes of the same hold.
    IndexFileLock lock(Path("index.dat"));
    expectId("out1@h");
    expectId(first);
    for (const char* group : {"held1", "held2"}) {
      IndexRecord r = Rec("out1@h", group);
      ASSERT_GE(IndexInsert("index.dat", r, -1), 0);
      model.emplace("out1@h", group);
      expectId("out1@h");
    }
  }
  expectId("out1@h");
  // An undo (which takes the merge lock first), and then again lookups and inserts in one hold.
  ASSERT_TRUE(IndexRemove("out1@h", "held1", "index.dat"));
  model.erase(std::find_if(model.begin(), model.end(), [](const auto& e) { return e.second == "held1"; }));
  {
    IndexFileLock lock(Path("index.dat"));
    expectId("out1@h");
    IndexRecord r = Rec("out1@h", "held3");
    ASSERT_GE(IndexInsert("index.dat", r, -1), 0);
    model.emplace("out1@h", "held3");
    expectId("out1@h");
  }
  expectId("out1@h");
  const std::string second = std::prev(model.end())->first;
  expectId(second);
  expectId("out3@h");
  writeInChild({"out3@h", second}, second);
  // Without the lock: seen within the bound (waited for, however slow the machine).
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  std::vector<IndexRecord> found;
  while (std::chrono::steady_clock::now() < deadline) {
    IndexFindAll("out3@h", "index.dat", found);
    if (found.size() == 2) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  expectId("out3@h");
  expectId(second);
  ExpectMatches(model);
}

// As root (a rebuild or a tool), the index's side files, their lock files and the manifest go to
// the owner of the news folder, so the service's user can go on with them.
// Lookups between the appends of one log: every record of the id, in the log's order, also after
// an undo has cut a record out of the log's middle.
TEST_F(SideFileTest, LogLookupsKeepFileOrderAsTheLogGrowsAndShrinks) {
  indexset::SetLogRecords(4096);  // one log holds everything below
  for (int i = 0; i < 200; ++i) {
    IndexRecord filler = Rec("fill" + std::to_string(i) + "@h");
    ASSERT_GE(IndexInsert("index.dat", filler, -1), 0);
  }
  std::vector<std::string> want;
  for (int i = 0; i < 12; ++i) {
    IndexRecord r = Rec(i % 2 ? "<Dup@h>" : "dup@H", "g" + std::to_string(i));
    ASSERT_GE(IndexInsert("index.dat", r, -1), 0);
    want.push_back(r.group);
    IndexRecord other = Rec("other" + std::to_string(i) + "@h");
    ASSERT_GE(IndexInsert("index.dat", other, -1), 0);
    ASSERT_EQ(Walk("dup@h"), want) << "after " << i + 1;
  }
  ASSERT_FALSE(IndexLogFiles("index.dat").empty());
  ASSERT_TRUE(IndexRemove("dup@h", "g5", "index.dat"));
  want.erase(want.begin() + 5);
  EXPECT_EQ(Walk("DUP@h"), want);
  std::vector<IndexRecord> all;
  IndexFindAll("dup@h", "index.dat", all);
  std::vector<std::string> found;
  for (const auto& r : all) found.push_back(r.group);
  EXPECT_EQ(found, want);
  IndexRecord late = Rec("dup@h", "late");
  ASSERT_GE(IndexInsert("index.dat", late, -1), 0);
  want.push_back("late");
  EXPECT_EQ(Walk("dup@h"), want);
}

TEST_F(SideFileTest, SideFilesMadeAsRootBelongToTheFoldersOwner) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give files away";
  const uid_t other = 65534;
  ASSERT_EQ(::chown(news_.c_str(), other, other), 0);
  for (int i = 0; i < 400; ++i) {
    IndexRecord r = Rec("o" + std::to_string(i * 7919 % 400) + "@h");
    ASSERT_GE(IndexInsert("index.dat", r, -1), 0);
  }
  indexset::Maintain(Path("index.dat"));
  const std::vector<DirEntry> files = ListDirectory(news_);
  ASSERT_GT(files.size(), 2u);
  for (const DirEntry& e : files) {
    const std::string& f = e.name;
    struct stat st{};
    ASSERT_EQ(::stat(JoinPath(news_, f).c_str(), &st), 0) << f;
    EXPECT_EQ(st.st_uid, other) << f;
    EXPECT_EQ(st.st_gid, other) << f;
  }
}

// Each record is rewritten O(log n) times: runs double in size, so there are never more of them
// than the doublings from one log to the whole index, and what was written stays near n log n.
TEST_F(SideFileTest, RunsStayFewAndTheFileGrowsByMerges) {
  constexpr int kRecords = 2000;
  for (int i = 0; i < kRecords; ++i) {
    IndexRecord r = Rec("n" + std::to_string(i * 7919 % kRecords) + "@x");
    ASSERT_GE(IndexInsert("index.dat", r, -1), 0);
    const size_t runs = IndexRunFiles("index.dat").size();
    ASSERT_LE(runs, static_cast<size_t>(std::log2(double(kRecords) / 16) + 2)) << i;
    ASSERT_LE(IndexLogFiles("index.dat").size(), 2u) << i;
  }
  EXPECT_GT(*FileSize(Path("index.dat")), uint64_t{kRecords} / 4 * kIndexRecordSize);
  EXPECT_EQ(All("index.dat").size(), size_t{kRecords});
}

// An index written by an older build: a file and its sorted side list ".pend". It is read as it
// is, and the first insert makes the side list the first run.
TEST_F(SideFileTest, OldSideListBecomesTheFirstRun) {
  std::string main, pend;
  for (int i = 0; i < kIndexDirectLimit + 5; ++i) {
    main += std::string(reinterpret_cast<const char*>(EncodeIndexRecord(Rec("m" + std::to_string(1000 + i))).data()),
                        kIndexRecordSize);
  }
  pend = std::string(reinterpret_cast<const char*>(EncodeIndexRecord(Rec("m1003x", "side")).data()), kIndexRecordSize);
  ASSERT_TRUE(WriteFileAtomic(Path("index.dat"), main));
  ASSERT_TRUE(WriteFileAtomic(Path("index.dat.pend"), pend));
  EXPECT_EQ(Walk("m1003x"), std::vector<std::string>{"side"});
  IndexRecord r = Rec("m1003x", "new");
  ASSERT_GE(IndexInsert("index.dat", r, -1), 0);
  EXPECT_FALSE(PathExists(Path("index.dat.pend")));
  auto groups = Walk("m1003x");
  std::sort(groups.begin(), groups.end());
  EXPECT_EQ(groups, (std::vector<std::string>{"new", "side"}));
}

// Merges on their own thread while a writer inserts and readers look up what it inserted: every
// record inserted is found, exactly once, at every moment.
TEST_F(SideFileTest, LookupsDuringBackgroundMergesFindEveryRecordOnce) {
  IndexMaintenanceInBackground(true);
  constexpr int kRecords = 1500;
  auto id = [](int i) { return "b" + std::to_string(i * 7919 % 10007) + "@x"; };
  std::atomic<int> inserted{0};
  std::atomic<bool> failed{false};
  std::thread writer([&] {
    for (int i = 0; i < kRecords; ++i) {
      IndexRecord r = Rec(id(i));
      if (IndexInsert("index.dat", r, -1) < 0) failed = true;
      inserted = i + 1;
    }
  });
  std::vector<std::thread> readers;
  for (int t = 0; t < 3; ++t) {
    readers.emplace_back([&, t] {
      std::mt19937 rng(t);
      while (inserted < kRecords && !failed) {
        const int n = inserted;
        if (n == 0) continue;
        std::vector<IndexRecord> found;
        IndexFindAll(id(static_cast<int>(rng() % n)), "index.dat", found);
        if (found.size() != 1) failed = true;
      }
    });
  }
  writer.join();
  for (auto& r : readers) r.join();
  IndexMaintenanceInBackground(false);
  EXPECT_FALSE(failed);
  EXPECT_EQ(All("index.dat").size(), size_t{kRecords});
  // The thread sealed logs (the writer never does while it runs); whether the runs it made are
  // still runs or already folded into the file depends on where the last merge stopped.
  uint64_t inLogs = 0;
  for (const std::string& log : IndexLogFiles("index.dat")) inLogs += FileSize(log).value_or(0) / kIndexRecordSize;
  EXPECT_LT(inLogs, uint64_t{kRecords - kIndexDirectLimit});
}

// A process killed at any moment (here while it inserts into an index whose logs are sealed and
// merged all the time) leaves an index that holds every insert it had reported done, each once;
// the next writer goes on from there.
TEST_F(SideFileTest, KilledWriterLosesNothingItReported) {
  std::mt19937 rng(5);
  int reported = 0;
  for (int round = 0; round < 4; ++round) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(fds[0]);
      for (int i = reported;; ++i) {
        IndexRecord r = Rec("k" + std::to_string(i * 7919 % 100003) + "@x", "g");
        if (IndexInsert("index.dat", r, -1) < 0) ::_exit(1);
        if (::write(fds[1], &i, sizeof i) != sizeof i) ::_exit(1);
      }
    }
    ::close(fds[1]);
    // Killed once it has reported a number of inserts of its own, at whatever speed it runs.
    const int target = reported + 40 + static_cast<int>(rng() % 80);
    for (int i; reported < target && ::read(fds[0], &i, sizeof i) == sizeof i;) reported = i + 1;
    ASSERT_EQ(reported, target) << "the writer ended before it was killed";
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    for (int i; ::read(fds[0], &i, sizeof i) == sizeof i;) reported = i + 1;
    ::close(fds[0]);
    // The record the child was writing when it died may or may not be there; nothing else.
    for (int i = 0; i < reported; ++i) {
      ASSERT_EQ(Walk("k" + std::to_string(i * 7919 % 100003) + "@x").size(), 1u) << i;
    }
    const std::string inFlight = "k" + std::to_string(reported * 7919 % 100003) + "@x";
    if (Walk(inFlight).size() == 1) ++reported;
    ExpectSorted("index.dat");
    EXPECT_EQ(All("index.dat").size(), size_t(reported)) << round;
  }
  EXPECT_GE(reported, 4 * 40);
}

}  // namespace
}  // namespace bvk
