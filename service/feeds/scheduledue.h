#pragma once
// Whether one feed's schedule list fires now. The three passes of the scheduler ask differently:
// the start-up and pending passes (not timed, minute count 0) take the entries of service start,
// the pending pass only those with the new-article trigger; the minute pass (timed) takes the
// periodic entries whose interval divides the minute count, inside their window when they have
// one, and the once entries at the current hour and minute. The local time is the caller's, so
// a schedule can be asked about any moment.
#include <ctime>
#include <string>
#include <string_view>

namespace bvk {

// The files a count entry ("more than N new articles") counts: the regular files of a directory
// that match a mask.
struct CountedFiles {
  std::string directory;
  std::string mask;
};

// True when an entry fires; `fired` (may be null) gets that entry, or "" when none fires. The
// first entry in list order that qualifies is the one. `count` null: a count entry is taken as
// a once entry of service start.
bool ScheduleDue(std::string_view timerList, long minuteCount, bool timedPass,
                 const CountedFiles* count, bool triggerOnly, std::string* fired,
                 const std::tm& localNow);
// The same at the current local time.
bool ScheduleDue(std::string_view timerList, long minuteCount, bool timedPass,
                 const CountedFiles* count, bool triggerOnly, std::string* fired);

}  // namespace bvk
