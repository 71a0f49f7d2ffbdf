/*
 * Converts between a TimerSpec and the form the two schedule editors show, in both directions.
 * LoadScheduleForm picks a frequency by which entry fields are set and fills the form's texts from
 * it. BuildSchedule goes the other way, building a fresh TimerSpec from the form, judging it and
 * writing its sentence through DescribeSchedule. The last test of validity is TimerRoundTrips,
 * which encodes the entry and decodes it again. StepClockText stands apart and serves the clock
 * spin controls.
 */
#include "admindlg/scheduleform.h"

#include <algorithm>
#include <cstdlib>

namespace bvk::admin {

namespace {

// atoi reads leading digits and gives 0 for text without them ("12x" is 12, "abc" is 0), so
// callers treat 0 or less as no number.
int Number(const std::string& text) { return std::atoi(text.c_str()); }

// The interval as the editors show it: whole hours above 60 minutes in hours.
void LoadInterval(const TimerSpec& entry, ScheduleForm& form) {
  // Only multiples of 60 above an hour switch to hours: 120 shows "2" hours, while 60 and 90 stay
  // in minutes.
  if (entry.interval >= 61 && entry.interval % 60 == 0) {
    form.interval = std::to_string(entry.interval / 60);
    form.unit = 1;
  } else {
    form.interval = std::to_string(entry.interval);
    form.unit = 0;
  }
}

void LoadWindow(const TimerSpec& entry, ScheduleForm& form) {
  // Equal bounds (for example both 0) mean the whole day, and the form then keeps its default
  // window texts.
  form.between = entry.from < entry.to;
  if (form.between) {
    form.windowFrom = FormatClockTime(entry.from);
    form.windowTo = FormatClockTime(entry.to);
  }
}

// The periodic part of the entry; false when the controls do not make one.
bool BuildPeriodic(const ScheduleForm& form, TimerSpec& entry) {
  bool valid = true;
  // This is set before any check, so the sentence describes a periodic entry even when the entry
  // is invalid.
  entry.periodic = 1;
  if (form.between) {
    entry.to = ParseClockTime(form.windowTo);
    entry.from = ParseClockTime(form.windowFrom);
    // A negative time or an empty or reversed window fails, but the parsed values stay in the
    // entry for the sentence.
    if (entry.from < 0 || entry.to <= 0 || entry.from >= entry.to) valid = false;
  }
  const int n = Number(form.interval);
  // A unit of -1 (neither radio button chosen) fails too.
  if (n <= 0 || form.unit < 0) valid = false;
  // Hours are capped at 24 before conversion: "30" hours gives 1440 minutes and "2" gives 120.
  // Minutes are taken as typed, and the value is stored even when invalid.
  entry.interval = form.unit == 1 ? std::min(n, 24) * 60 : n;
  return valid;
}

}  // namespace

ScheduleForm LoadScheduleForm(const TimerSpec& entry, ScheduleKind kind) {
  ScheduleForm form;
  // Bits beyond the seven day boxes are dropped.
  form.days = entry.days & kAllDays;
  if (kind == ScheduleKind::kPullPush) {
    form.limit = "2048";
    if (entry.periodic) {
      form.frequency = kPeriodic;
      LoadInterval(entry, form);
      LoadWindow(entry, form);
    } else {
      form.frequency = kOnce;
      // A start time of 0 or below reads as "at startup", which is why BuildSchedule rejects 00:00
      // for a set time.
      form.onceChoice = entry.from < 1 ? kAtStartup : kOnceAt;
      if (entry.from >= 1) form.onceTime = FormatClockTime(entry.from);
    }
    form.limited = entry.limit >= 1;
    if (form.limited) form.limit = std::to_string(entry.limit);
    return form;
  }
  // The order matters: a limit wins over periodic, so an entry with both opens as kOutbasket.
  form.limit = "10";
  if (entry.limit >= 1) {
    form.frequency = kOutbasket;
    form.limit = std::to_string(entry.limit);
  } else if (entry.periodic) {
    form.frequency = kPeriodic;
    LoadInterval(entry, form);
    LoadWindow(entry, form);
  } else if (entry.from < 1) {
    form.frequency = kImmediately;
  } else {
    form.frequency = kOnce;
    form.onceTime = FormatClockTime(entry.from);
  }
  return form;
}

BuiltSchedule BuildSchedule(const ScheduleForm& form, ScheduleKind kind) {
  BuiltSchedule built;
  TimerSpec& entry = built.entry;
  entry.days = form.days & kAllDays;
  // Without any day the entry is invalid from the start. Later steps can only clear valid, never
  // set it again.
  bool valid = entry.days != 0;
  if (kind == ScheduleKind::kPullPush) {
    if (form.frequency == kOnce) {
      entry.periodic = 0;
      if (form.onceChoice == kOnceAt) {
        entry.from = ParseClockTime(form.onceTime);
        // 00:00 would read back as "at service start".
        if (entry.from <= 0) valid = false;
      }
    } else if (form.frequency == kPeriodic) {
      // BuildPeriodic runs first so that its fields are written even when the days have already
      // failed.
      valid = BuildPeriodic(form, entry) && valid;
    } else {
      // Frequency 0 (no choice) is invalid.
      valid = false;
    }
    // The limit is not checked here. "0" or unreadable text gives 0, which LoadScheduleForm reads
    // back as no limit.
    if (form.limited) entry.limit = Number(form.limit);
  } else {
    // Trigger 1 is set on every import/export entry, valid or not.
    entry.trigger = 1;
    if (form.frequency == kImmediately) {
      entry.periodic = 0;
    } else if (form.frequency == kOutbasket) {
      entry.limit = Number(form.limit);
      if (entry.limit <= 0) valid = false;
    } else if (form.frequency == kOnce) {
      entry.from = ParseClockTime(form.onceTime);
      // 00:00 would read back as "immediately".
      if (entry.from <= 0) valid = false;
    } else if (form.frequency == kPeriodic) {
      valid = BuildPeriodic(form, entry) && valid;
    } else {
      valid = false;
    }
  }
  // The round trip is checked only for an otherwise valid entry. When it fails, the entry is kept
  // but OK stays off.
  if (valid && !TimerRoundTrips(entry)) valid = false;
  built.valid = valid;
  // The sentence is written even for an invalid entry, so it keeps up with the controls. Pull/push
  // uses description form 0 and import/export uses form 1.
  DescribeSchedule(entry.periodic, entry.from, entry.to, entry.interval, entry.days, entry.limit,
                   built.description, "  ", kind == ScheduleKind::kPullPush ? 0 : 1);
  return built;
}

bool TimerRoundTrips(const TimerSpec& entry) {
  std::string text;
  // A result of 0 from EncodeTimer counts as failure. Otherwise every one of the seven fields must
  // come back equal.
  if (EncodeTimer(entry.periodic, entry.from, entry.to, entry.interval, entry.days, entry.limit, entry.trigger,
                  text) == 0)
    return false;
  TimerSpec back;
  if (!DecodeTimer(back, text)) return false;
  return back.periodic == entry.periodic && back.from == entry.from && back.to == entry.to &&
         back.interval == entry.interval && back.days == entry.days && back.limit == entry.limit &&
         back.trigger == entry.trigger;
}

std::string StepClockText(std::string_view text, bool up) {
  int t = ParseClockTime(text);
  // Unreadable text starts from 00:00.
  if (t < 0) t = 0;
  t += up ? 30 : -30;
  // Worked cases: "24:00" up gives 1470 (24:30) and is kept, "24:30" up gives 1500 and wraps to 0,
  // and "00:00" down gives -30, which becomes 1440.
  if (t > 1470) t = 0;
  if (t < 0) t = 1440;
  return FormatClockTime(t);
}

}  // namespace bvk::admin
