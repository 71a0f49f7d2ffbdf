#include "service/store/groupcache.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <random>
#include <thread>

#include "common/cachebudget.h"
#include "common/msgindex.h"
#include "common/pathlock.h"
#include "common/settings.h"
#include "common/textutil.h"
#include "platform/fs.h"
#include "service/reading/listbuilders.h"
#include "service/store/articlerecord.h"
#include "service/store/tests/news_root.h"
#include "testing/child_process.h"
#include "testing/test_root.h"

namespace bvk {
namespace {

bool SameRecord(const ArticleRecord& a, const ArticleRecord& b) {
  return a.number == b.number && a.messageId == b.messageId && a.fileName == b.fileName &&
         a.body == b.body && a.date == b.date && a.time == b.time;
}

class GroupCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ServiceSettings s = *Settings();
    s.NewsPath = root_.Under("/var/lib/brantovik/news");
    s.ConfigPath = root_.Under("/etc/brantovik");
    ReplaceSettings(s);
    ClearGroupCache();
  }
  void TearDown() override {
    SetGroupCacheBudget(CacheShare(CacheKind::kGroupLists, CacheMemoryBytes()));
    ClearGroupCache();
  }

  // Every lookup the reader commands make agrees with the model: the records in number order,
  // and the message-ids the index files under their numbers.
  void ExpectAgrees(const std::string& group, const std::vector<ArticleRecord>& model) {
    SCOPED_TRACE(group);
    ASSERT_TRUE(std::is_sorted(model.begin(), model.end(),
                               [](const auto& a, const auto& b) { return a.number < b.number; }));
    std::vector<ArticleRecord> onDisk = GroupDatOnDisk(group);
    ASSERT_EQ(onDisk.size(), model.size());
    for (size_t i = 0; i < model.size(); ++i) ASSERT_TRUE(SameRecord(onDisk[i], model[i])) << i;
    const bool exists = PathExists(GroupDatPath(group));
    GroupList list = OpenGroupList(group);
    ASSERT_EQ(list.Exists(), exists);
    ASSERT_EQ(list.Count(), static_cast<int64_t>(model.size()));
    ASSERT_EQ(list.Low(), model.empty() ? 0 : model.front().number);
    ASSERT_EQ(list.High(), model.empty() ? 0 : model.back().number);
    std::vector<ArticleRecord> read;
    ASSERT_EQ(ReadArticleRecords(group, read), exists);
    ASSERT_EQ(read.size(), model.size());
    const int32_t top = model.empty() ? 3 : model.back().number + 2;
    for (int32_t n = -1; n <= top; ++n) {
      auto first = std::find_if(model.begin(), model.end(), [&](const auto& r) { return r.number == n; });
      ArticleRecord r;
      ASSERT_EQ(FindArticleRecord(group, n, nullptr, r), first != model.end()) << n;
      if (first != model.end()) { ASSERT_TRUE(SameRecord(r, *first)) << n; }
      // NEXT and LAST from n.
      auto above = std::find_if(model.begin(), model.end(), [&](const auto& m) { return m.number > n; });
      auto after = list.After(n);
      ASSERT_EQ(after.has_value(), above != model.end()) << n;
      if (after) { ASSERT_TRUE(SameRecord(*after, *above)) << n; }
      auto below = std::find_if(model.rbegin(), model.rend(), [&](const auto& m) { return m.number < n; });
      auto before = list.Before(n);
      ASSERT_EQ(before.has_value(), below != model.rend()) << n;
      if (before) { ASSERT_EQ(before->number, below->number) << n; }
    }
    for (int32_t from = -1; from <= top; from += 5) {
      std::vector<int32_t> want, got;
      for (const auto& m : model) {
        if (m.number >= from && m.number <= from + 7) want.push_back(m.number);
      }
      ASSERT_TRUE(list.ForRange(from, from + 7, [&](const ArticleRecord& r) {
        got.push_back(r.number);
        return true;
      }));
      ASSERT_EQ(got, want) << from;
    }
    // By id: found where the record of the number the index names still carries the id.
    for (const auto& [id, number] : indexed_[group]) {
      auto first = std::find_if(model.begin(), model.end(), [&](const auto& m) { return m.number == number; });
      const bool expected = first != model.end() && ToLowerAscii(first->messageId) == id;
      std::string upper = id;
      for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      ArticleRecord r;
      ASSERT_EQ(FindArticleRecord(group, 0, &upper, r), expected) << id;
      if (expected) { ASSERT_TRUE(SameRecord(r, *first)) << id; }
    }
  }

