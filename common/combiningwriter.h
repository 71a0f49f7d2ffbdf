#pragma once
// Hands items of many threads to a writer thread (common/writerthread), which writes them in the
// order they were handed over, many in one batch. Submit costs a node and an atomic push; it wakes
// the writer (a lock and a notify) only when the writer sleeps with nothing to do, never while it
// gathers or writes. Woken, the writer gathers for kGather before it takes the queue (or until the
// queue is half full), so under any load a write carries what came in that time and a client's
// command costs no system call. The event log's table rows go this way; its file lines go through
// common/linegatherer, which spares each line the node.
//
// Invariants: items are written in the order their Submit calls took them into the queue (one
// atomic list, taken whole by one writer at a time); an item waits at most kGather plus the write
// of the batch before it, unless the machine gives the writer no time. The queue is bounded: a
// thread that finds it full writes it itself (nothing is dropped, and nobody waits for a writer
// thread the machine gives no time), or with a write going on, goes on up to twice the bound and
// waits for its turn beyond; what is held is at most that and the batch being written. Flush
// writes, behind any batch being written, everything handed over before it, however busy the
// other threads are; it runs at the process's exit as well.
//
// `write` is called by one thread at a time (under writeMutex_), so what it keeps (open files, a
// connection) needs no lock of its own for this writer's sake.
#include <atomic>
#include <cstddef>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

#include "common/flushatexit.h"
#include "common/lockrank.h"
#include "common/writerthread.h"

namespace bvk {

template <typename Item>
class CombiningWriter : private FlushedAtExit {
 public:
  // Writes a batch in order.
  using Write = std::function<void(std::vector<Item>&)>;

  CombiningWriter(Write write, size_t maxQueued) : write_(std::move(write)), maxQueued_(maxQueued) {
    FlushAtExit(this);
    writer_.Start();
  }
  CombiningWriter(const CombiningWriter&) = delete;
  CombiningWriter& operator=(const CombiningWriter&) = delete;
  ~CombiningWriter() {
    ForgetAtExit(this);
    Flush();
    writer_.Stop();
  }

  void Submit(Item item) {
    const size_t queued = queued_.fetch_add(1, std::memory_order_relaxed) + 1;
    Push(new Node{std::move(item), nullptr});
    // Half full while the writer gathers: it writes now, before the queue fills and the
    // submitting threads have to write it themselves (one thread a filling does this).
    if (queued == maxQueued_ / 2) writer_.Hurry();
    // Full: written here, unless a write goes on (the writer's thread may have lost the processor
    // in it), in which case only twice as much makes this thread wait for its turn.
    if (queued > maxQueued_) TakeAndWrite(queued > 2 * maxQueued_);
  }

  // Returns once everything handed over before the call is written.
  void Flush() override { TakeAndWrite(true); }

 private:
  struct Node {
    Item item;
    Node* next;
  };

  void Push(Node* node) {
    node->next = head_.load(std::memory_order_relaxed);
    while (!head_.compare_exchange_weak(node->next, node, std::memory_order_seq_cst, std::memory_order_relaxed)) {
    }
    // Against the writer's store of its sleep flag and load of head_: one of the two sees the other.
    if (writer_.Sleeping()) writer_.Wake();
  }

  // Writes what the queue holds, in order behind any batch being written; without `wait`, only
  // when no batch is being written.
  void TakeAndWrite(bool wait) {
    const auto turn = WriteTurn(writeMutex_, wait);
    if (turn.owns_lock()) WriteList(head_.exchange(nullptr));
  }

  // The list, newest first, written as a batch in the order of arrival.
  void WriteList(Node* list) {
    std::vector<Node*> nodes;
    for (; list; list = list->next) nodes.push_back(list);
    std::vector<Item> batch;
    batch.reserve(nodes.size());
    for (auto it = nodes.rbegin(); it != nodes.rend(); ++it) {
      batch.push_back(std::move((*it)->item));
      delete *it;
    }
    // Out of the queue once taken: the threads that come during the write find room, and only
    // one of them writes when the queue fills again.
    queued_.fetch_sub(batch.size(), std::memory_order_relaxed);
    if (!batch.empty()) write_(batch);
  }

  Write write_;
  const size_t maxQueued_;
  std::atomic<Node*> head_{nullptr};  // newest first
  std::atomic<size_t> queued_{0};     // items handed over and not yet taken to be written
  RankedMutex writeMutex_{LockRank::kLogWrite};  // taking the queue and writing it
  WriterThread writer_{[this] { return head_.load() != nullptr; }, [this] { TakeAndWrite(true); }};
};

}  // namespace bvk
