#pragma once
// What XOVER and XHDR need of an article file (its header text, size and line count), parsed
// once per article and kept per group. An item belongs to an article number together with the
// record's file name and body indicator: a body completion or a rewritten article list that
// names another file makes it stale. When the group's article list was rewritten, items whose
// record is gone or changed are dropped, and an item whose file is gone is neither served nor
// kept. Bounded by a byte budget over all groups.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace bvk {

struct OverviewKey {
  int32_t number = 0;
  std::string fileName;
  int32_t body = 0;
  bool operator==(const OverviewKey&) const = default;
};

struct OverviewItem {
  std::string header;  // up to its first empty line
  int32_t size = 0;
  int32_t lines = 0;
  // A line made from the item, kept with the text that names its form (the XOVER field list).
  std::string line;
  std::string lineForm;
};

// Calls `use` for each article in the given order with its item, under the group's lock;
// an article whose file cannot be read is left out. `generation` is the article list's
// (GroupArticles::Generation); when it moved since the last call, `current` gives every record
// of the list so that stale items go.
void ForEachOverviewItem(std::string_view group, const std::vector<OverviewKey>& articles,
                         uint64_t generation,
                         const std::function<std::vector<OverviewKey>()>& current,
                         const std::function<void(const OverviewKey&, OverviewItem&)>& use);

// The budget over all groups (the overview's share of CacheMemory sets it); tests.
void SetOverviewCacheBudget(size_t bytes);
void ClearOverviewCache();

struct OverviewCacheStats {
  uint64_t parsed = 0;  // article files read
  uint64_t served = 0;  // items used from memory
  size_t bytes = 0;
};
OverviewCacheStats OverviewCacheStatistics();

}  // namespace bvk
