#pragma once
// The order of the locks of the service and the library. Every lock has a rank; a thread takes
// locks in ascending rank only (a lock of a rank at most that of one it holds is an inversion),
// so no two threads can each wait for a lock the other holds. A file lock (PathLock) is never
// waited for while a mutex is held: the mutexes rank after every file lock.
//
// Same-rank locks are forbidden unless the rank says it nests; a nesting rank follows its own
// order rule, named at the rank.
//
// In the Debug and sanitizer builds (BVK_LOCK_ORDER_CHECK on lockrank.cpp) each thread records
// the locks it holds and aborts, naming both locks, at the first one taken out of order: an
// inversion fails the test that reaches it even when no timing makes it hang. Elsewhere the
// notes cost one call that does nothing.
#include <mutex>
#include <shared_mutex>

namespace bvk {

enum class LockRank : int {
  kDatabase,            // database.lck: the service's shared hold for its life, a tool's exclusive
                        // (never waited for); nests
  kEngineConnections,   // the engine's table of connections
  kEngineListener,      // the engine's listening socket
  kFeedTable,           // the feed table's records in memory
  kListTurnWait,        // a store waiting to list its number after the lower ones (no lock is
                        // held then that a store between its reservation and its listing needs)
  kDialEntry,           // PathLock of one dial-up entry, before the semaphore file it guards
  kDataFile,            // PathLock of a record file: users.dat, feeds.dat, stamp.dat, dial entries
  kCatalogFile,         // PathLock of a group catalog (a thread holds one catalog at a time)
  kGroupListFile,       // PathLock of a group's group.dat (one at a time)
  kIndexMergeFile,      // PathLock that keeps an index set's merge to one process
  kIndexFile,           // PathLock of index.dat and its variants; nests, taken in path order
  kIndexWorkFile,       // PathLock of the work file a rewrite of an index goes through
  kCacheBudgets,        // the caches' shares of CacheMemory (common/cachebudget), before their tables
  kIndexCache,          // an index set's lookup cache
  kIndexTable,          // the table of index caches
  kCatalogCacheEntry,   // a catalog's records in memory; after its PathLock
  kCatalogCacheTable,   // the table of catalog cache entries
  kGroupCacheEntry,     // a group's article list in memory
  kGroupCacheTable,     // the table of group cache entries (its budget)
  kListTurns,           // the numbers given and not yet listed, per group
  kStoreClaims,         // the message-ids being stored right now
  kRunIndexClaims,      // the feed index files of runs going on
  kKeptFiles,           // a table of data files kept open for their writers (common/keptfile)
  kPushMarker,          // the push feeds' marker the feed engine installs
  kLogWrite,            // the writing of a batch of the event log (common/combiningwriter,
                        // common/linegatherer)
  kEventLog,            // the event log's data source connection
  kLogQueue,            // the event log's writer asleep or hurried (common/writerthread)
  kLogBuffer,           // one processor's log buffer (common/linegatherer)
  kLogTargets,          // the event log's day files by name
  kCount
};

const char* LockRankName(LockRank rank);
// Whether this build checks the order (the Debug and sanitizer builds).
bool LockOrderChecked();

// The thread takes (`tryOnly`: took without waiting, which cannot deadlock and is not checked)
// and gives up the lock at `lock` of that rank. `orderKey` (the file's path, alive while the lock
// is held) orders the locks of a nesting rank: each one after those held, in byte order.
void NoteLockTaken(LockRank rank, const void* lock, bool tryOnly = false,
                   const char* orderKey = nullptr);
void NoteLockReleased(LockRank rank, const void* lock);

// std::mutex and std::shared_mutex with a rank; usable with the standard guards.
template <typename Mutex>
class RankedLockable {
 public:
  explicit RankedLockable(LockRank rank) : rank_(rank) {}
  void lock() {
    NoteLockTaken(rank_, this);
    mutex_.lock();
  }
  bool try_lock() {
    if (!mutex_.try_lock()) return false;
    NoteLockTaken(rank_, this, true);
    return true;
  }
  void unlock() {
    NoteLockReleased(rank_, this);
    mutex_.unlock();
  }

 protected:
  Mutex mutex_;
  LockRank rank_;
};

class RankedMutex : public RankedLockable<std::mutex> {
 public:
  using RankedLockable::RankedLockable;
};

class RankedSharedMutex : public RankedLockable<std::shared_mutex> {
 public:
  using RankedLockable::RankedLockable;
  void lock_shared() {
    NoteLockTaken(rank_, this);
    mutex_.lock_shared();
  }
  bool try_lock_shared() {
    if (!mutex_.try_lock_shared()) return false;
    NoteLockTaken(rank_, this, true);
    return true;
  }
  void unlock_shared() {
    NoteLockReleased(rank_, this);
    mutex_.unlock_shared();
  }
};

}  // namespace bvk
