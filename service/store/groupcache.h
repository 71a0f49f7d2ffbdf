#pragma once
// A group's article list (group.dat) held in memory, so that lookups by number and message-id
// and the group's figures cost the same whatever the group's size. An entry is valid for one
// state of the file, named by its device, inode, size and modification time; every use checks
// that with one stat and reloads (or, when the file only grew, reads just the new records)
// when it changed, so writers of group.dat (the store, expiry, body completion, the rebuild
// utility in its own process) need not tell the cache. A file written so recently that a later
// write could keep its time stamp is compared byte for byte on its next use.
// The stat is spared while nothing changed in this process (its writers hold group.dat's lock,
// whose release moves the local write generation of common/pathlock on) and the file was found
// as held less than a second ago: a write of another process is seen within a second. Only the
// service turns this on (SetGroupCacheOutsideCheck).
// Entries are shared by every worker and bounded by a byte budget (least recently used go).
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "service/store/articlerecord.h"

namespace bvk {

// The records of one group.dat as the lookups of the article list see them.
class GroupArticles {
 public:
  // `bytes` are whole records (a torn last record is left out).
  void Assign(std::string bytes);
  // Appends the records of `bytes`, which follow the ones held.
  void Append(std::string_view bytes);

  const std::string& Bytes() const { return bytes_; }
  size_t Count() const { return numbers_.size(); }
  ArticleRecord At(size_t index) const;
  // Index of the first record in file order with the number, or with the id (ignoring case).
  const size_t* FirstWithNumber(int32_t number) const;
  const size_t* FirstWithId(std::string_view messageId) const;
  // Smallest and largest number; both 0 without records.
  int32_t Low() const { return low_; }
  int32_t High() const { return high_; }
  // Record indexes ordered by number, file order among equal numbers.
  const std::vector<size_t>& ByNumber() const { return byNumber_; }
  // First position in ByNumber() whose number is at least `number`.
  size_t LowerBound(int32_t number) const;
  int32_t NumberAt(size_t index) const { return numbers_[index]; }
  size_t MemoryBytes() const;
  // Moves on with every change of the content that was not a plain append (unique over all
  // groups): lets derived caches drop what a rewrite made stale.
  uint64_t Generation() const { return generation_; }

 private:
  void Index(size_t from);

  std::string bytes_;
  std::vector<int32_t> numbers_;
  std::vector<size_t> byNumber_;
  std::unordered_map<int32_t, size_t> firstByNumber_;
  std::unordered_map<std::string, size_t> firstById_;  // lower-case id
  int32_t low_ = 0;
  int32_t high_ = 0;
  uint64_t generation_ = 0;
};

// Runs `use` with the group's current article list, under the entry's lock (keep it short: copy
// out what is needed). False, without calling `use`, when group.dat cannot be opened.
bool WithGroupArticles(std::string_view group, const std::function<void(const GroupArticles&)>& use);

// Told by this process's writers that change records in place (body completion, the undo of
// a store): the next use compares the whole file, as growth alone would not show the change.
void GroupArticlesChangedInPlace(std::string_view group);

// The budget over all groups (default 256 MiB); a group larger than the budget is still kept
// alone. For tests and the settings.
void SetGroupCacheBudget(size_t bytes);
// How long a file found unchanged is not looked at again while this process writes nothing
// (kOutsideWriteBoundNs in the service, whose writers all hold the file's lock); 0, the default
// for tools and tests, looks at the file at every use.
void SetGroupCacheOutsideCheck(int64_t ns);
// Drops every entry (tests).
void ClearGroupCache();

struct GroupCacheStats {
  uint64_t hits = 0;
  uint64_t appends = 0;     // extended by the new records only
  uint64_t reloads = 0;     // read whole
  uint64_t verifies = 0;    // compared byte for byte (recently written)
  size_t groups = 0;
  size_t bytes = 0;
};
GroupCacheStats GroupCacheStatistics();

}  // namespace bvk
