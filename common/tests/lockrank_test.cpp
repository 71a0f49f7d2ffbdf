// The lock order check: locks taken in ascending rank pass, an inversion aborts naming both locks.
#include "common/lockrank.h"

#include <gtest/gtest.h>

#include <mutex>
#include <shared_mutex>
#include <string>

#include "common/pathlock.h"
#include "platform/fs.h"
#include "testing/test_root.h"

namespace bvk {
namespace {

// Passes only if catalog cache entry, catalog cache table and group cache entry count as ascending
// ranks, the order these blocks take them in.
TEST(LockRank, AscendingRanksAndReleasedLocksPass) {
  RankedSharedMutex catalogEntry(LockRank::kCatalogCacheEntry);
  RankedMutex table(LockRank::kCatalogCacheTable);
  RankedSharedMutex groupEntry(LockRank::kGroupCacheEntry);
  {
    std::lock_guard a(catalogEntry);
    std::lock_guard b(table);
    std::lock_guard c(groupEntry);
  }
  {
    std::unique_lock b(groupEntry);
    b.unlock();  // given up early: a lower rank may follow
    // With groupEntry already released nothing is held here, so the lower ranks taken now are no
    // inversion.
    std::shared_lock a(catalogEntry);
    std::lock_guard c(table);
  }
  SUCCEED();
}

TEST(LockRank, EveryRankHasAName) {
  for (int r = 0; r < static_cast<int>(LockRank::kCount); ++r) {
    EXPECT_STRNE(LockRankName(static_cast<LockRank>(r)), "unknown lock") << r;
  }
}

using LockRankDeathTest = ::testing::Test;

TEST_F(LockRankDeathTest, AnInversionAbortsNamingBothLocks) {
  // With the check off nothing aborts, so every EXPECT_DEATH below would fail; the test is skipped
  // instead.
  if (!LockOrderChecked()) GTEST_SKIP() << "the lock order is checked in debug builds";
  // The threadsafe style makes gtest run each death case in a freshly started copy of the test
  // binary rather than a plain fork.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    const char* name;
    void (*take)();
    const char* message;
  } cases[] = {
      {"a mutex under a higher one",
       [] {
         RankedMutex entry(LockRank::kCatalogCacheEntry), table(LockRank::kCatalogCacheTable);
         // The table ranks above the entry, so taking the entry next must abort.
         std::lock_guard a(table);
         std::lock_guard b(entry);
       },
       "taking catalog cache entry .* while holding catalog cache table"},
      {"a file lock under a cache's mutex",
       [] {
         testing::TestRoot root;
         RankedSharedMutex entry(LockRank::kCatalogCacheEntry);
         std::unique_lock a(entry);
         // A PathLock on a catalog path counts as a catalog file lock, which the expected message
         // puts below a held cache entry.
         PathLock lock(JoinPath(root.Path(), "group/comp.cat"), PathLock::kShared);
       },
       "taking catalog file lock .* while holding catalog cache entry"},
      {"two catalogs at once",
       [] {
         testing::TestRoot root;
         PathLock first(JoinPath(root.Path(), "group/alt.cat"));
         PathLock second(JoinPath(root.Path(), "group/comp.cat"));
       },
       "taking catalog file lock .* while holding catalog file lock"},
      {"index files out of path order",
       [] {
         testing::TestRoot root;
         IndexFileLock later(JoinPath(root.Path(), "news/index.dat"));
         // Index file locks must follow path order; "delidx.001" sorts before "index.dat", so
         // taking it second is the inversion.
         IndexFileLock earlier(JoinPath(root.Path(), "news/delidx.001"));
       },
       "taking index file lock .*delidx.001 while holding index file lock .*index.dat"},
      {"a catalog under a group's list",
       [] {
         testing::TestRoot root;
         PathLock list(JoinPath(root.Path(), "news/comp/a/group.dat"));
         PathLock catalog(JoinPath(root.Path(), "group/comp.cat"));
       },
       "taking catalog file lock .* while holding group list file lock"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The message is a regular expression; ".*" covers what the abort prints between the names,
    // such as the paths.
    EXPECT_DEATH(c.take(), c.message);
  }
}

TEST(LockRank, IndexFilesNestAndAPathTakenAgainIsNoNewLock) {
  testing::TestRoot root;
  {
    PathLock catalog(JoinPath(root.Path(), "group/comp.cat"));
    // The same path taken again while held nests instead of locking, so the equal rank is no
    // inversion.
    PathLock again(JoinPath(root.Path(), "group/comp.cat"), PathLock::kShared);  // nested: no lock
    IndexFileLock first(JoinPath(root.Path(), "news/a.dat"));
    IndexFileLock second(JoinPath(root.Path(), "news/b.dat"));  // in path order
  }
  SUCCEED();
}

}  // namespace
}  // namespace bvk
