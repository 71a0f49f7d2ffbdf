#include "platform/heap.h"

#include <malloc.h>

#include <atomic>

#include "platform/time.h"

namespace bvk {

namespace {
// Few: small blocks come from each thread's own cache, an arena is locked for the rest alone.
constexpr int kArenas = 4;
// Blocks from this size on are mapped apiece and unmapped when freed; fixed, since glibc would
// otherwise raise it after each large block freed and keep the next ones in the arenas.
constexpr int kMappedFrom = 256 << 10;
constexpr int kTrimAbove = 1 << 20;
}  // namespace

void BoundHeapArenas() {
  ::mallopt(M_ARENA_MAX, kArenas);
  ::mallopt(M_MMAP_THRESHOLD, kMappedFrom);
  ::mallopt(M_TRIM_THRESHOLD, kTrimAbove);
}

bool TrimHeapNowAndThen(int64_t intervalMs) {
  static std::atomic<int64_t> last{0};
  const int64_t now = ClockNs(CLOCK_MONOTONIC) / 1000000;
  int64_t seen = last.load(std::memory_order_relaxed);
  if (seen != 0 && now - seen < intervalMs) return false;
  if (!last.compare_exchange_strong(seen, now, std::memory_order_relaxed)) return false;
  ::malloc_trim(0);
  return true;
}

}  // namespace bvk
