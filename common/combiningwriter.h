#pragma once
// Hands items of many threads to a writer thread of its own, which writes them in the order they
// were handed over, many in one batch. Submit costs a node and an atomic push; it wakes the
// writer (a lock and a notify) only when the writer sleeps with nothing to do, never while it
// gathers or writes. Woken, the writer gathers for kGather before it takes the queue (or until the
// queue is half full), so under any load a write carries what came in that time and a client's
// command costs no system call.
//
// Invariants: items are written in the order their Submit calls took them into the queue (one
// atomic list, taken whole by one writer at a time); an item waits at most kGather plus the write
// of the batch before it, unless the machine gives the writer no time. The queue is bounded: a
// thread that finds it full writes it itself (nothing is dropped, and nobody waits for a writer
// thread the machine gives no time), or with a write going on, goes on up to twice the bound and
// waits for its turn beyond; what is held is at most that and the batch being written. Flush waits until everything handed over before it is written, however busy the
// other threads are; it runs at the process's exit as well.
//
// `write` is called by one thread at a time (under writeMutex_), so what it keeps (open files, a
// connection) needs no lock of its own for this writer's sake.
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "common/flushatexit.h"
#include "common/lockrank.h"

namespace bvk {

template <typename Item>
class CombiningWriter : private FlushedAtExit {
 public:
  // Writes a batch in order.
  using Write = std::function<void(std::vector<Item>&)>;

  // How long the writer, woken by an item, waits for more before it writes: the most an item
  // waits besides the write before it, and what a kill -9 may lose.
  static constexpr std::chrono::milliseconds kGather{5};

  CombiningWriter(Write write, size_t maxQueued) : write_(std::move(write)), maxQueued_(maxQueued) {}
  CombiningWriter(const CombiningWriter&) = delete;
  CombiningWriter& operator=(const CombiningWriter&) = delete;
  ~CombiningWriter() {
    ForgetAtExit(this);
    Flush();
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
      changed_.notify_all();
    }
    if (thread_.joinable()) thread_.join();
  }

  void Submit(Item item) {
    const size_t queued = queued_.fetch_add(1, std::memory_order_relaxed) + 1;
    Push(new Node{std::move(item), nullptr, nullptr});
    // Half full while the writer gathers: it writes now, before the queue fills and the
    // submitting threads have to write it themselves (one thread a filling does this).
    if (queued == maxQueued_ / 2) Hurry();
    // Full: written here, unless a write goes on (the writer's thread may have lost the processor
    // in it), in which case only twice as much makes this thread wait for its turn.
    if (queued > maxQueued_) TakeAndWrite(queued > 2 * maxQueued_);
  }

  // Returns once everything handed over before the call is written.
  void Flush() override {
    bool done = false;
    {
      std::lock_guard lock(mutex_);
      urgent_ = true;  // no gathering: the caller waits
    }
    Push(new Node{std::nullopt, nullptr, &done});
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return done; });
  }

 private:
  struct Node {
    std::optional<Item> item;  // none: a Flush's barrier, its flag set once what came before is written
    Node* next;
    bool* done = nullptr;
  };

  void Push(Node* node) {
    StartThread();
    node->next = head_.load(std::memory_order_relaxed);
    while (!head_.compare_exchange_weak(node->next, node, std::memory_order_seq_cst, std::memory_order_relaxed)) {
    }
    // Against the writer's store of sleeping_ and load of head_: one of the two sees the other.
    if (sleeping_.load(std::memory_order_seq_cst)) Wake();
  }

  void Hurry() {
    std::lock_guard lock(mutex_);
    urgent_ = true;
    changed_.notify_all();
  }

  void Wake() {
    std::lock_guard lock(mutex_);
    if (!sleeping_.load()) return;
    sleeping_.store(false);
    changed_.notify_all();
  }

  void StartThread() {
    std::call_once(started_, [this] {
      FlushAtExit(this);
      thread_ = std::thread([this] {
        pthread_setname_np(pthread_self(), "log writer");  // to be told apart in top and perf
        Run();
      });
    });
  }

  void Run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      if (head_.load() == nullptr) {
        if (stopping_) return;
        sleeping_.store(true);
        if (head_.load() == nullptr) changed_.wait(lock, [&] { return !sleeping_.load() || stopping_; });
        sleeping_.store(false);
        continue;
      }
      if (!urgent_) changed_.wait_for(lock, kGather, [&] { return urgent_ || stopping_; });
      urgent_ = false;
      lock.unlock();
      TakeAndWrite(true);
      lock.lock();
    }
  }

  // Writes what the queue holds, in order behind any batch being written; without `wait`, only
  // when no batch is being written.
  void TakeAndWrite(bool wait) {
    std::vector<bool*> flushed;
    {
      std::unique_lock write(writeMutex_, std::defer_lock);
      if (wait) {
        write.lock();
      } else if (!write.try_lock()) {
        return;
      }
      flushed = WriteList(head_.exchange(nullptr));
    }
    if (flushed.empty()) return;
    std::lock_guard lock(mutex_);
    for (bool* done : flushed) *done = true;
    changed_.notify_all();
  }

  // The list, newest first, written as a batch in the order of arrival; the flags of its
  // barriers, to be set.
  std::vector<bool*> WriteList(Node* list) {
    std::vector<Node*> nodes;
    for (; list; list = list->next) nodes.push_back(list);
    std::vector<Item> batch;
    batch.reserve(nodes.size());
    std::vector<bool*> flushed;
    for (auto it = nodes.rbegin(); it != nodes.rend(); ++it) {
      if ((*it)->item) batch.push_back(std::move(*(*it)->item));
      else flushed.push_back((*it)->done);
      delete *it;
    }
    // Out of the queue once taken: the threads that come during the write find room, and only
    // one of them writes when the queue fills again.
    queued_.fetch_sub(batch.size(), std::memory_order_relaxed);
    if (!batch.empty()) write_(batch);
    return flushed;
  }

  Write write_;
  const size_t maxQueued_;
  std::atomic<Node*> head_{nullptr};  // newest first
  std::atomic<size_t> queued_{0};     // items handed over and not yet taken to be written
  std::atomic<bool> sleeping_{false};  // the writer waits for a Wake; set and cleared under mutex_
  RankedMutex writeMutex_{LockRank::kLogWrite};  // taking the queue and writing it
  RankedMutex mutex_{LockRank::kLogQueue};       // the writer's sleep and the flushes
  std::condition_variable_any changed_;
  bool urgent_ = false;  // a Flush or a half-full queue: write without gathering
  bool stopping_ = false;
  std::once_flag started_;
  std::thread thread_;
};

}  // namespace bvk
