/*
 * Turns clock readings into minute passes: a minute is a whole 60-second step of time_t, counted
 * from the start minute, and lastMinute_ is the last minute already passed.
 */
#include "service95/minuteticks.h"

#include <algorithm>

namespace bvk {

namespace {
constexpr long kMaxMissedMinutes = 60;
constexpr int64_t kAfterMinuteMs = 200;

long MinuteOf(std::time_t t) { return static_cast<long>(t / 60); }
}  // namespace

MinuteTicks::MinuteTicks(std::time_t start) : firstMinute_(MinuteOf(start)), lastMinute_(firstMinute_) {}

std::vector<MinutePassAt> MinuteTicks::Due(std::time_t now) {
  std::vector<MinutePassAt> passes;
  const long minute = MinuteOf(now);
  if (minute <= lastMinute_) return passes;
  // Catch-ups cover at most the 60 minutes before now. With lastMinute_ 100 and now in minute 200,
  // passes run for 140..199, then one for 200.
  for (long m = std::max(lastMinute_ + 1, minute - kMaxMissedMinutes); m < minute; ++m)
    passes.push_back({0, static_cast<std::time_t>(m) * 60});
  passes.push_back({minute - firstMinute_, now});
  lastMinute_ = minute;
  return passes;
}

int MinuteTicks::MsToNextMinute(int64_t nowMs) {
  // Example: nowMs 125000 gives next 180200, so the wait is 55200 ms.
  const int64_t next = (nowMs / 60000 + 1) * 60000 + kAfterMinuteMs;
  return static_cast<int>(next - nowMs);
}

}  // namespace bvk
