#pragma once
// The one form of the reading path's caches: shared entries by key, least recently used first out
// once their bytes pass the cache's share of CacheMemory (common/cachebudget.h), or their number a
// limit (entries that hold an open file). An entry's bytes are what its owner measures of it
// (common/heapbytes.h) plus what the table itself takes for it (the key's two copies and their
// nodes). The entry just resized stays even when it alone is over the budget. Thread-safe; an
// evicted entry lives on for those still holding it. Removals() moves on with every entry that
// leaves, so that a holder that keeps an entry between uses can tell that it is still the key's.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "common/heapbytes.h"
#include "common/lockrank.h"

namespace bvk {

template <typename Entry>
class BudgetLru {
 public:
  BudgetLru(size_t budget, LockRank rank) : mutex_(rank), budget_(budget) {}

  // The entry of the key, made when missing, now the most recently used. `removals` gets
  // Removals() as of the entry's acquisition.
  std::shared_ptr<Entry> Acquire(const std::string& key, uint64_t* removals = nullptr) {
    std::lock_guard lock(mutex_);
    if (removals) *removals = removals_.load(std::memory_order_relaxed);
    auto it = slots_.find(key);
    if (it != slots_.end()) {
      order_.splice(order_.begin(), order_, it->second.place);
      return it->second.entry;
    }
    order_.push_front(key);
    Slot& slot = slots_[key];
    slot.entry = std::make_shared<Entry>();
    slot.place = order_.begin();
    return slot.entry;
  }
  // The entry of the key as the calling thread keeps it between uses, so that a use takes neither
  // the table's lock nor a count of an entry shared by all threads. A kept entry is the key's while
  // no entry left the table since it was acquired (else the thread lets all of them go: an evicted
  // entry would escape the budget); it is acquired again a second after the last time, so that the
  // order of use stays near enough for the eviction. The reference lives until the thread's next
  // use of this table.
  Entry& Held(const std::string& key, int64_t nowNs) {
    struct Kept {
      std::shared_ptr<Entry> entry;
      int64_t touchedNs = 0;
    };
    struct Known {
      const BudgetLru* table = nullptr;
      uint64_t removals = 0;
      std::unordered_map<std::string, Kept> entries;
    };
    thread_local Known known;
    const uint64_t removals = Removals();
    if (known.table != this || removals != known.removals) {
      known.entries.clear();
      known.table = this;
      known.removals = removals;
    }
    if (known.entries.size() >= kHeldPerThread && !known.entries.count(key)) known.entries.clear();
    auto it = known.entries.find(key);
    if (it != known.entries.end() && nowNs - it->second.touchedNs < kTouchIntervalNs) {
      return *it->second.entry;
    }
    uint64_t asOf = 0;
    std::shared_ptr<Entry> entry = Acquire(key, &asOf);
    if (asOf != known.removals) {  // entries left meanwhile: the others kept may be gone
      known.entries.clear();
      known.removals = asOf;
    }
    Kept& kept = known.entries[key];
    kept = Kept{std::move(entry), nowNs};
    return *kept.entry;
  }
  // The entry when held, without making one.
  std::shared_ptr<Entry> Find(const std::string& key) const {
    std::lock_guard lock(mutex_);
    auto it = slots_.find(key);
    return it == slots_.end() ? nullptr : it->second.entry;
  }
  void Drop(const std::string& key) {
    std::lock_guard lock(mutex_);
    auto it = slots_.find(key);
    if (it != slots_.end()) Erase(it);
  }
  // Records the size of the key's entry (when `entry` is still the key's) and evicts others over
  // the budget.
  void Resize(const std::string& key, const Entry* entry, size_t bytes) {
    std::lock_guard lock(mutex_);
    auto it = slots_.find(key);
    if (it == slots_.end() || it->second.entry.get() != entry) return;
    bytes += SlotBytes(key);
    total_ = total_ - it->second.bytes + bytes;
    it->second.bytes = bytes;
    while (Over() && order_.back() != key) Erase(slots_.find(order_.back()));
  }
  void SetBudget(size_t bytes) {
    std::lock_guard lock(mutex_);
    budget_ = bytes;
    while (Over() && !order_.empty()) Erase(slots_.find(order_.back()));
  }
  void SetCountLimit(size_t count) {
    std::lock_guard lock(mutex_);
    countLimit_ = count;
    while (Over() && !order_.empty()) Erase(slots_.find(order_.back()));
  }
  void Clear() {
    std::lock_guard lock(mutex_);
    removals_.fetch_add(1, std::memory_order_release);
    slots_.clear();
    order_.clear();
    total_ = 0;
  }
  size_t Count() const {
    std::lock_guard lock(mutex_);
    return slots_.size();
  }
  size_t Bytes() const {
    std::lock_guard lock(mutex_);
    return total_;
  }
  size_t Budget() const {
    std::lock_guard lock(mutex_);
    return budget_;
  }
  uint64_t Removals() const { return removals_.load(std::memory_order_acquire); }

 private:
  static constexpr int64_t kTouchIntervalNs = 1000000000;
  static constexpr size_t kHeldPerThread = 64;

  struct Slot {
    std::shared_ptr<Entry> entry;
    typename std::list<std::string>::iterator place;
    size_t bytes = 0;
  };
  // The entry's block with its control block (make_shared), the key in the table's node and in the
  // order's node.
  static size_t SlotBytes(const std::string& key) {
    return HeapBlockBytes(sizeof(Entry) + 16) + HashNodeBytes<std::pair<const std::string, Slot>>() +
           HeapBlockBytes(2 * sizeof(void*) + sizeof(std::string)) + 2 * StringHeapBytes(key);
  }
  bool Over() const { return total_ > budget_ || slots_.size() > countLimit_; }
  void Erase(typename std::unordered_map<std::string, Slot>::iterator it) {
    removals_.fetch_add(1, std::memory_order_release);
    total_ -= it->second.bytes;
    order_.erase(it->second.place);
    slots_.erase(it);
  }

  mutable RankedMutex mutex_;
  size_t budget_;
  size_t countLimit_ = SIZE_MAX;
  size_t total_ = 0;
  std::atomic<uint64_t> removals_{0};
  std::list<std::string> order_;  // most recent first
  std::unordered_map<std::string, Slot> slots_;
};

}  // namespace bvk
