#pragma once
// The schedule editors' form apart from their views: what the controls show for a TimerSpec,
// the TimerSpec (and its validity and sentence) that the controls make, and the spin step of a
// clock text. OK is allowed only for an entry that the timer string holds as it was chosen.
#include <string>
#include <string_view>

#include "common/schedule.h"

namespace bvk::admin {

enum class ScheduleKind {
  kPullPush,      // dialog 1200: description form 0, trigger 0
  kImportExport,  // dialog 1210: description form 1, trigger 1
};

// Control ids of the frequency choices, as in the dialogs.
constexpr int kOnce = 200;
constexpr int kAtStartup = 210;  // 1200, below "Once..."
constexpr int kOnceAt = 220;     // 1200, below "Once..."
constexpr int kPeriodic = 300;
constexpr int kImmediately = 400;  // 1210
constexpr int kOutbasket = 410;    // 1210 (hidden)

struct ScheduleForm {
  int days = 0;              // boxes 101..107 as bits 0..6
  int frequency = 0;         // kOnce or kPeriodic; 1210 also kImmediately or kOutbasket; 0 none
  int onceChoice = 0;        // 1200: kAtStartup, kOnceAt or 0 (neither)
  std::string onceTime = "12:00";
  std::string interval = "30";
  int unit = 0;              // 0 Minutes, 1 Hours, -1 none
  bool between = false;      // "between" rather than "the whole day"
  std::string windowFrom = "6:00";
  std::string windowTo = "18:00";
  bool limited = false;      // 1200: "Only articles less than" rather than "No limit"
  std::string limit;         // edit 420: "2048" (1200) or "10" (1210) unless the entry has one
};

struct BuiltSchedule {
  TimerSpec entry;
  bool valid = false;
  std::string description;  // with the editors' prefix of two blanks
};

// The controls of a dialog opened on an entry.
ScheduleForm LoadScheduleForm(const TimerSpec& entry, ScheduleKind kind);
// The entry the controls make, whether OK may take it, and its sentence.
BuiltSchedule BuildSchedule(const ScheduleForm& form, ScheduleKind kind);
// True when the timer string of the entry reads back as the same entry.
bool TimerRoundTrips(const TimerSpec& entry);
// A spin step of a clock text by 30 minutes: above 24:30 wraps to 00:00, below 00:00 to 24:00.
std::string StepClockText(std::string_view text, bool up);

}  // namespace bvk::admin
