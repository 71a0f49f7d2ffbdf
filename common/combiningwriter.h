#pragma once
// Hands items of many threads to one writer at a time, which writes them in the order they were
// handed over, many in one batch. A thread that finds nobody writing becomes the writer: it
// writes its own item and then whatever the others handed over meanwhile, until nothing is
// left. A thread that finds a write going on leaves its item to that writer and goes on without
// waiting. So with one thread an item is written before Submit returns, and under load one
// write carries the items of many threads instead of each thread waiting its turn at the file.
//
// Invariants: items are written in the order of their Submit calls (a total order: the queue's
// mutex orders them); an item waits in the queue only while a writer is at work, and that
// writer takes it before it stops, so nothing is left behind. The queue is bounded: a thread
// that finds it full waits for the writer (nothing is dropped).
//
// The write runs without the queue's mutex. `write` is called by one thread at a time, so what
// it keeps (open files, a connection) needs no lock of its own for this writer's sake.
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

#include "common/lockrank.h"

namespace bvk {

template <typename Item>
class CombiningWriter {
 public:
  // Writes a batch in order; its result is what Submit gives the thread that wrote it.
  using Write = std::function<bool(std::vector<Item>&)>;

  CombiningWriter(Write write, size_t maxQueued) : write_(std::move(write)), maxQueued_(maxQueued) {}

  // True when the item was handed to a writer at work, or written (by this thread) with every
  // batch of this turn succeeding; false when this thread's own batch failed.
  bool Submit(Item item) {
    std::unique_lock lock(mutex_);
    while (writing_ && queued_.size() >= maxQueued_) drained_.wait(lock);
    if (writing_) {
      queued_.push_back(std::move(item));
      return true;
    }
    writing_ = true;
    std::vector<Item> batch;
    batch.swap(queued_);  // empty: items wait only while somebody writes
    batch.push_back(std::move(item));
    bool ownOk = true;
    bool own = true;
    for (;;) {
      lock.unlock();
      bool ok = write_(batch);
      batch.clear();
      lock.lock();
      if (own) ownOk = ok;
      own = false;
      drained_.notify_all();
      if (queued_.empty()) break;
      batch.swap(queued_);
    }
    writing_ = false;
    drained_.notify_all();
    return ownOk;
  }

 private:
  Write write_;
  const size_t maxQueued_;
  RankedMutex mutex_{LockRank::kLogQueue};
  std::condition_variable_any drained_;
  std::vector<Item> queued_;
  bool writing_ = false;
};

}  // namespace bvk
