#pragma once
// The clock and the pauses of the feed scheduler and its runs. The system clock reads Now()
// (platform/time.h) and sleeps in short steps that watch the stop flag; tests give a clock whose
// pauses move its time on at once, so schedules are tried without waiting minutes.
#include <atomic>
#include <ctime>

namespace bvk {

class SchedulerClock {
 public:
  virtual ~SchedulerClock() = default;
  virtual std::time_t Now() = 0;
  // Waits `ms` milliseconds or until the stop flag is set; false when it is set.
  virtual bool Pause(int ms, const std::atomic<bool>& stop) = 0;
};

class SystemSchedulerClock : public SchedulerClock {
 public:
  std::time_t Now() override;
  bool Pause(int ms, const std::atomic<bool>& stop) override;
};

}  // namespace bvk
