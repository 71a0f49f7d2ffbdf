#pragma once
// The feed jobs of the single-threaded host. The runs due at start-up get threads of their own,
// started one after the other without waiting; the runs of each minute pass run on the caller's
// thread, one after the other, so the connections wait meanwhile. No pending pass: articles for
// push feeds go out at their timed runs. The feed table is the service's (loaded by the hooks).
#include <atomic>
#include <ctime>
#include <functional>
#include <memory>

#include "service/feeds/feedrun.h"
#include "service/feeds/feedscheduler.h"
#include "service/feeds/feedstamps.h"
#include "service/feeds/schedulerclock.h"
#include "service95/minuteticks.h"

namespace bvk {

class FeedJobs95 {
 public:
  // `active` is told +1 when a job starts and -1 when it ends, on the caller's thread; a
  // start-up run counts while it is started, not while its thread runs.
  FeedJobs95(FeedTable& table, std::function<void(int delta)> active);
  ~FeedJobs95();  // sets the stop flag; start-up runs still going end with the process

  // The pull, then push runs of service start, each on a thread.
  void StartupPass();
  // The minute passes due now, their runs on this thread.
  void Tick(std::time_t now);

  // Stops the runs; waits up to `ms` for the start-up runs. False when some still run.
  bool Stop(int ms);
  int RunningThreads() const;

  // For tests: how a run is carried out (default FeedThread with the service's parts).
  void SetRunner(std::function<void(const FeedThreadParams&)> runner);

 private:
  // The scheduler spaces nothing here: the start-up runs start without waiting, the timer runs
  // follow one another on the thread.
  class NoSpacingClock final : public SchedulerClock {
   public:
    std::time_t Now() override;
    bool Pause(int, const std::atomic<bool>& stop) override { return !stop; }
  };
  struct Shared;

  void Run(FeedThreadParams params);

  std::shared_ptr<Shared> shared_;  // also held by the start-up threads
  NoSpacingClock schedulerClock_;
  FeedScheduler scheduler_;
  MinuteTicks ticks_;
  bool onThreads_ = false;
};

}  // namespace bvk
