/*
 * Decides whether one feed's schedule list fires. Each timer entry is decoded and kept only when
 * its day bits include today. A count entry then fires by counting files in a directory, while
 * every other entry must pass its time rule for the kind of pass. The first entry in list order
 * that passes is the answer. The second overload supplies the current local time.
 */
#include "service/feeds/scheduledue.h"

#include <cstdio>

#include "common/schedule.h"
#include "platform/fs.h"
#include "platform/time.h"

namespace bvk {

namespace {

// Monday is bit 1 and Saturday bit 32; Sunday, which tm_wday numbers 0, is bit 64, so Wednesday
// (3) gives 1 << 2 = 4.
int TodayBit(const std::tm& now) { return now.tm_wday == 0 ? 64 : 1 << (now.tm_wday - 1); }

std::string ClockText(const std::tm& now) {
  char buf[16];
  // Each field is taken modulo 100, so it stays within two digits and the text fits the buffer as
  // "HH:MM".
  std::snprintf(buf, sizeof buf, "%02d:%02d", now.tm_hour % 100, now.tm_min % 100);
  return buf;
}

// More than `limit` matching files; the count stops at limit + 1. Links are not counted.
bool MoreFilesThan(const CountedFiles& count, int limit) {
  int n = 0;
  for (const auto& entry : ListDirectory(count.directory, count.mask)) {
    if (entry.isDirectory || !IsRegularFile(JoinPath(count.directory, entry.name))) continue;
    if (++n > limit) return true;
  }
  return false;
}

// Whether the entry's time rule lets it take part in this pass.
bool Qualifies(const TimerSpec& t, long minuteCount, bool timedPass, const std::string& now) {
  if (t.periodic) {
    // An interval of 0 never fires, which also avoids a division by zero; a minute count of 0 (the
    // untimed passes) never fires a periodic entry. With interval 15, minute 45 fires and minute
    // 50 does not.
    if (t.interval == 0 || minuteCount <= 0 || minuteCount % t.interval != 0) return false;
    // Both ends of the window are included; the clock texts compare as the times do.
    if (timedPass && t.from < t.to) {
      if (FormatClockTime(t.from) > now || FormatClockTime(t.to) < now) return false;
    }
    return true;
  }
  // Untimed passes take only once entries without a time, which are the entries of service start;
  // the minute pass takes once entries whose time text equals the current minute.
  if (!timedPass) return t.from == 0;
  return t.from > 0 && FormatClockTime(t.from) == now;
}

}  // namespace

bool ScheduleDue(std::string_view timerList, long minuteCount, bool timedPass,
                 const CountedFiles* count, bool triggerOnly, std::string* fired,
                 const std::tm& localNow) {
  const int today = TodayBit(localNow);
  const std::string now = ClockText(localNow);
  for (const auto& entry : SplitTimerList(timerList)) {
    TimerSpec t;
    if (!DecodeTimer(t, entry) || !(t.days & today)) continue;
    // A count entry never reaches the time rule. The pending pass skips it, and any other pass
    // fires it only when the file count exceeds the limit. With a null count the entry falls
    // through as a once entry.
    if (!t.periodic && t.limit > 0 && count) {
      if (triggerOnly) continue;
      if (MoreFilesThan(*count, t.limit)) {
        if (fired) *fired = entry;
        return true;
      }
      continue;
    }
    if (!Qualifies(t, minuteCount, timedPass, now)) continue;
    // On the pending pass only entries carrying the new-article trigger may fire.
    if (!triggerOnly || t.trigger) {
      if (fired) *fired = entry;
      return true;
    }
  }
  // Cleared so that a caller reusing the string sees "" when nothing fired.
  if (fired) fired->clear();
  return false;
}

bool ScheduleDue(std::string_view timerList, long minuteCount, bool timedPass,
                 const CountedFiles* count, bool triggerOnly, std::string* fired) {
  return ScheduleDue(timerList, minuteCount, timedPass, count, triggerOnly, fired, LocalTime(Now()));
}

}  // namespace bvk
