#pragma once
// The thread of a writer that takes what many threads hand over and writes it in passes
// (common/combiningwriter, common/linegatherer). Asleep while nothing waits, woken by the
// hand-over that finds it asleep, it gathers for kGather (less when hurried) and runs a pass.
//
// Invariants: `pending` is asked with the sleep flag set, under the thread's lock, just before it
// sleeps; a hand-over must make its item visible to `pending` before it reads Sleeping() (a
// sequentially consistent atomic, or a lock that `pending` takes too), so one that comes after
// that look finds the flag and wakes the thread: nothing waits on a sleeping writer. `pass` runs
// without the thread's lock.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "common/lockrank.h"

namespace bvk {

class WriterThread {
 public:
  // How long the thread, woken by a hand-over, gathers before its pass: the most an item waits
  // besides the pass before it, and what a kill -9 may lose.
  static constexpr std::chrono::milliseconds kGather{5};

  WriterThread(std::function<bool()> pending, std::function<void()> pass);
  WriterThread(const WriterThread&) = delete;
  WriterThread& operator=(const WriterThread&) = delete;
  ~WriterThread() { Stop(); }

  // Starts the thread at the first call; the owner calls it once it is whole.
  void Start();
  bool Sleeping() const { return sleeping_.load(); }
  // For a hand-over that found the thread asleep.
  void Wake();
  // A pass at once, without gathering.
  void Hurry();
  // Ends the thread; what is still pending stays unwritten (the owner flushes first).
  void Stop();

 private:
  void Run();

  const std::function<bool()> pending_;
  const std::function<void()> pass_;
  RankedMutex mutex_{LockRank::kLogQueue};  // the sleep; guards the fields below it
  std::condition_variable_any changed_;
  std::atomic<bool> sleeping_{false};  // written under mutex_
  bool urgent_ = false;
  bool stopping_ = false;
  std::once_flag started_;
  std::thread thread_;
};

// The turn of a writer's pass, under its write lock: waited for, or without `wait` taken only when
// no pass goes on (the lock then owns nothing).
inline std::unique_lock<RankedMutex> WriteTurn(RankedMutex& writeMutex, bool wait) {
  if (wait) return std::unique_lock(writeMutex);
  return std::unique_lock(writeMutex, std::try_to_lock);
}

}  // namespace bvk
