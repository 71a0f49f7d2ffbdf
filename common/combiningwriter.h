#pragma once
// Hands items of many threads to one writer at a time, which writes them in the order they were
// handed over, many in one batch. A thread that finds nobody writing becomes the writer: it
// writes its own item and whatever the others handed over meanwhile. A thread that finds a write
// going on leaves its item to that writer and goes on at once, without a lock or a system call.
// A writer that still finds work after a few batches (steady load) hands the role to the
// writer's own thread, which keeps it while items keep coming, so no thread that has a client
// to answer writes for long. With one thread at a time an item is written before Submit returns.
//
// Invariants: items are written in the order their Submit calls took them into the queue (one
// atomic list); an item waits only while somebody holds the writer's role, and the holder looks
// again after it gives the role up, so nothing is left behind. The queue is bounded: a thread
// that finds it full waits for the writer (nothing is dropped). Flush waits until everything
// handed over is written; it runs at the process's exit as well.
//
// `write` is called by one thread at a time (the role's holder), so what it keeps (open files, a
// connection) needs no lock of its own for this writer's sake. It runs without any lock of the
// writer's.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "common/lockrank.h"

namespace bvk {

template <typename Item>
class CombiningWriter {
 public:
  // Writes a batch in order; its result is what Submit gives the thread that wrote it.
  using Write = std::function<bool(std::vector<Item>&)>;

  // Batches a submitting thread writes before it hands the role to the writer's thread.
  static constexpr int kOwnBatches = 4;

  CombiningWriter(Write write, size_t maxQueued) : write_(std::move(write)), maxQueued_(maxQueued) {}
  CombiningWriter(const CombiningWriter&) = delete;
  CombiningWriter& operator=(const CombiningWriter&) = delete;
  ~CombiningWriter() {
    Flush();
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
      changed_.notify_all();
    }
    if (thread_.joinable()) thread_.join();
    Registry().Remove(this);
  }

  // True when the item was left to the writer at work, or written by this thread with its batch
  // succeeding; false when this thread's own batch failed.
  bool Submit(Item item) {
    if (queued_.load() >= maxQueued_) WaitForRoom();
    Node* node = new Node{std::move(item), nullptr};
    node->next = head_.load();
    while (!head_.compare_exchange_weak(node->next, node)) {
    }
    queued_.fetch_add(1);
    if (writing_.exchange(true)) return true;  // the holder takes it
    return WriteAsHolder(kOwnBatches);
  }

  // Returns once nothing handed over waits to be written.
  void Flush() {
    std::unique_lock lock(mutex_);
    ++waiters_;
    changed_.wait(lock, [&] { return head_.load() == nullptr && !writing_.load(); });
    --waiters_;
  }

 private:
  struct Node {
    Item item;
    Node* next;
  };

  // Writes as the role's holder: batch after batch while items come, at most `batches` before
  // the role goes to the writer's thread (unbounded for that thread: -1). Gives the role up, and
  // takes it again when an item came in between.
  bool WriteAsHolder(int batches) {
    bool ownOk = true, first = true;
    for (;;) {
      for (Node* list = head_.exchange(nullptr); list; list = head_.exchange(nullptr)) {
        if (batches == 0) {
          HandOver(list);
          return ownOk;
        }
        if (batches > 0) --batches;
        bool ok = WriteList(list);
        if (first) ownOk = ok;
        first = false;
        Notify();
      }
      writing_.store(false);
      Notify();
      // A thread that pushed before the store above may have found the role taken: look again.
      if (head_.load() == nullptr || writing_.exchange(true)) return ownOk;
    }
  }

  // The list, newest first, as a batch in the order of arrival.
  bool WriteList(Node* list) {
    std::vector<Item> batch;
    std::vector<Node*> nodes;
    for (; list; list = list->next) nodes.push_back(list);
    batch.reserve(nodes.size());
    for (auto it = nodes.rbegin(); it != nodes.rend(); ++it) batch.push_back(std::move((*it)->item));
    for (Node* n : nodes) delete n;
    const size_t count = batch.size();
    bool ok = write_(batch);
    queued_.fetch_sub(count);
    return ok;
  }

  // Gives the role, still held, to the writer's thread, with the list taken last (it is older
  // than anything in the queue).
  void HandOver(Node* taken) {
    std::call_once(started_, [this] {
      thread_ = std::thread([this] { RunWriterThread(); });
      Registry().Add(this);
    });
    std::lock_guard lock(mutex_);
    handed_ = taken;
    changed_.notify_all();
  }

  void RunWriterThread() {
    for (;;) {
      Node* taken = nullptr;
      {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return handed_ != nullptr || stopping_; });
        if (!handed_) return;
        taken = handed_;
        handed_ = nullptr;
      }
      WriteList(taken);
      WriteAsHolder(-1);
    }
  }

  // The writers with a thread of their own, flushed when the process exits (a tool that ends
  // right after its last entry loses nothing).
  struct Writers {
    std::mutex mutex;
    std::vector<CombiningWriter*> list;
    void Add(CombiningWriter* w) {
      std::lock_guard lock(mutex);
      if (list.empty()) std::atexit([] { Registry().FlushEach(); });
      list.push_back(w);
    }
    void Remove(CombiningWriter* w) {
      std::lock_guard lock(mutex);
      std::erase(list, w);
    }
    void FlushEach() {
      std::lock_guard lock(mutex);
      for (CombiningWriter* w : list) w->Flush();
    }
  };
  static Writers& Registry() {
    static auto* writers = new Writers;  // outlives every writer and the exit handlers
    return *writers;
  }

  void WaitForRoom() {
    std::unique_lock lock(mutex_);
    ++waiters_;
    // A queue left full by nobody (its holder just gave the role up) is written by this thread.
    while (queued_.load() >= maxQueued_) {
      if (!writing_.exchange(true)) {
        lock.unlock();
        WriteAsHolder(-1);
        lock.lock();
        continue;
      }
      changed_.wait(lock);
    }
    --waiters_;
  }

  void Notify() {
    if (waiters_.load() == 0) return;
    std::lock_guard lock(mutex_);
    changed_.notify_all();
  }

  Write write_;
  const size_t maxQueued_;
  std::atomic<Node*> head_{nullptr};  // newest first
  std::atomic<bool> writing_{false};  // the writer's role is held
  std::atomic<size_t> queued_{0};
  RankedMutex mutex_{LockRank::kLogQueue};  // the waits and the hand-over only
  std::condition_variable_any changed_;
  std::atomic<int> waiters_{0};
  Node* handed_ = nullptr;  // with the role, to the writer's thread
  bool stopping_ = false;
  std::once_flag started_;
  std::thread thread_;
};

}  // namespace bvk
