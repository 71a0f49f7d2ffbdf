/*
 * Runs the waits of later answers. Start either puts a pure delay into the timer's time-ordered
 * map or runs the work on a thread recorded in workers_. Each finished work hands its done
 * callback to the timer under the original due time, so no answer comes before its delay. One
 * mutex guards the queues, the worker list and stopped_. The timer thread starts on the first
 * Start, finished workers are joined on a later Start, and Stop joins what remains.
 */
#include "service/engine/laterwaits.h"

#include <iterator>

namespace bvk {

bool LaterWaits::Start(LaterWait wait, std::function<void()> done) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (stopped_) return false;
  ReapFinished();
  // The due time counts from this call, so work outlasting the delay leaves none. For example,
  // with delayMs 1000 and work taking 1500 ms, done runs as soon as the timer sees it.
  const Clock::time_point due = Clock::now() + std::chrono::milliseconds(wait.delayMs);
  try {
    if (!timer_.joinable()) timer_ = std::thread([this] { TimerLoop(); });
    if (!wait.work) {
      delays_.emplace(due, std::move(done));
      timerWake_.notify_one();
      return true;
    }
    Job job{due, std::move(wait.work), std::move(done)};
    // With 8 pooled threads busy, a ninth pooled wait queues in order and starts only when one of
    // them finishes its job.
    if (wait.pooled && pooledThreads_ >= kPooledThreads) {
      pooledQueue_.push_back(std::move(job));
      return true;
    }
    // The entry exists before its thread so the thread can hold its own iterator, which std::list
    // keeps valid while others are erased.
    workers_.emplace_back();
    auto self = std::prev(workers_.end());
    self->thread = std::thread([this, self, job = std::move(job), pooled = wait.pooled]() mutable {
      RunJobs(self, std::move(job), pooled);
    });
    if (wait.pooled) ++pooledThreads_;
  } catch (...) {
    if (!workers_.empty() && !workers_.back().thread.joinable()) workers_.pop_back();
    return false;
  }
  return true;
}

void LaterWaits::RunJobs(std::list<Worker>::iterator self, Job job, bool pooled) {
  for (;;) {
    job.work(stop_);
    std::lock_guard<std::mutex> lock(mutex_);
    // What is left of the delay goes to the timer; the answer is not due before it.
    if (!stopped_) delays_.emplace(job.due, std::move(job.done));
    timerWake_.notify_one();
    if (pooled && !stopped_ && !pooledQueue_.empty()) {
      job = std::move(pooledQueue_.front());
      pooledQueue_.pop_front();
      continue;
    }
    if (pooled) --pooledThreads_;
    self->finished = true;
    return;
  }
}

void LaterWaits::ReapFinished() {
  for (auto it = workers_.begin(); it != workers_.end();) {
    if (!it->finished) {
      ++it;
      continue;
    }
    // Its last step was to set the flag under the lock held here: it ends at once.
    it->thread.join();
    it = workers_.erase(it);
  }
}

size_t LaterWaits::WorkRunning() {
  std::lock_guard<std::mutex> lock(mutex_);
  size_t n = 0;
  for (const auto& w : workers_) n += w.finished ? 0 : 1;
  return n;
}

void LaterWaits::TimerLoop() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stopped_) {
    if (delays_.empty()) {
      timerWake_.wait(lock);
      continue;
    }
    auto first = delays_.begin();
    // A copy: the entry may go (a stop clears them) while the wait has the lock released.
    const Clock::time_point due = first->first;
    if (Clock::now() < due) {
      timerWake_.wait_until(lock, due);
      continue;
    }
    std::function<void()> done = std::move(first->second);
    delays_.erase(first);
    lock.unlock();
    done();
    lock.lock();
  }
}

void LaterWaits::Stop() {
  std::list<Worker> all;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopped_ = true;
    delays_.clear();
    pooledQueue_.clear();
  }
  timerWake_.notify_all();
  if (timer_.joinable()) timer_.join();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Workers are moved out under the lock and joined without it, since each takes the lock once
    // its work returns.
    all.splice(all.end(), workers_);
  }
  for (auto& w : all) {
    if (w.thread.joinable()) w.thread.join();
  }
}

}  // namespace bvk