  void ExpectAgrees(const std::string& group) { ExpectAgrees(group, GroupDatOnDisk(group)); }

  // Files the article under its number in the message-id index, as the store does.
  void Index(const std::string& group, const ArticleRecord& r) {
    IndexRecord entry{r.messageId, group, "", r.fileName};
    ASSERT_GE(IndexInsert("index.dat", entry, -1), 0);
    indexed_[group].emplace(ToLowerAscii(r.messageId), r.number);
  }

  std::map<std::string, std::map<std::string, int32_t>> indexed_;
  testing::TestRoot root_;
};

ArticleRecord Record(int32_t number, std::string id, int32_t body = 1) {
  ArticleRecord r;
  r.number = number;
  r.messageId = std::move(id);
  r.fileName = ArticleFileName(number);
  r.body = body;
  r.date = 0x5000;
  r.time = static_cast<uint16_t>(number);
  return r;
}

// Runs `write` in another process that holds the group's list lock, as the rebuild utility or
// another tool does: the cache of this process is not told. True when the write succeeded.
bool AsOtherProcess(const std::string& group, const std::function<bool()>& write) {
  return testing::InChildProcess([&] {
    PathLock lock(GroupDatPath(group));
    return write();
  });
}

// Writes the record over slot `at` as a process that does not tell the cache would.
void OverwriteInPlace(const std::string& group, size_t at, const ArticleRecord& r) {
  ASSERT_TRUE(AsOtherProcess(group, [&] {
    UniqueFd fd(::open(GroupDatPath(group).c_str(), O_WRONLY | O_CLOEXEC));
    auto enc = EncodeArticleRecord(r);
    return fd.ok() && WriteAllAt(fd.fd, enc.data(), enc.size(), static_cast<int64_t>(at * kArticleRecordSize));
  }));
}

