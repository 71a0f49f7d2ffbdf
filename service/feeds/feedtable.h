#pragma once
// The feeds that have a schedule, as the scheduler and the push marking see them: at most 50,
// in feeds.dat order, rebuilt whole from the snapshot at start and at every reload. Passes work
// on a snapshot of the entries. Whether a run of a feed is going on is kept by feed name (one
// name rule) and kind, apart from the entries, so it outlives a reload: a run started from the
// old table still keeps its feed from a second run, and clears its own mark when it ends.
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/lockrank.h"
#include "service/engine/feedsnapshot.h"

namespace bvk {

constexpr size_t kFeedTableSize = 50;

struct FeedTableEntry {
  std::string name;    // the feed record's name: the key the run finds its record by
  std::string timers;  // ";"-joined timer strings; import entries of service start rewritten
  uint32_t kind = 0;   // flags & 0xF: 1 pull, 2 push, 8 import
  // Import feeds: the directory and file mask that a count entry counts.
  std::string directory;
  std::string mask;
};

// What one run is started with; each run gets its own copy.
struct FeedThreadParams {
  size_t index = 0;     // table entry when it was started
  std::string name;     // taken when the run was started (a reload may move the entries)
  uint32_t kind = 0;    // the entry's kind: with the name, the busy key
  std::string timer;    // the entry that fired
  uint32_t runMode = 0; // 1 pull at start, 2 push, 9 pull or import of the minute pass
};

// An import feed's entries of service start with the new-article trigger and no count become the
// every-minute entry with the same days.
std::string RewriteImportTimers(std::string_view timers);
std::vector<FeedTableEntry> BuildFeedTable(const std::vector<FeedRecord>& records);

class FeedTable {
 public:
  using Entries = std::vector<FeedTableEntry>;

  void Load(const FeedSnapshot& feeds);
  void Load(Entries entries);
  std::shared_ptr<const Entries> Snapshot() const;

  // Marks the feed busy; false when a run of it is going on already.
  bool TryClaim(std::string_view name, uint32_t kind);
  void Release(std::string_view name, uint32_t kind);
  bool IsBusy(std::string_view name, uint32_t kind) const;

 private:
  using Key = std::pair<std::string, uint32_t>;
  static Key KeyOf(std::string_view name, uint32_t kind);

  mutable RankedMutex mutex_{LockRank::kFeedTable};
  std::shared_ptr<const Entries> entries_ = std::make_shared<const Entries>();
  std::set<Key> busy_;
};

}  // namespace bvk
