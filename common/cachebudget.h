#pragma once
// The memory the caches of the reading path may hold: one setting (CacheMemory, in MB) shared
// out among them, each cache keeping its share in a BudgetLru (common/budgetlru.h) whose entries
// count their real bytes (common/heapbytes.h). A cache registers how its share is set; the
// service applies the setting at its start and at every reload.
//
// The caches: the catalogs' records (common/catalogcache) and the group lists' open files and
// figures (service/groupcache). The overview is not cached: it is read from its side files beside
// each group.dat (service/store/overviewfile.h).
#include <cstddef>
#include <cstdint>
#include <functional>

namespace bvk {

enum class CacheKind { kCatalogs, kGroupLists, kCount };

// The default of CacheMemory: enough for the catalogs of thousands of groups on a small machine.
constexpr uint32_t kDefaultCacheMemoryMb = 64;

// The part of `totalBytes` that the kind holds.
size_t CacheShare(CacheKind kind, size_t totalBytes);

// The cache of the kind is told its share now (at the total applied last) and at every apply.
void RegisterCacheBudget(CacheKind kind, std::function<void(size_t)> setBudget);
// Shares out `megabytes` (CacheMemory); 0 keeps each cache to the entry in use.
void ApplyCacheMemory(uint32_t megabytes);
// The total applied last, in bytes.
size_t CacheMemoryBytes();

}  // namespace bvk