// The model: the records in number order. Every writer keeps that order, and every lookup agrees
// with the model after every step.
TEST_F(GroupCacheTest, LookupsFollowEveryKindOfWriterAgainstAModel) {
  const std::vector<std::string> groups = {"comp.cache", "alt.cache"};
  std::map<std::string, std::vector<ArticleRecord>> models;
  for (const auto& g : groups) ASSERT_TRUE(MakeDirectories(GroupDirectoryPath(g)));
  std::mt19937 random(4711);
  int nextId = 0;
  auto byNumber = [](const ArticleRecord& a, const ArticleRecord& b) { return a.number < b.number; };
  for (int step = 0; step < 500; ++step) {
    const std::string& g = groups[random() % groups.size()];
    std::vector<ArticleRecord>& model = models[g];
    const int32_t last = model.empty() ? 0 : model.back().number;
    std::string id = "id" + std::to_string(nextId++) + (random() % 2 ? "@Host" : "@host");
    const unsigned op = random() % 9;
    SCOPED_TRACE("step " + std::to_string(step) + ", writer " + std::to_string(op));
    switch (op) {
      case 0:
      case 1:
      case 2: {  // the store appends the next number (expiry may have left gaps)
        ArticleRecord r = Record(last + 1 + static_cast<int32_t>(random() % 3), id,
                                 static_cast<int32_t>(random() % 2));
        ASSERT_TRUE(AppendArticleRecord(g, r));
        model.push_back(r);
        Index(g, r);
        break;
      }
      case 3: {  // a number below the last one (not the service's stores): put in its place
        ArticleRecord r = Record(static_cast<int32_t>(random() % (last + 2)), id);
        ASSERT_TRUE(AppendArticleRecord(g, r));
        model.insert(std::upper_bound(model.begin(), model.end(), r, byNumber), r);
        break;
      }
      case 4:  // body completion, by the id
        if (!model.empty()) {
          const std::string target = model[random() % model.size()].messageId;
          // The record the index names, when it still carries the id; else the first with it.
          auto first = model.end();
          auto filed = indexed_[g].find(ToLowerAscii(target));
          if (filed != indexed_[g].end()) {
            first = std::find_if(model.begin(), model.end(), [&](const auto& m) { return m.number == filed->second; });
            if (first != model.end() && !EqualsNoCase(first->messageId, target)) first = model.end();
          }
          if (first == model.end()) {
            first = std::find_if(model.begin(), model.end(), [&](const auto& m) { return EqualsNoCase(m.messageId, target); });
          }
          ASSERT_TRUE(MarkArticleComplete(g, target));
          first->body = 1;
        }
        break;
      case 5: {  // expiry or the rebuild utility: a new file with some records left out
        std::vector<ArticleRecord> kept;
        std::string content;
        for (const auto& r : model) {
          if (random() % 3 == 0) continue;
          kept.push_back(r);
          auto enc = EncodeArticleRecord(r);
          content.append(enc.begin(), enc.end());
        }
        if (kept.empty()) {
          ASSERT_TRUE(AsOtherProcess(g, [&] { ::unlink(GroupDatPath(g).c_str()); return true; }));
        } else {
          ASSERT_TRUE(AsOtherProcess(g, [&] { return WriteFileAtomic(GroupDatPath(g), content); }));
        }
        model = kept;
        break;
      }
      case 6:  // another process changes a record in place, same size, likely the same stamp
        if (!model.empty()) {
          size_t at = random() % model.size();
          model[at].body = model[at].body ? 0 : 7;
          if (random() % 2) model[at].messageId = id;
          OverwriteInPlace(g, at, model[at]);
        }
        break;
      case 7:  // the undo of a failed store: mostly the last record, at times another
        if (!model.empty()) {
          size_t at = random() % 2 ? model.size() - 1 : random() % model.size();
          const int32_t number = model[at].number;
          ASSERT_TRUE(RemoveArticleRecord(g, number));
          model.erase(std::find_if(model.begin(), model.end(), [&](const auto& m) { return m.number == number; }));
        }
        break;
      case 8:  // a store killed half-way through its append leaves a torn record
        if (!model.empty()) {
          auto enc = EncodeArticleRecord(Record(last + 1, id));
          std::string half(enc.begin(), enc.begin() + 1 + static_cast<long>(random() % 170));
          // Where the store writes its record: after the whole ones.
          const int64_t at = static_cast<int64_t>(model.size() * kArticleRecordSize);
          ASSERT_TRUE(AsOtherProcess(g, [&] {
            UniqueFd fd(::open(GroupDatPath(g).c_str(), O_WRONLY | O_CLOEXEC));
            return fd.ok() && WriteAllAt(fd.fd, half.data(), half.size(), at);
          }));
        }
        break;
    }
    ExpectAgrees(g, model);
    if (HasFatalFailure()) return;
  }
  GroupCacheStats s = GroupCacheStatistics();
  EXPECT_GT(s.looks, 0u);
  EXPECT_LE(s.groups, groups.size());
}

