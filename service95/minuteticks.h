#pragma once
// The minute timer of the single-threaded host on the clock: one pass per clock minute, armed
// just after the minute changes, with the minute count taken from the clock (whole minutes since
// start-up), so the minutes that a long feed job held the thread are not lost. Once entries of
// missed minutes are tried at each of them (at most 60, in order, with minute count 0 so that
// periodic entries stay out); periodic entries only at the current minute.
#include <cstdint>
#include <ctime>
#include <vector>

namespace bvk {

struct MinutePassAt {
  long minuteCount = 0;  // 0: a catch-up pass for once entries only
  std::time_t when = 0;
};

class MinuteTicks {
 public:
  explicit MinuteTicks(std::time_t start);
  // The passes due at `now`, in order; none when the clock minute has not changed.
  std::vector<MinutePassAt> Due(std::time_t now);
  // Milliseconds from `nowMs` (since the epoch) to just after the next clock minute.
  static int MsToNextMinute(int64_t nowMs);

 private:
  long firstMinute_;
  long lastMinute_;
};

}  // namespace bvk
