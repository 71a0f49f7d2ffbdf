/*
 * Tests the model behind the schedule editors without any widgets. LoadScheduleForm turns a
 * TimerSpec into control values, and BuildSchedule turns control values back into a TimerSpec with
 * a validity flag and a description. StepClockText gives the spin-arrow step. TimerText runs
 * EncodeTimer, so the expectations are compared as codec strings.
 */
#include "admindlg/scheduleform.h"

#include <gtest/gtest.h>

namespace bvk::admin {
namespace {

// Times are minutes after midnight, so 360 is 06:00 and 1080 is 18:00. Days form a bit mask where
// 0x1F is Mon to Fri and 127 is all days.
TimerSpec Periodic(int interval, int from, int to, int days, int limit = 0) {
  TimerSpec t;
  t.periodic = 1;
  t.interval = interval;
  t.from = from;
  t.to = to;
  t.days = days;
  t.limit = limit;
  return t;
}

TimerSpec Once(int from, int days, int limit = 0) {
  TimerSpec t;
  t.from = from;
  t.days = days;
  t.limit = limit;
  return t;
}

std::string TimerText(const TimerSpec& t) {
  std::string text;
  EncodeTimer(t.periodic, t.from, t.to, t.interval, t.days, t.limit, t.trigger, text);
  return text;
}

// Opening an entry and confirming it unchanged writes the same timer string.
TEST(ScheduleForm, EntriesReopenAsTheyWere) {
  struct Case {
    TimerSpec entry;
    ScheduleKind kind;
    int frequency;
    std::string interval;
    int unit;
  };
  TimerSpec tuesday = Once(0, 0x2);
  // Whole hours above 60 minutes show in hours (120 as 2, 1440 as 24), while 60 stays in minutes.
  // Once entries show the default "30". For import entries, time 0 with no limit loads as
  // Immediately, limit 5 as Outbasket, and 600 as Once.
  const Case cases[] = {
      {tuesday, ScheduleKind::kPullPush, kOnce, "30", 0},
      {Periodic(30, 360, 1080, 0x1F), ScheduleKind::kPullPush, kPeriodic, "30", 0},
      {Periodic(120, 0, 0, 127), ScheduleKind::kPullPush, kPeriodic, "2", 1},
      {Periodic(60, 0, 0, 127), ScheduleKind::kPullPush, kPeriodic, "60", 0},
      {Periodic(1440, 0, 0, 127), ScheduleKind::kPullPush, kPeriodic, "24", 1},
      {Once(13 * 60 + 30, 127, 2048), ScheduleKind::kPullPush, kOnce, "30", 0},
      {Periodic(45, 480, 1200, 0x60), ScheduleKind::kImportExport, kPeriodic, "45", 0},
      {Once(0, 127), ScheduleKind::kImportExport, kImmediately, "30", 0},
      {Once(600, 127), ScheduleKind::kImportExport, kOnce, "30", 0},
      {Once(0, 127, 5), ScheduleKind::kImportExport, kOutbasket, "30", 0},
  };
  for (const auto& c : cases) {
    TimerSpec entry = c.entry;
    // Import/export builds always set trigger 1, so the expected entry gets it too for the round
    // trip to match.
    if (c.kind == ScheduleKind::kImportExport) entry.trigger = 1;
    ScheduleForm form = LoadScheduleForm(entry, c.kind);
    EXPECT_EQ(form.frequency, c.frequency) << TimerText(entry);
    EXPECT_EQ(form.interval, c.interval) << TimerText(entry);
    EXPECT_EQ(form.unit, c.unit) << TimerText(entry);
    BuiltSchedule built = BuildSchedule(form, c.kind);
    EXPECT_TRUE(built.valid) << TimerText(entry);
    EXPECT_EQ(TimerText(built.entry), TimerText(entry));
  }
}

// What the controls make, as timer strings of the codec, and when OK is refused.
TEST(ScheduleForm, ControlsMakeTimerStrings) {
  struct Case {
    const char* what;
    ScheduleForm form;
    ScheduleKind kind;
    bool valid;
    std::string timer;  // when valid
  };
  // The size limit text is "2048" but limited stays false, so the limit encodes as 00000. The 6:00
  // to 18:00 window counts only when between is set.
  auto periodic = [](std::string interval, int unit, bool between = false, std::string from = "6:00",
                     std::string to = "18:00") {
    ScheduleForm f;
    f.days = 127;
    f.frequency = kPeriodic;
    f.interval = std::move(interval);
    f.unit = unit;
    f.between = between;
    f.windowFrom = std::move(from);
    f.windowTo = std::move(to);
    f.limit = "2048";
    return f;
  };
  auto once = [](int choice, std::string time) {
    ScheduleForm f;
    f.days = 127;
    f.frequency = kOnce;
    f.onceChoice = choice;
    f.onceTime = std::move(time);
    f.limit = "2048";
    return f;
  };
  ScheduleForm noDays = periodic("30", 0);
  noDays.days = 0;
  ScheduleForm limited = once(kAtStartup, "12:00");
  limited.limited = true;
  ScheduleForm outbasket;
  outbasket.days = 127;
  outbasket.frequency = kOutbasket;
  outbasket.limit = "5";
  ScheduleForm outbasketZero = outbasket;
  outbasketZero.limit = "0";
  ScheduleForm immediately;
  immediately.days = 0x1F;
  immediately.frequency = kImmediately;
  ScheduleForm onceImport = once(0, "7:30");
  ScheduleForm onceImportMidnight = once(0, "00:00");

  // A periodic value is (interval*2 + hour flag)*2 + 1. Thus 30 minutes gives 121, 2 hours give
  // (4+1)*2+1 = 11, and 24 hours give 99. The interval sits below bit 6, so 63 minutes still fit,
  // 120 minutes become 2 hours, and 90 minutes are refused.
  const Case cases[] = {
      {"every 30 min", periodic("30", 0), ScheduleKind::kPullPush, true, "12100000127" "0"},
      {"2 hours", periodic("2", 1), ScheduleKind::kPullPush, true, "11" "00000" "127" "0"},
      {"30 hours is 24", periodic("30", 1), ScheduleKind::kPullPush, true, "99" "00000" "127" "0"},
      {"120 minutes in hours", periodic("120", 0), ScheduleKind::kPullPush, true, "11" "00000" "127" "0"},
      {"60 minutes", periodic("60", 0), ScheduleKind::kPullPush, true, "241" "00000" "127" "0"},
      {"63 minutes", periodic("63", 0), ScheduleKind::kPullPush, true, "253" "00000" "127" "0"},
      {"90 minutes", periodic("90", 0), ScheduleKind::kPullPush, false, ""},
      {"empty interval", periodic("", 0), ScheduleKind::kPullPush, false, ""},
      {"no unit", periodic("30", -1), ScheduleKind::kPullPush, false, ""},
      {"no days", noDays, ScheduleKind::kPullPush, false, ""},
      {"window", periodic("30", 0, true), ScheduleKind::kPullPush, true,
       std::to_string((((1080u << 17) | (360u << 6) | 30u) * 2 + 0) * 2 + 1) + "00000" "127" "0"},
      {"window reversed", periodic("30", 0, true, "18:00", "6:00"), ScheduleKind::kPullPush, false, ""},
      {"window from 00:00", periodic("30", 0, true, "00:00", "6:00"), ScheduleKind::kPullPush, false, ""},
      {"window without separator", periodic("30", 0, true, "600", "18:00"), ScheduleKind::kPullPush, false, ""},
      {"at startup", once(kAtStartup, "12:00"), ScheduleKind::kPullPush, true, "0" "00000" "127" "0"},
      {"at 12:00", once(kOnceAt, "12:00"), ScheduleKind::kPullPush, true, "1440" "00000" "127" "0"},
      {"at 00:00", once(kOnceAt, "00:00"), ScheduleKind::kPullPush, false, ""},
      {"at nonsense", once(kOnceAt, "noon"), ScheduleKind::kPullPush, false, ""},
      {"size limit", limited, ScheduleKind::kPullPush, true, "0" "02048" "127" "0"},
      {"outbasket 5", outbasket, ScheduleKind::kImportExport, true, "0" "00005" "127" "1"},
      {"outbasket 0", outbasketZero, ScheduleKind::kImportExport, false, ""},
      {"immediately", immediately, ScheduleKind::kImportExport, true, "0" "00000" "031" "1"},
      {"import once", onceImport, ScheduleKind::kImportExport, true, "900" "00000" "127" "1"},
      {"import once 00:00", onceImportMidnight, ScheduleKind::kImportExport, false, ""},
      {"import periodic", periodic("30", 0), ScheduleKind::kImportExport, true, "121" "00000" "127" "1"},
  };
  // The trigger is checked even when the build is refused, since it follows the kind alone.
  for (const auto& c : cases) {
    BuiltSchedule built = BuildSchedule(c.form, c.kind);
    EXPECT_EQ(built.valid, c.valid) << c.what;
    if (c.valid) {
      EXPECT_EQ(TimerText(built.entry), c.timer) << c.what;
    }
    EXPECT_EQ(built.entry.trigger, c.kind == ScheduleKind::kImportExport ? 1 : 0) << c.what;
  }
}

TEST(ScheduleForm, DescriptionsWithTheEditorsPrefix) {
  ScheduleForm f = LoadScheduleForm(Periodic(30, 360, 1080, 0x1F), ScheduleKind::kPullPush);
  // The description starts with two spaces and lists Mon to Fri by name instead of "all days".
  EXPECT_EQ(BuildSchedule(f, ScheduleKind::kPullPush).description,
            "  Every 30 Minutes between 06:00 and 18:00 on Mon,Tue,Wed,Thu,Fri");
  TimerSpec five = Once(0, 127, 5);
  five.trigger = 1;
  EXPECT_EQ(BuildSchedule(LoadScheduleForm(five, ScheduleKind::kImportExport), ScheduleKind::kImportExport)
                .description,
            "  If more than 5 new articles are available");
}

TEST(ScheduleForm, SpinSteps) {
  // Down from 00:00 wraps to 24:00, and up from 24:00 or 24:30 wraps past midnight. Unreadable
  // text steps as if it were 00:00, and results carry a leading zero, as in 05:30.
  const std::tuple<const char*, bool, const char*> cases[] = {
      {"00:00", false, "24:00"}, {"24:00", true, "00:30"}, {"12:00", true, "12:30"},
      {"6:00", false, "05:30"},  {"24:30", true, "01:00"}, {"junk", true, "00:30"}};
  for (auto [from, up, to] : cases) EXPECT_EQ(StepClockText(from, up), to) << from << (up ? " up" : " down");
}

}  // namespace
}  // namespace bvk::admin
