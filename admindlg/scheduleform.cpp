#include "admindlg/scheduleform.h"

#include <algorithm>
#include <cstdlib>

namespace bvk::admin {

namespace {

int Number(const std::string& text) { return std::atoi(text.c_str()); }

// The interval as the editors show it: whole hours above 60 minutes in hours.
void LoadInterval(const TimerSpec& spec, ScheduleForm& form) {
  if (spec.interval >= 61 && spec.interval % 60 == 0) {
    form.interval = std::to_string(spec.interval / 60);
    form.unit = 1;
  } else {
    form.interval = std::to_string(spec.interval);
    form.unit = 0;
  }
}

void LoadWindow(const TimerSpec& spec, ScheduleForm& form) {
  form.between = spec.from < spec.to;
  if (form.between) {
    form.windowFrom = FormatClockTime(spec.from);
    form.windowTo = FormatClockTime(spec.to);
  }
}

// The periodic part of the entry; false when the controls do not make one.
bool BuildPeriodic(const ScheduleForm& form, TimerSpec& spec) {
  bool valid = true;
  spec.periodic = 1;
  if (form.between) {
    spec.to = ParseClockTime(form.windowTo);
    spec.from = ParseClockTime(form.windowFrom);
    if (spec.from < 0 || spec.to <= 0 || spec.from >= spec.to) valid = false;
  }
  const int n = Number(form.interval);
  if (n <= 0 || form.unit < 0) valid = false;
  spec.interval = form.unit == 1 ? std::min(n, 24) * 60 : n;
  return valid;
}

}  // namespace

ScheduleForm LoadScheduleForm(const TimerSpec& spec, ScheduleKind kind) {
  ScheduleForm form;
  form.days = spec.days & kAllDays;
  if (kind == ScheduleKind::kPullPush) {
    form.limit = "2048";
    if (spec.periodic) {
      form.frequency = kPeriodic;
      LoadInterval(spec, form);
      LoadWindow(spec, form);
    } else {
      form.frequency = kOnce;
      form.onceChoice = spec.from < 1 ? kAtStartup : kOnceAt;
      if (spec.from >= 1) form.onceTime = FormatClockTime(spec.from);
    }
    form.limited = spec.limit >= 1;
    if (form.limited) form.limit = std::to_string(spec.limit);
    return form;
  }
  form.limit = "10";
  if (spec.limit >= 1) {
    form.frequency = kOutbasket;
    form.limit = std::to_string(spec.limit);
  } else if (spec.periodic) {
    form.frequency = kPeriodic;
    LoadInterval(spec, form);
    LoadWindow(spec, form);
  } else if (spec.from < 1) {
    form.frequency = kImmediately;
  } else {
    form.frequency = kOnce;
    form.onceTime = FormatClockTime(spec.from);
  }
  return form;
}

BuiltSchedule BuildSchedule(const ScheduleForm& form, ScheduleKind kind) {
  BuiltSchedule built;
  TimerSpec& spec = built.spec;
  spec.days = form.days & kAllDays;
  bool valid = spec.days != 0;
  if (kind == ScheduleKind::kPullPush) {
    if (form.frequency == kOnce) {
      spec.periodic = 0;
      if (form.onceChoice == kOnceAt) {
        spec.from = ParseClockTime(form.onceTime);
        // 00:00 would read back as "at service start".
        if (spec.from <= 0) valid = false;
      }
    } else if (form.frequency == kPeriodic) {
      valid = BuildPeriodic(form, spec) && valid;
    } else {
      valid = false;
    }
    if (form.limited) spec.limit = Number(form.limit);
  } else {
    spec.trigger = 1;
    if (form.frequency == kImmediately) {
      spec.periodic = 0;
    } else if (form.frequency == kOutbasket) {
      spec.limit = Number(form.limit);
      if (spec.limit <= 0) valid = false;
    } else if (form.frequency == kOnce) {
      spec.from = ParseClockTime(form.onceTime);
      // 00:00 would read back as "immediately".
      if (spec.from <= 0) valid = false;
    } else if (form.frequency == kPeriodic) {
      valid = BuildPeriodic(form, spec) && valid;
    } else {
      valid = false;
    }
  }
  if (valid && !TimerRoundTrips(spec)) valid = false;
  built.valid = valid;
  DescribeSchedule(spec.periodic, spec.from, spec.to, spec.interval, spec.days, spec.limit,
                   built.description, "  ", kind == ScheduleKind::kPullPush ? 0 : 1);
  return built;
}

bool TimerRoundTrips(const TimerSpec& spec) {
  std::string text;
  if (EncodeTimer(spec.periodic, spec.from, spec.to, spec.interval, spec.days, spec.limit, spec.trigger,
                  text) == 0)
    return false;
  TimerSpec back;
  if (!DecodeTimer(back, text)) return false;
  return back.periodic == spec.periodic && back.from == spec.from && back.to == spec.to &&
         back.interval == spec.interval && back.days == spec.days && back.limit == spec.limit &&
         back.trigger == spec.trigger;
}

std::string StepClockText(std::string_view text, bool up) {
  int t = ParseClockTime(text);
  if (t < 0) t = 0;
  t += up ? 30 : -30;
  if (t > 1470) t = 0;
  if (t < 0) t = 1440;
  return FormatClockTime(t);
}

}  // namespace bvk::admin
