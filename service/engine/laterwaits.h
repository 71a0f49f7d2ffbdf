#pragma once
// Carries out the waits of commands answered later (Answer::Later) for the connection engine,
// off its workers: a wait with work runs it on a thread of its own (pooled work on one of at most
// kPooledThreads, the rest queued in order), a wait that is only a delay sits in one timer queue. When a wait is over, `done` runs (it posts the connection's
// completion); a wait still open at Stop is ended (the work sees the stop flag, a delay is
// dropped) and every thread is joined before Stop returns, so nothing touches a connection
// after it.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <mutex>
#include <thread>

#include "service/engine/answer.h"

namespace bvk {

class LaterWaits {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr size_t kPooledThreads = 8;

  // `stop`: the engine's stop flag, which the work watches; it must outlive the waits.
  explicit LaterWaits(const std::atomic<bool>& stop) : stop_(stop) {}
  ~LaterWaits() { Stop(); }
  LaterWaits(const LaterWaits&) = delete;
  LaterWaits& operator=(const LaterWaits&) = delete;

  // False when the waits are stopped (or no thread could be made): `done` then never runs.
  bool Start(LaterWait wait, std::function<void()> done);
  // Ends every wait and joins the threads; call once the stop flag is set.
  void Stop();

  size_t WorkRunning();

 private:
  struct Worker {
    std::thread thread;
    bool finished = false;
  };
  struct Job {
    Clock::time_point due;
    std::function<void(const std::atomic<bool>& stop)> work;
    std::function<void()> done;
  };
  void TimerLoop();
  void ReapFinished();  // with mutex_ held
  // The body of a work thread: the job, then (pooled) the queued ones while there are any.
  void RunJobs(std::list<Worker>::iterator self, Job job, bool pooled);

  const std::atomic<bool>& stop_;
  std::mutex mutex_;
  std::condition_variable timerWake_;
  bool stopped_ = false;
  std::multimap<Clock::time_point, std::function<void()>> delays_;
  std::thread timer_;
  std::list<Worker> workers_;
  std::deque<Job> pooledQueue_;  // pooled work waiting for one of the pooled threads
  size_t pooledThreads_ = 0;
};

}  // namespace bvk
