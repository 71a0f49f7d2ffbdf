// Catalog records from memory: every change of the file, by this process or another, in place or
// by replacement, is what the next lookup sees.
#include "common/catalogcache.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "common/cachebudget.h"
#include "common/pathlock.h"
#include "common/textutil.h"
#include "common/settings.h"
#include "platform/fs.h"
#include "testing/test_root.h"

namespace bvk {
namespace {

class CatalogCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ServiceSettings s = *Settings();
    s.GroupPath = root_.Under("/var/lib/brantovik/groups");
    ReplaceSettings(s);
    ClearCatalogCache();
  }
  static GroupRecord Group(const std::string& name, int32_t high = 0) {
    GroupRecord g;
    g.name = name;
    g.flags = groupflags::kNewsgroup;
    g.high = high;
    return g;
  }
  // The high number the cache gives for the group; -1 when it finds none.
  static int32_t High(const std::string& name) {
    GroupRecord g;
    return CachedCatalogRecord(CatalogPath(name), name, g) ? g.high : -1;
  }
  // Overwrites the group's record in place, as the store does.
  static void WriteInPlace(const GroupRecord& record) {
    UniqueFd fd(::open(CatalogPath(record.name).c_str(), O_RDWR | O_CLOEXEC));
    ASSERT_TRUE(fd.ok());
    const int64_t at = catalogfile::Find(fd.fd, record.name);
    ASSERT_GE(at, 0);
    ASSERT_TRUE(catalogfile::Write(fd.fd, at, EncodeGroupRecord(record).data()));
  }
  // comp.a's record with `high`, written in place by another process.
  static void WriteInChild(int32_t high) {
    pid_t child = ::fork();
    if (child == 0) {
      WriteInPlace(Group("comp.a", high));
      ::_exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }

  testing::TestRoot root_;
};

TEST_F(CatalogCacheTest, MissingEmptyAndAbsent) {
  GroupRecord g;
  bool empty = false;
  EXPECT_FALSE(CachedCatalogRecord(CatalogPath("comp.a"), "comp.a", g, &empty));
  EXPECT_TRUE(empty);
  CatalogStoreGroup(Group("comp.a", 4), false);
  EXPECT_FALSE(CachedCatalogRecord(CatalogPath("comp.b"), "comp.b", g, &empty));
  EXPECT_FALSE(empty);
  ASSERT_TRUE(CachedCatalogRecord(CatalogPath("COMP.A"), "COMP.A", g, &empty));
  EXPECT_EQ(g.name, "comp.a");
  EXPECT_EQ(g.high, 4);
}

// Writes in place follow one another faster than the file-system clock ticks and keep the size:
// each one is still a new state.
TEST_F(CatalogCacheTest, EveryWriteInPlaceIsSeen) {
  CatalogStoreGroup(Group("comp.a"), false);
  CatalogStoreGroup(Group("comp.b"), false);
  for (int32_t high = 1; high <= 200; ++high) {
    WriteInPlace(Group(high % 2 ? "comp.a" : "comp.b", high));
    ASSERT_EQ(High(high % 2 ? "comp.a" : "comp.b"), high);
  }
  CatalogStoreGroup(Group("comp.aa", 7), false);  // an insert moves the later records
  EXPECT_EQ(High("comp.aa"), 7);
  EXPECT_EQ(High("comp.b"), 200);
}

TEST_F(CatalogCacheTest, ReplacedFileAndWritesOfAnotherProcess) {
  CatalogStoreGroup(Group("comp.a", 1), false);
  ASSERT_EQ(High("comp.a"), 1);
  const std::string path = CatalogPath("comp.a");
  const std::vector<uint8_t> replaced = EncodeGroupRecord(Group("comp.a", 2));
  ASSERT_TRUE(WriteFileAtomic(path, std::string(replaced.begin(), replaced.end())));
  EXPECT_EQ(High("comp.a"), 2);
  for (int32_t high = 3; high < 6; ++high) {
    WriteInChild(high);
    EXPECT_EQ(High("comp.a"), high);
  }
}

// As the service has it: the file is looked at after every write of this process, else once a
// second, so another process's write shows within the bound, and at once to a holder of the lock.
TEST_F(CatalogCacheTest, TheServiceSeesItsOwnWritesAtOnceAndOthersWithinTheBound) {
  SetCatalogOutsideCheck(kOutsideWriteBoundNs);
  struct Restore {
    ~Restore() { SetCatalogOutsideCheck(0); }
  } restore;
  CatalogStoreGroup(Group("comp.a", 1), false);
  ASSERT_EQ(High("comp.a"), 1);
  for (int32_t high = 2; high < 50; ++high) {
    if (high % 2) {
      WriteInPlace(Group("comp.a", high));
    } else {
      CatalogStoreGroup(Group("comp.a", high), false);
    }
    ASSERT_EQ(High("comp.a"), high);
  }
  CatalogStoreGroup(Group("comp.b", 7), false);
  EXPECT_EQ(High("comp.b"), 7);
  WriteInChild(100);
  {
    PathLock lock(CatalogPath("comp.a"), PathLock::kShared);
    EXPECT_EQ(High("comp.a"), 100);
  }
  WriteInChild(101);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (High("comp.a") != 101 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(High("comp.a"), 101);
  EXPECT_EQ(High("comp.b"), 7);
}


// A catalog written whole for the tests below: `groups` records named h<c>.g<i>, with texts of
// growing length as real catalogs have them.
void WriteCatalog(int catalog, int groups) {
  std::string content;
  std::vector<std::string> names;
  for (int i = 0; i < groups; ++i) names.push_back("h" + std::to_string(catalog) + ".g" + std::to_string(i));
  std::sort(names.begin(), names.end(), [](const auto& a, const auto& b) { return CompareNoCase(a, b) < 0; });
  for (size_t i = 0; i < names.size(); ++i) {
    GroupRecord g;
    g.name = names[i];
    g.description = std::string(i % 100, 'd');
    g.filterRules = std::string(i % 300, 'r');
    g.flags = groupflags::kNewsgroup;
    auto enc = EncodeGroupRecord(g);
    content.append(enc.begin(), enc.end());
  }
  ASSERT_TRUE(MakeDirectories(Settings()->GroupPath));
  ASSERT_TRUE(WriteFileAtomic(JoinPath(Settings()->GroupPath, "h" + std::to_string(catalog) + ".cat"), content));
}

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// The bytes the cache counts are the heap it takes: within a tenth of what the allocator hands
// out for the entries (the sanitizers' allocators count otherwise).
TEST_F(CatalogCacheTest, TheBytesCountedAreTheHeapTaken) {
  for (int c = 0; c < 4; ++c) WriteCatalog(c, 2000);
  auto lookUpAll = [] {
    for (int c = 0; c < 4; ++c) {
      GroupRecord g;
      const std::string name = "h" + std::to_string(c) + ".g7";
      ASSERT_TRUE(CachedCatalogRecord(CatalogPath(name), name, g));
    }
  };
  SetCatalogCacheBudget(size_t{1} << 30);
  lookUpAll();  // the thread's own tables, grown once
  ClearCatalogCache();
  lookUpAll();
  ClearCatalogCache();
  High("zz.none");  // the thread lets the entries it kept go
  // Blocks in use, those mapped on their own (the large ones) included.
  auto inUse = [] {
    const struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
  };
  const size_t before = inUse();
  lookUpAll();
  const double taken = static_cast<double>(inUse() - before);
  const double counted = static_cast<double>(CatalogCacheStatistics().bytes);
  EXPECT_GT(counted, 4 * 2000 * 944.0);
  EXPECT_NEAR(counted / taken, 1.0, 0.1) << counted << " counted, " << taken << " taken";
  SetCatalogCacheBudget(CacheShare(CacheKind::kCatalogs, CacheMemoryBytes()));
}
#endif

// Past its budget the cache keeps what fits, and every lookup still finds its record.
TEST_F(CatalogCacheTest, ABudgetBelowOneCatalogStillAnswersRight) {
  for (int c = 0; c < 3; ++c) WriteCatalog(c, 300);
  SetCatalogCacheBudget(1);
  for (int round = 0; round < 2; ++round) {
    for (int c = 0; c < 3; ++c) {
      for (int i : {0, 150, 299}) {
        GroupRecord g;
        const std::string name = "h" + std::to_string(c) + ".g" + std::to_string(i);
        ASSERT_TRUE(CachedCatalogRecord(CatalogPath(name), name, g)) << name;
        EXPECT_EQ(ToLowerAscii(g.name), name);
      }
    }
  }
  EXPECT_EQ(CatalogCacheStatistics().catalogs, 1u);
  SetCatalogCacheBudget(CacheShare(CacheKind::kCatalogs, CacheMemoryBytes()));
}
}  // namespace
}  // namespace bvk