// As the service has it: the file is looked at after every write of this process, else once a
// second, so another process's write shows within the bound, and at once to a holder of the lock.
TEST_F(GroupCacheTest, TheServiceSeesItsOwnWritesAtOnceAndOthersWithinTheBound) {
  SetGroupCacheOutsideCheck(kOutsideWriteBoundNs);
  struct Restore {
    ~Restore() { SetGroupCacheOutsideCheck(0); }
  } restore;
  const std::string g = "comp.bound";
  ASSERT_TRUE(MakeDirectories(GroupDirectoryPath(g)));
  ASSERT_TRUE(AppendArticleRecord(g, Record(1, "one@x")));
  ExpectAgrees(g);
  ASSERT_TRUE(AppendArticleRecord(g, Record(2, "two@x")));
  ExpectAgrees(g);
  ASSERT_TRUE(RemoveArticleRecord(g, 1));
  ExpectAgrees(g);
  MarkArticleComplete(g, "two@x");
  ExpectAgrees(g);
  auto count = [&] {
    return static_cast<size_t>(OpenGroupList(g).Count());
  };
  auto appendInChild = [&](int32_t number) {
    pid_t child = ::fork();
    if (child == 0) ::_exit(AppendArticleRecord(g, Record(number, "c" + std::to_string(number) + "@x")) ? 0 : 1);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  };
  appendInChild(3);
  {
    PathLock lock(GroupDatPath(g), PathLock::kShared);
    EXPECT_EQ(count(), 2u);
  }
  appendInChild(4);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (count() != 3u && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(count(), 3u);
  ExpectAgrees(g);
}

TEST_F(GroupCacheTest, ATornLastRecordIsNotARecordUntilComplete) {
  const std::string g = "comp.torn";
  ASSERT_TRUE(MakeDirectories(GroupDirectoryPath(g)));
  ASSERT_TRUE(AppendArticleRecord(g, Record(1, "a@x")));
  auto enc = EncodeArticleRecord(Record(2, "b@x"));
  std::string half(enc.begin(), enc.begin() + 100);
  {
    UniqueFd fd(::open(GroupDatPath(g).c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
    ASSERT_TRUE(WriteAll(fd.fd, half));
  }
  ExpectAgrees(g);
  {
    UniqueFd fd(::open(GroupDatPath(g).c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
    ASSERT_TRUE(WriteAll(fd.fd, std::string(enc.begin() + 100, enc.end())));
  }
  ExpectAgrees(g);
  ArticleRecord r;
  EXPECT_TRUE(FindArticleRecord(g, 2, nullptr, r));
}

TEST_F(GroupCacheTest, ABudgetSmallerThanOneGroupStillAnswersRight) {
  SetGroupCacheBudget(1);
  for (const std::string g : {"a.one", "a.two", "a.three"}) {
    ASSERT_TRUE(MakeDirectories(GroupDirectoryPath(g)));
    for (int n = 1; n <= 20; ++n) ASSERT_TRUE(AppendArticleRecord(g, Record(n, g + std::to_string(n))));
  }
  for (const std::string g : {"a.one", "a.two", "a.three", "a.one"}) ExpectAgrees(g);
  EXPECT_EQ(GroupCacheStatistics().groups, 1u);
}

// A record rewritten in place by another process with the file's size and time stamp kept is seen
// (records are read where a lookup needs them), also when the entry that the lookups kept was
// evicted and another took its place meanwhile.
TEST_F(GroupCacheTest, ChangesInPlaceThatKeepTheStampAreSeenAcrossEvictions) {
  const timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
  auto setOldStamp = [&](const std::string& g) {
    ASSERT_EQ(::utimensat(AT_FDCWD, GroupDatPath(g).c_str(), old, 0), 0);
  };
  for (const std::string g : {"b.one", "b.two"}) {
    ASSERT_TRUE(MakeDirectories(GroupDirectoryPath(g)));
    for (int n = 1; n <= 5; ++n) ASSERT_TRUE(AppendArticleRecord(g, Record(n, g + std::to_string(n))));
    setOldStamp(g);
  }
  struct Case { size_t budget; const char* between; } cases[] = {
      {size_t{256} << 20, nullptr},  // the entry kept is the one told
      {1, "b.two"},                  // evicted by the other group, then told: a new entry
  };
  int round = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.budget);
    SetGroupCacheBudget(c.budget);
    ExpectAgrees("b.one");
    if (c.between) ExpectAgrees(c.between);
    OverwriteInPlace("b.one", 2, Record(3, "changed" + std::to_string(++round) + "@x"));
    setOldStamp("b.one");
    ExpectAgrees("b.one");
  }
}

// Stores (some out of order), body completions, expiry's rewrites and undos into one group while
// readers look numbers up, step and walk ranges: no reader sees a torn or foreign record, the
// figures of a list agree with its records, and every loop ends.
TEST_F(GroupCacheTest, ReadersBesideEveryWriterSeeOnlyWholeRecordsInOrder) {
  const std::string g = "comp.busy";
  ASSERT_TRUE(MakeDirectories(GroupDirectoryPath(g)));
  constexpr int kWriters = 3, kPerWriter = 300, kReaders = 4;
  std::atomic<int32_t> next{1};
  std::atomic<int> writersLeft{kWriters + 1};
  std::atomic<int64_t> lookups{0};
  std::vector<std::thread> threads;
  for (int w = 0; w < kWriters; ++w) {
    threads.emplace_back([&] {
      for (int i = 0; i < kPerWriter; ++i) {
        const int32_t n = next.fetch_add(1);
        EXPECT_TRUE(AppendArticleRecord(g, Record(n, "m" + std::to_string(n) + "@x", 0)));
        if (i % 7 == 0) MarkArticleComplete(g, "m" + std::to_string(n / 2 + 1) + "@x");
        if (i % 50 == 0) RemoveArticleRecord(g, n);
      }
      --writersLeft;
    });
  }
  threads.emplace_back([&] {  // expiry: the oldest tenth goes, by a new file
    for (int round = 0; round < 20; ++round) {
      PathLock lock(GroupDatPath(g));
      std::vector<ArticleRecord> now = GroupDatOnDisk(g);
      std::string content;
      for (size_t i = now.size() / 10; i < now.size(); ++i) {
        auto enc = EncodeArticleRecord(now[i]);
        content.append(enc.begin(), enc.end());
      }
      if (!content.empty()) { EXPECT_TRUE(WriteFileAtomic(GroupDatPath(g), content)); }
    }
    --writersLeft;
  });
  auto whole = [&](const ArticleRecord& r) {
    return r.messageId == "m" + std::to_string(r.number) + "@x" && r.fileName == ArticleFileName(r.number) &&
           (r.body == 0 || r.body == 1);
  };
  for (int t = 0; t < kReaders; ++t) {
    threads.emplace_back([&, t] {
      std::mt19937 random(static_cast<unsigned>(t));
      // At least one round after the writers are done.
      for (bool last = false; !last;) {
        last = writersLeft.load() == 0;
        GroupList list = OpenGroupList(g);
        if (!list.Exists() || list.Count() == 0) continue;
        EXPECT_LE(list.Low(), list.High());
        ArticleRecord first, end;
        EXPECT_TRUE(list.At(0, first));
        EXPECT_EQ(first.number, list.Low());
        // A record taken back by a cut is gone from behind the view, or has the next store's in its
        // place: whole, but not always above the one cut, as a store that drew its number before
        // it may append after the cut (the walks below hold the order).
        if (list.At(list.Count() - 1, end)) { EXPECT_TRUE(whole(end)) << end.number; }
        const int32_t n = list.Low() + static_cast<int32_t>(random() % (list.High() - list.Low() + 1));
        if (auto r = list.Find(n)) { EXPECT_TRUE(whole(*r)) << n; }
        if (auto r = list.After(n)) { EXPECT_TRUE(whole(*r) && r->number > n) << n; }
        if (auto r = list.Before(n)) { EXPECT_TRUE(whole(*r) && r->number < n) << n; }
        int32_t previous = INT32_MIN;
        list.ForRange(n, n + 40, [&](const ArticleRecord& r) {
          EXPECT_TRUE(whole(r) && r.number > previous) << r.number << " after " << previous;
          previous = r.number;
          return true;
        });
        ++lookups;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_GT(lookups.load(), 0);
  std::vector<ArticleRecord> final = GroupDatOnDisk(g);
  EXPECT_TRUE(std::adjacent_find(final.begin(), final.end(), [](const auto& a, const auto& b) {
                return a.number >= b.number;
              }) == final.end());
  ExpectAgrees(g);
}

// A store holds the list's lock while it writes: readers go on meanwhile, with the list as of the
// last whole append.
TEST_F(GroupCacheTest, ReadersDoNotWaitForAWriterThatHoldsTheList) {
  const std::string g = "comp.held";
  ASSERT_TRUE(MakeDirectories(GroupDirectoryPath(g)));
  for (int n = 1; n <= 10; ++n) ASSERT_TRUE(AppendArticleRecord(g, Record(n, "m" + std::to_string(n) + "@x")));
  PathLock writer(GroupDatPath(g));
  std::string group = g;
  auto reader = std::async(std::launch::async, [group] {
    GroupList list = OpenGroupList(group);
    ArticleRecord r;
    return list.Count() == 10 && list.High() == 10 && FindArticleRecord(group, 7, nullptr, r) &&
           r.number == 7;
  });
  // Were the reader to wait for the lock, it would never end while the lock is held here.
  ASSERT_EQ(reader.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_TRUE(reader.get());
}

}  // namespace
}  // namespace bvk
