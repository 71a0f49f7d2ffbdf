#pragma once
// Shared entries by key, least recently used first out once their recorded sizes pass a byte
// budget (or their number a limit, for entries that hold a resource such as an open file). The entry just resized stays even when it alone is over the budget. Thread-safe; an
// evicted entry lives on for those still holding it. Removals() moves on with every entry that
// leaves, so that a holder that keeps an entry between uses can tell that it is still the key's.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>

#include "common/lockrank.h"
#include <string>
#include <unordered_map>

namespace bvk {

template <typename Entry>
class BudgetLru {
 public:
  explicit BudgetLru(size_t budget) : budget_(budget) {}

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
  // Records the size of the key's entry (when still held) and evicts others over the budget.
  void Resize(const std::string& key, const std::shared_ptr<Entry>& entry, size_t bytes) {
    std::lock_guard lock(mutex_);
    auto it = slots_.find(key);
    if (it == slots_.end() || it->second.entry != entry) return;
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
  uint64_t Removals() const { return removals_.load(std::memory_order_acquire); }

 private:
  struct Slot {
    std::shared_ptr<Entry> entry;
    typename std::list<std::string>::iterator place;
    size_t bytes = 0;
  };
  bool Over() const { return total_ > budget_ || slots_.size() > countLimit_; }
  void Erase(typename std::unordered_map<std::string, Slot>::iterator it) {
    removals_.fetch_add(1, std::memory_order_release);
    total_ -= it->second.bytes;
    order_.erase(it->second.place);
    slots_.erase(it);
  }

  mutable RankedMutex mutex_{LockRank::kGroupCacheTable};
  size_t budget_;
  size_t countLimit_ = SIZE_MAX;
  size_t total_ = 0;
  std::atomic<uint64_t> removals_{0};
  std::list<std::string> order_;  // most recent first
  std::unordered_map<std::string, Slot> slots_;
};

}  // namespace bvk
