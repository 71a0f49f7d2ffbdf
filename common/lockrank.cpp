/*
 * Names each lock rank for messages. In builds with BVK_LOCK_ORDER_CHECK, it also keeps a
 * per-thread list of held locks in the order they were taken. NoteLockTaken checks a lock about to
 * be taken against every held one and aborts, with both names and a backtrace, at the first
 * inversion; NoteLockReleased removes the matching entry. In other builds both notes do nothing
 * and LockOrderChecked returns false.
 */
#include "common/lockrank.h"

#include <execinfo.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace bvk {

namespace {

// One name per LockRank value, in the enum's order; LockRankName indexes this table by the rank's
// number.
constexpr const char* kNames[] = {
    "database lock",        "engine connections",  "engine listener",    "feed table",
    "list turn wait",       "dial entry lock",     "record file lock",   "catalog file lock",
    "group list file lock",
    "index merge lock",     "index file lock",     "index work file lock", "cache budgets",
    "index cache",
    "index cache table",
    "catalog cache entry",  "catalog cache table", "group cache entry",  "group cache table",
    "list turns",           "store claims",        "run index claims",   "kept files",
    "push marker",
    "log write",            "event log",           "log queue",          "log buffer",
    "log targets",
};
// Adding a rank without adding its name here fails to compile.
static_assert(sizeof kNames / sizeof kNames[0] == static_cast<size_t>(LockRank::kCount));

#ifdef BVK_LOCK_ORDER_CHECK

// A second shared hold of the database lock never waits (its exclusive holders never wait either).
bool Nests(LockRank rank) { return rank == LockRank::kIndexFile || rank == LockRank::kDatabase; }

struct HeldLock {
  LockRank rank;
  const void* lock;
  const char* orderKey;
};

// What the thread holds, in the order taken. Few at a time: a fixed array, no allocation.
struct HeldLocks {
  static constexpr int kMax = 32;
  HeldLock held[kMax];
  int count = 0;
};
thread_local HeldLocks heldLocks;

// Prints both rank numbers beside their names and paths, flushes stderr so the message comes
// before the backtrace, and aborts.
[[noreturn]] void Inversion(LockRank taken, const char* takenKey, const HeldLock& held) {
  std::fprintf(stderr, "lock order violated: taking %s (rank %d)%s%s while holding %s (rank %d)%s%s\n",
               LockRankName(taken), static_cast<int>(taken), takenKey ? " " : "",
               takenKey ? takenKey : "", LockRankName(held.rank), static_cast<int>(held.rank),
               held.orderKey ? " " : "", held.orderKey ? held.orderKey : "");
  std::fflush(stderr);
  void* frames[48];
  ::backtrace_symbols_fd(frames, ::backtrace(frames, 48), STDERR_FILENO);
  std::abort();
}

#endif

}  // namespace

const char* LockRankName(LockRank rank) {
  const auto i = static_cast<size_t>(rank);
  // A value out of range yields a fixed text instead of a read past the table.
  return i < static_cast<size_t>(LockRank::kCount) ? kNames[i] : "unknown lock";
}

#ifdef BVK_LOCK_ORDER_CHECK

bool LockOrderChecked() { return true; }

void NoteLockTaken(LockRank rank, const void* lock, bool tryOnly, const char* orderKey) {
  HeldLocks& h = heldLocks;
  // A try lock is recorded though not checked, so locks taken after it are still checked against
  // it.
  if (!tryOnly) {
    for (int i = 0; i < h.count; ++i) {
      const HeldLock& held = h.held[i];
      // Equal ranks are out of order unless the rank nests. A nesting rank is out of order only
      // when both paths are given and the new one does not come after the held one in byte order.
      // For example, holding "a/index.dat" and taking "b/index.dat" passes, while taking
      // "a/index.dat" again or "0/index.dat" aborts.
      const bool outOfOrder =
          held.rank > rank ||
          (held.rank == rank && (!Nests(rank) || (orderKey && held.orderKey &&
                                                  std::strcmp(held.orderKey, orderKey) >= 0)));
      if (outOfOrder) Inversion(rank, orderKey, held);
    }
  }
  // Holding more than kMax locks aborts rather than silently leaving a lock out of the check.
  if (h.count == HeldLocks::kMax) {
    std::fprintf(stderr, "lock order check: more than %d locks held\n", HeldLocks::kMax);
    std::abort();
  }
  h.held[h.count++] = {rank, lock, orderKey};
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
void NoteLockTaken(LockRank, const void*, bool, const char*) {}
void NoteLockReleased(LockRank, const void*) {}

#endif

}  // namespace bvk
