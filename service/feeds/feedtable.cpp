/*
 * Builds the scheduler's table from feed records and keeps it, together with the busy set, under
 * one ranked mutex. Load swaps in a new immutable vector, so a snapshot a pass holds stays
 * unchanged through a reload. Claims live in a set keyed by lowercased name and kind, which Load
 * never touches.
 */
#include "service/feeds/feedtable.h"

#include "common/feedrecord.h"
#include "common/schedule.h"
#include "platform/text.h"

namespace bvk {

namespace {

constexpr uint32_t kScheduledKinds = feedflags::kPull | feedflags::kPush | feedflags::kImport;

// A once entry of service start with the trigger and no count.
bool IsImmediateEntry(std::string_view entry) {
  TimerSpec t;
  // Immediate means: decodes, is a once entry, starts at service start (from 0), has the trigger
  // and no limit.
  return DecodeTimer(t, entry) && !t.periodic && t.from == 0 && t.trigger && t.limit == 0;
}

}  // namespace

std::string RewriteImportTimers(std::string_view timers) {
  std::string out;
  // Entries are rewritten one by one; entries that are not immediate pass through unchanged, and
  // ';' joins the results.
  for (const auto& entry : SplitTimerList(timers)) {
    if (!out.empty()) out += ';';
    // "5" is the every-minute periodic entry; the last nine digits keep limit, days and trigger.
    out += IsImmediateEntry(entry) ? "5" + entry.substr(entry.size() - 9) : entry;
  }
  return out;
}

std::vector<FeedTableEntry> BuildFeedTable(const std::vector<FeedRecord>& records) {
  std::vector<FeedTableEntry> table;
  for (const auto& r : records) {
    // The cap counts kept entries, so scheduled records past the 50th kept one are dropped.
    if (table.size() >= kFeedTableSize) break;
    // Records with none of the pull, push or import bits, or with an empty schedule or name, never
    // enter the table.
    if (!(r.flags & kScheduledKinds) || r.schedule.empty() || r.name.empty()) continue;
    FeedTableEntry e;
    e.name = r.name;
    // Flag bits above the low four are not part of the kind.
    e.kind = r.flags & 0xF;
    if (r.flags & feedflags::kImport) {
      e.timers = RewriteImportTimers(r.schedule);
      // An import feed's list field is its directory and its dial entry field its mask, the same
      // fields ImportFeedFiles reads.
      e.directory = r.list;
      e.mask = r.dialEntry;
    } else {
      e.timers = r.schedule;
    }
    table.push_back(std::move(e));
  }
  return table;
}

void FeedTable::Load(const FeedSnapshot& feeds) { Load(BuildFeedTable(feeds.records)); }

void FeedTable::Load(Entries entries) {
  // The vector is built before locking, so the lock covers only the pointer swap.
  auto next = std::make_shared<const Entries>(std::move(entries));
  std::lock_guard<RankedMutex> lock(mutex_);
  entries_ = std::move(next);
}

std::shared_ptr<const FeedTable::Entries> FeedTable::Snapshot() const {
  std::lock_guard<RankedMutex> lock(mutex_);
  return entries_;
}

FeedTable::Key FeedTable::KeyOf(std::string_view name, uint32_t kind) {
  // Lowercasing makes "News" and "news" one claim.
  return {ToLowerAscii(name), kind};
}

bool FeedTable::TryClaim(std::string_view name, uint32_t kind) {
  std::lock_guard<RankedMutex> lock(mutex_);
  // insert reports false when the key is present already.
  return busy_.insert(KeyOf(name, kind)).second;
}

void FeedTable::Release(std::string_view name, uint32_t kind) {
  std::lock_guard<RankedMutex> lock(mutex_);
  busy_.erase(KeyOf(name, kind));
}

bool FeedTable::IsBusy(std::string_view name, uint32_t kind) const {
  std::lock_guard<RankedMutex> lock(mutex_);
  return busy_.count(KeyOf(name, kind)) != 0;
}

}  // namespace bvk
