#include "common/lockrank.h"

#include <cstdio>
#include <cstdlib>

namespace bvk {

namespace {

constexpr const char* kNames[] = {
    "database lock",        "engine connections",  "engine listener",    "feed table",
    "list turn wait",       "record file lock",    "catalog file lock",  "group list file lock",
    "index merge lock",     "index file lock",     "index cache",        "index cache table",
    "catalog cache entry",  "catalog cache table", "group cache entry",  "group cache table",
    "list turns",           "store claims",        "event log",
};
static_assert(sizeof kNames / sizeof kNames[0] == static_cast<size_t>(LockRank::kCount));

#ifdef BVK_LOCK_ORDER_CHECK

bool Nests(LockRank rank) { return rank == LockRank::kIndexFile; }

struct HeldLock {
  LockRank rank;
  const void* lock;
};

// What the thread holds, in the order taken. Few at a time: a fixed array, no allocation.
struct HeldLocks {
  static constexpr int kMax = 32;
  HeldLock held[kMax];
  int count = 0;
};
thread_local HeldLocks heldLocks;

[[noreturn]] void Inversion(LockRank taken, LockRank held) {
  std::fprintf(stderr, "lock order violated: taking %s (rank %d) while holding %s (rank %d)\n",
               LockRankName(taken), static_cast<int>(taken), LockRankName(held),
               static_cast<int>(held));
  std::fflush(stderr);
  std::abort();
}

#endif

}  // namespace

const char* LockRankName(LockRank rank) {
  const auto i = static_cast<size_t>(rank);
  return i < static_cast<size_t>(LockRank::kCount) ? kNames[i] : "unknown lock";
}

#ifdef BVK_LOCK_ORDER_CHECK

bool LockOrderChecked() { return true; }

void NoteLockTaken(LockRank rank, const void* lock, bool tryOnly) {
  HeldLocks& h = heldLocks;
  if (!tryOnly) {
    for (int i = 0; i < h.count; ++i) {
      const LockRank held = h.held[i].rank;
      if (held > rank || (held == rank && !Nests(rank))) Inversion(rank, held);
    }
  }
  if (h.count == HeldLocks::kMax) {
    std::fprintf(stderr, "lock order check: more than %d locks held\n", HeldLocks::kMax);
    std::abort();
  }
  h.held[h.count++] = {rank, lock};
}

void NoteLockReleased(LockRank rank, const void* lock) {
  HeldLocks& h = heldLocks;
  // Usually the last one taken; a guard given up early may release another.
  for (int i = h.count - 1; i >= 0; --i) {
    if (h.held[i].rank == rank && h.held[i].lock == lock) {
      for (int k = i; k + 1 < h.count; ++k) h.held[k] = h.held[k + 1];
      --h.count;
      return;
    }
  }
}

#else

bool LockOrderChecked() { return false; }
void NoteLockTaken(LockRank, const void*, bool) {}
void NoteLockReleased(LockRank, const void*) {}

#endif

}  // namespace bvk
