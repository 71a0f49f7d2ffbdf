#include "common/cachebudget.h"

#include <mutex>

#include "common/lockrank.h"
#include <vector>

namespace bvk {

namespace {

// Percent of the total per kind: the catalogs' records take the most; a group list's entry is a
// few hundred bytes whatever the group's size (and the open lists are bounded in number too).
constexpr size_t kSharePercent[] = {90, 10};
static_assert(sizeof kSharePercent / sizeof kSharePercent[0] == static_cast<size_t>(CacheKind::kCount));

struct Budgets {
  RankedMutex mutex{LockRank::kCacheBudgets};
  size_t total = size_t{kDefaultCacheMemoryMb} << 20;
  std::vector<std::pair<CacheKind, std::function<void(size_t)>>> caches;
};

Budgets& All() {
  static auto* budgets = new Budgets;
  return *budgets;
}

}  // namespace

size_t CacheShare(CacheKind kind, size_t totalBytes) {
  return totalBytes / 100 * kSharePercent[static_cast<size_t>(kind)];
}

void RegisterCacheBudget(CacheKind kind, std::function<void(size_t)> setBudget) {
  Budgets& b = All();
  std::lock_guard<RankedMutex> lock(b.mutex);
  setBudget(CacheShare(kind, b.total));
  b.caches.emplace_back(kind, std::move(setBudget));
}

void ApplyCacheMemory(uint32_t megabytes) {
  Budgets& b = All();
  std::lock_guard<RankedMutex> lock(b.mutex);
  b.total = size_t{megabytes} << 20;
  for (const auto& [kind, set] : b.caches) set(CacheShare(kind, b.total));
}

size_t CacheMemoryBytes() {
  Budgets& b = All();
  std::lock_guard<RankedMutex> lock(b.mutex);
  return b.total;
}

}  // namespace bvk
