#include "service/store/groupcache.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <random>
#include <thread>

#include "common/pathlock.h"
#include "common/settings.h"
#include "common/textutil.h"
#include "platform/fs.h"
#include "service/reading/listbuilders.h"
#include "service/store/articlerecord.h"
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
    SetGroupCacheBudget(size_t{256} << 20);
    ClearGroupCache();
  }

  // The reference: group.dat's records as the file holds them, read without the cache.
  static std::vector<ArticleRecord> OnDisk(const std::string& group) {
    std::vector<ArticleRecord> out;
    auto bytes = ReadWholeFile(GroupDatPath(group));
    if (!bytes) return out;
    for (size_t at = 0; at + kArticleRecordSize <= bytes->size(); at += kArticleRecordSize) {
      out.push_back(DecodeArticleRecord(reinterpret_cast<const uint8_t*>(bytes->data() + at)));
    }
    return out;
  }

  // Every lookup the reader commands make agrees with a scan of the file.
  static void ExpectAgrees(const std::string& group) {
    SCOPED_TRACE(group);
    std::vector<ArticleRecord> model = OnDisk(group);
    bool exists = PathExists(GroupDatPath(group));
    std::vector<ArticleRecord> cached;
    ASSERT_EQ(ReadArticleRecords(group, cached), exists);
    ASSERT_EQ(cached.size(), model.size());
    for (size_t i = 0; i < model.size(); ++i) ASSERT_TRUE(SameRecord(cached[i], model[i])) << i;
    std::map<int32_t, size_t> firstNumber;
    std::map<std::string, size_t> firstId;
    for (size_t i = 0; i < model.size(); ++i) {
      firstNumber.try_emplace(model[i].number, i);
      firstId.try_emplace(ToLowerAscii(model[i].messageId), i);
    }
    for (int32_t n = -1; n < 70; ++n) {
      ArticleRecord r;
      auto it = firstNumber.find(n);
      ASSERT_EQ(FindArticleRecord(group, n, nullptr, r), it != firstNumber.end()) << n;
      if (it != firstNumber.end()) {
        ASSERT_TRUE(SameRecord(r, model[it->second])) << n;
      }
    }
    for (const auto& [id, at] : firstId) {
      ArticleRecord r;
      std::string upper = id;
      for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      ASSERT_TRUE(FindArticleRecord(group, 0, &upper, r)) << id;
      ASSERT_TRUE(SameRecord(r, model[at])) << id;
    }
    std::string absent = "absent@x";
    ArticleRecord r;
    EXPECT_FALSE(FindArticleRecord(group, 0, &absent, r));
    bool called = WithGroupArticles(group, [&](const GroupArticles& list) {
      int32_t low = 0, high = 0;
      for (size_t i = 0; i < model.size(); ++i) {
        low = i ? std::min(low, model[i].number) : model[i].number;
        high = i ? std::max(high, model[i].number) : model[i].number;
      }
      EXPECT_EQ(list.Low(), low);
      EXPECT_EQ(list.High(), high);
      // By number, file order among equals.
      std::vector<size_t> order(model.size());
      for (size_t i = 0; i < order.size(); ++i) order[i] = i;
      std::stable_sort(order.begin(), order.end(),
                       [&](size_t a, size_t b) { return model[a].number < model[b].number; });
      EXPECT_EQ(list.ByNumber(), order);
    });
    EXPECT_EQ(called, exists);
  }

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

TEST_F(GroupCacheTest, LookupsFollowEveryKindOfWriterAgainstAReferenceScan) {
  const std::vector<std::string> groups = {"comp.cache", "alt.cache"};
  for (const auto& g : groups) ASSERT_TRUE(MakeDirectories(GroupDirectoryPath(g)));
  std::mt19937 random(4711);
  int nextId = 0;
  for (int step = 0; step < 600; ++step) {
    const std::string& g = groups[random() % groups.size()];
    std::vector<ArticleRecord> now = OnDisk(g);
    int32_t number = static_cast<int32_t>(random() % 64);
    std::string id = "id" + std::to_string(nextId++) + (random() % 2 ? "@Host" : "@host");
    switch (random() % 8) {
      case 0:
      case 1:
      case 2:  // the store appends (mostly ascending, sometimes out of order or a duplicate)
        ASSERT_TRUE(AppendArticleRecord(g, Record(number, id, static_cast<int32_t>(random() % 2))));
        // In the file as it is now, also after another process replaced or removed it.
        ASSERT_FALSE(OnDisk(g).empty());
        ASSERT_EQ(OnDisk(g).back().messageId, id);
        break;
      case 3:  // body completion
        if (!now.empty()) MarkArticleComplete(g, now[random() % now.size()].messageId);
        break;
      case 4: {  // expiry or the rebuild utility: a new file with some records left out
        std::string content;
        for (const auto& r : now) {
          if (random() % 3 == 0) continue;
          auto enc = EncodeArticleRecord(r);
          content.append(enc.begin(), enc.end());
        }
        ASSERT_TRUE(AsOtherProcess(g, [&] { return WriteFileAtomic(GroupDatPath(g), content); }));
        break;
      }
      case 5:  // another process changes a record in place, same size, likely the same stamp
        if (!now.empty()) {
          size_t at = random() % now.size();
          ArticleRecord r = now[at];
          r.body = r.body ? 0 : 7;
          if (random() % 2) r.messageId = id;
          OverwriteInPlace(g, at, r);
        }
        break;
      case 6:  // the undo of a failed store
        if (!now.empty()) RemoveArticleRecord(g, now[random() % now.size()].number);
        break;
      case 7:  // later, another process appends a record and changes the first one in place
        if (!now.empty()) {
          std::this_thread::sleep_for(std::chrono::milliseconds(15));
          ASSERT_TRUE(AppendArticleRecord(g, Record(number, id)));
          ASSERT_EQ(OnDisk(g).back().messageId, id);
          ArticleRecord r = now[0];
          r.body = r.body ? 0 : 1;
          OverwriteInPlace(g, 0, r);
        } else if (PathExists(GroupDatPath(g))) {
          ASSERT_TRUE(AsOtherProcess(g, [&] { return ::unlink(GroupDatPath(g).c_str()) == 0; }));
        }
        break;
    }
    ExpectAgrees(g);
    if (HasFatalFailure()) return;
  }
  // Once the files are older than the window of a recent write, a lookup is answered from
  // memory. (Within the loop that may never happen on a loaded machine.)
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  for (int pass = 0; pass < 2; ++pass) {
    for (const auto& g : groups) ExpectAgrees(g);
  }
  GroupCacheStats s = GroupCacheStatistics();
  EXPECT_GT(s.hits, 0u);
  EXPECT_GT(s.appends + s.verifies, 0u);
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
    size_t n = 0;
    WithGroupArticles(g, [&](const GroupArticles& list) { n = list.Count(); });
    return n;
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

// A record rewritten in place with the file's size and time stamp kept is seen through what this
// process's writers tell the cache, also when the entry that the lookups kept was evicted and
// another took its place meanwhile.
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
    GroupArticlesChangedInPlace("b.one");
    ExpectAgrees("b.one");
  }
}

}  // namespace
}  // namespace bvk
