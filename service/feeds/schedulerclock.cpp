/*
 * Supplies the system time through platform Now() and pauses in 100 ms sleeps that check the stop
 * flag between them.
 */
#include "service/feeds/schedulerclock.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "platform/time.h"

namespace bvk {

std::time_t SystemSchedulerClock::Now() { return bvk::Now(); }

bool SystemSchedulerClock::Pause(int ms, const std::atomic<bool>& stop) {
  constexpr int kStepMs = 100;
  while (ms > 0 && !stop) {
    int step = std::min(ms, kStepMs);
    std::this_thread::sleep_for(std::chrono::milliseconds(step));
    ms -= step;
  }
  return !stop;
}

}  // namespace bvk
