/*
 * Runs the feed scheduler's jobs on this host. The state that detached start-up threads use sits
 * in Shared, which they keep alive. The scheduler calls Run for each job: the job runs on a
 * detached thread while StartupPass is under way, and inline otherwise. Stop sets the shared flag
 * and waits for the thread count to reach zero.
 */
#include "service95/feedjobs95.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/time.h"

namespace bvk {

struct FeedJobs95::Shared {
  explicit Shared(FeedTable& t) : table(t) {}
  FeedTable& table;
  std::atomic<bool> stop{false};
  FeedStamps stamps;
  SystemSchedulerClock clock;  // the runs' own waits (connect attempts) are real
  std::function<void(int)> active;
  std::function<void(const FeedThreadParams&)> runner;
  mutable std::mutex mutex;
  std::condition_variable ended;
  int threads = 0;
};

std::time_t FeedJobs95::NoSpacingClock::Now() { return bvk::Now(); }

// shared_ and schedulerClock_ are declared before scheduler_, so the stamps and clock it is given
// already exist.
FeedJobs95::FeedJobs95(FeedTable& table, std::function<void(int)> active)
    : shared_(std::make_shared<Shared>(table)),
      scheduler_(table, schedulerClock_, shared_->stamps,
                 [this](FeedThreadParams params) { Run(std::move(params)); }),
      ticks_(bvk::Now()) {
  shared_->active = std::move(active);
  // Shared owns the runner, so a strong capture here would form a cycle that never frees it.
  std::weak_ptr<Shared> weak = shared_;
  shared_->runner = [weak](const FeedThreadParams& params) {
    auto s = weak.lock();
    if (!s) return;
    FeedRunEnv env = ServiceFeedRunEnv(s->table, s->stamps, s->clock, s->stop);
    FeedThread(params, env);
  };
}

FeedJobs95::~FeedJobs95() { shared_->stop = true; }

void FeedJobs95::SetRunner(std::function<void(const FeedThreadParams&)> runner) {
  shared_->runner = std::move(runner);
}

void FeedJobs95::Run(FeedThreadParams params) {
  Shared& s = *shared_;
  if (s.active) s.active(+1);
  if (!onThreads_) {
    s.runner(params);
    if (s.active) s.active(-1);
    return;
  }
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    // The thread is counted before it exists, so Stop cannot see zero while it is starting.
    ++s.threads;
  }
  std::thread([shared = shared_, params = std::move(params)] {
    shared->runner(params);
    std::lock_guard<std::mutex> lock(shared->mutex);
    --shared->threads;
    shared->ended.notify_all();
  }).detach();
  // A run on a thread of its own counts only while it is being started.
  if (s.active) s.active(-1);
}

void FeedJobs95::StartupPass() {
  // The flag sends each Run that the start-up pass triggers onto a thread of its own.
  onThreads_ = true;
  scheduler_.StartupPass(shared_->stop);
  onThreads_ = false;
}

void FeedJobs95::Tick(std::time_t now) {
  for (const MinutePassAt& pass : ticks_.Due(now)) {
    // The flag is checked between passes, so a stop takes effect once the pass in progress ends.
    if (shared_->stop) return;
    scheduler_.MinutePass(pass.minuteCount, pass.when, shared_->stop);
  }
}

bool FeedJobs95::Stop(int ms) {
  Shared& s = *shared_;
  s.stop = true;
  std::unique_lock<std::mutex> lock(s.mutex);
  // True when every thread ended within ms; false on timeout.
  return s.ended.wait_for(lock, std::chrono::milliseconds(ms), [&] { return s.threads == 0; });
}

int FeedJobs95::RunningThreads() const {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  return shared_->threads;
}

}  // namespace bvk
