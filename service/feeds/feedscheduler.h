#pragma once
// The feed scheduler: a start-up pass, then one minute pass per clock minute (just after the
// minute changes) and a pending pass every 10 seconds. Every start claims the feed in the table
// first, so a feed whose run goes on is skipped, also across reloads; the starter owns the run
// from there and the run releases the claim. The minute count is the number of clock minutes
// since the scheduler began (the first minute pass counts 1), so periodic entries count from
// service start. When minutes were missed (a stall, a suspend), the next pass tries the once
// entries at each missed minute first, at most 60; periodic entries only at the current one.
#include <atomic>
#include <ctime>
#include <functional>

#include "service/feeds/feedstamps.h"
#include "service/feeds/feedtable.h"
#include "service/feeds/schedulerclock.h"

namespace bvk {

using RunStarter = std::function<void(FeedThreadParams params)>;

class FeedScheduler {
 public:
  FeedScheduler(FeedTable& table, SchedulerClock& clock, FeedStamps& stamps, RunStarter start)
      : table_(table), clock_(clock), stamps_(stamps), start_(std::move(start)) {}

  // Thread body: runs the passes until the stop flag is set.
  void Run(const std::atomic<bool>& stop);

  // Pull feeds, then push feeds, whose entries of service start fire.
  void StartupPass(const std::atomic<bool>& stop);
  // Pull and import feeds, then push feeds, due at the local time of `when`.
  void MinutePass(long minuteCount, std::time_t when, const std::atomic<bool>& stop);
  // Push feeds with a new-article entry whose articles wait or that never ran; no spacing.
  void PendingPass();
  // Called after each minute pass, on the scheduler's thread (it must not wait long).
  void OnMinute(std::function<void()> work) { onMinute_ = std::move(work); }

 private:
  // Claims and starts the feed when its list fires; then spaces the next start by 500 ms.
  bool StartIfDue(size_t index, const FeedTableEntry& entry, long minuteCount, bool timed,
                  uint32_t runMode, const std::tm& local, const std::atomic<bool>& stop);

  FeedTable& table_;
  SchedulerClock& clock_;
  FeedStamps& stamps_;
  RunStarter start_;
  std::function<void()> onMinute_;
};

}  // namespace bvk
