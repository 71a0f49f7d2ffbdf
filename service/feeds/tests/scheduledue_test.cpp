/*
 * Tests how ScheduleDue decides whether a timer list fires in one scheduler pass at a given local
 * time, and which entry it reports as fired. Periodic and Once build single entries through
 * EncodeTimer. A Pass bundles the minute counter, the timed flag and the trigger-only flag for the
 * start-up, pending and per-minute passes. The last test points the count form at a real directory
 * through CountedFiles.
 */
#include "service/feeds/scheduledue.h"

#include <gtest/gtest.h>

#include <string>

#include "common/schedule.h"
#include "platform/fs.h"
#include "service/feeds/feedtable.h"
#include "testing/test_root.h"

namespace bvk {
namespace {

// Numbered like std::tm's tm_wday, with Sunday 0. The day masks in the cases put Monday at bit 1
// and Sunday at bit 64.
enum Day { kSun = 0, kMon, kTue, kWed, kThu, kFri, kSat };

// Only weekday, hour and minute are filled in; every other field of the tm stays zero.
std::tm At(Day day, int hour, int minute) {
  std::tm t{};
  t.tm_wday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  return t;
}

// from and to are minutes of the day (8 * 60 is 08:00), and interval is in minutes, so 120 means
// two hours. from not below to counts as no window.
std::string Periodic(int from, int to, int interval, int days = kAllDays, int limit = 0, int trigger = 0) {
  std::string s;
  EncodeTimer(1, from, to, interval, days, limit, trigger, s);
  return s;
}
// A single-time entry: to and interval are zero. A non-zero limit and trigger give the count form
// used by the later tests.
std::string Once(int from, int days = kAllDays, int limit = 0, int trigger = 0) {
  std::string s;
  EncodeTimer(0, from, 0, 0, days, limit, trigger, s);
  return s;
}

// The three passes as the scheduler asks.
struct Pass {
  // The pass's minute counter. A periodic entry fires only when this is a multiple of its
  // interval: 15, 30 and 45 fire for interval 15, but 16 does not.
  long count;
  bool timed;
  bool triggerOnly;
};
// The start-up pass is untimed, the pending pass is untimed and trigger-only, and Minute gives a
// timed pass with its counter.
constexpr Pass kStartup{0, false, false};
constexpr Pass kPending{0, false, true};
Pass Minute(long count) { return {count, true, false}; }

struct Case {
  const char* what;
  std::string list;
  Pass pass;
  std::tm now;
  bool fires;
};

TEST(ScheduleDue, EntriesFireInTheirPassesOnlyAtTheirTimes) {
  const std::string window = Periodic(8 * 60, 17 * 60, 15);
  // Mask 0x1F covers Monday through Friday: Friday fires, Saturday (bit 32) and Sunday (bit 64) do
  // not.
  const std::string at0630 = Once(6 * 60 + 30, 0x1F);
  const std::string startup = "0000001270", immediate = "0000001271";
  // Window 08:00 to 17:00 every 15 minutes. Count 30 at 17:00 fires because the upper end is
  // included, while 17:01 and 07:59 are outside.
  const Case cases[] = {
      {"window, inside, multiple", window, Minute(15), At(kMon, 8, 0), true},
      {"window, upper end included", window, Minute(30), At(kMon, 17, 0), true},
      {"window, after it", window, Minute(30), At(kMon, 17, 1), false},
      {"window, before it", window, Minute(45), At(kMon, 7, 59), false},
      {"window, not a multiple", window, Minute(16), At(kMon, 9, 0), false},
      {"no window: every multiple", Periodic(0, 0, 15), Minute(45), At(kMon, 3, 7), true},
      {"from not below to: no window", Periodic(600, 600, 15), Minute(15), At(kMon, 3, 7), true},
      {"periodic in the start-up pass", Periodic(0, 0, 15), kStartup, At(kMon, 3, 7), false},
      {"interval 0 never fires", Periodic(0, 0, 0), Minute(60), At(kMon, 3, 7), false},
      {"hours interval", Periodic(0, 0, 120), Minute(240), At(kMon, 3, 7), true},
      {"once at its minute", at0630, Minute(7), At(kFri, 6, 30), true},
      {"once the minute after", at0630, Minute(7), At(kFri, 6, 31), false},
      {"once, Saturday outside the mask", at0630, Minute(7), At(kSat, 6, 30), false},
      {"once, Sunday outside the mask", at0630, Minute(7), At(kSun, 6, 30), false},
      {"once at a time is no start-up entry", at0630, kStartup, At(kFri, 6, 30), false},
      {"Sunday bit 64", Once(6 * 60 + 30, 64), Minute(1), At(kSun, 6, 30), true},
      {"Sunday without bit 64", Once(6 * 60 + 30, 63), Minute(1), At(kSun, 6, 30), false},
      {"Monday bit 1", Once(6 * 60 + 30, 1), Minute(1), At(kMon, 6, 30), true},
      {"start-up entry at start", startup, kStartup, At(kMon, 3, 7), true},
      {"start-up entry, pending pass", startup, kPending, At(kMon, 3, 7), false},
      {"start-up entry, minute pass", startup, Minute(1), At(kMon, 3, 7), false},
      {"immediate entry at start", immediate, kStartup, At(kMon, 3, 7), true},
      {"immediate entry, pending pass", immediate, kPending, At(kMon, 3, 7), true},
      {"immediate entry, minute pass", immediate, Minute(1), At(kMon, 3, 7), false},
      {"count form without files: as immediate", Once(0, kAllDays, 10, 1), kPending, At(kMon, 3, 7), true},
      {"import rewrite runs every minute", RewriteImportTimers(immediate), Minute(7), At(kSun, 3, 7), true},
      {"import rewrite keeps the days", RewriteImportTimers("0000000311"), Minute(7), At(kMon, 3, 7), true},
      {"import rewrite, Sunday outside", RewriteImportTimers("0000000311"), Minute(7), At(kSun, 3, 7), false},
      {"second entry fires", at0630 + ";" + immediate, kPending, At(kMon, 3, 7), true},
      {"empty list", "", kStartup, At(kMon, 3, 7), false},
  };
  for (const auto& c : cases) {
    // Seeded with a non-empty value so the check below shows that a call that does not fire clears
    // it to empty rather than leaving it as it was.
    std::string fired = "stale";
    EXPECT_EQ(ScheduleDue(c.list, c.pass.count, c.pass.timed, nullptr, c.pass.triggerOnly, &fired, c.now),
              c.fires)
        << c.what << ": " << c.list;
    if (!c.fires) {
      EXPECT_EQ(fired, "") << c.what;
    }
  }
}

TEST(ScheduleDue, TheFiredEntryIsTheFirstThatQualifies) {
  // The leading "junk" entry is skipped. In the minute pass neither the start-up nor the immediate
  // entry qualifies, so the periodic entry is reported. In the pending pass the immediate entry is
  // the first that qualifies.
  const std::string list = "junk;0000001270;" + Periodic(0, 0, 1) + ";0000001271";
  std::string fired;
  EXPECT_TRUE(ScheduleDue(list, 1, true, nullptr, false, &fired, At(kMon, 3, 7)));
  EXPECT_EQ(fired, Periodic(0, 0, 1));
  EXPECT_TRUE(ScheduleDue(list, 0, false, nullptr, true, &fired, At(kMon, 3, 7)));
  EXPECT_EQ(fired, "0000001271");
}

TEST(ScheduleDue, ImportRewriteTouchesOnlyTheImmediateEntry) {
  // Entries that RewriteImportTimers leaves alone come back unchanged, and the order of the list
  // is kept.
  EXPECT_EQ(RewriteImportTimers("0000001271;0000001270;0000000311;0000101271"),
            "5000001271;0000001270;5000000311;0000101271");
}

// The count form Once(0, kAllDays, 3, 1) fires only when more than three files match. Here the
// pattern matches "3.MSG" as well, while "other.txt" and the "sub.msg" directory are not counted.
TEST(ScheduleDue, TheCountFormCountsTheMatchingFiles) {
  testing::TestRoot root;
  const std::string dir = root.Under("/in");
  MakeDirectories(dir);
  MakeDirectories(dir + "/sub.msg");  // directories are not counted
  const CountedFiles files{dir, "*.msg"};
  const std::string more3 = Once(0, kAllDays, 3, 1);
  auto due = [&](bool triggerOnly) {
    // Counter 5 in a timed pass. A null fired pointer is accepted.
    return ScheduleDue(more3, 5, true, &files, triggerOnly, nullptr, At(kMon, 3, 7));
  };
  for (int i = 0; i < 3; ++i) root.WriteFile("/in/" + std::to_string(i) + ".msg", "x");
  root.WriteFile("/in/other.txt", "x");
  EXPECT_FALSE(due(false));  // three is not more than three
  root.WriteFile("/in/3.MSG", "x");
  EXPECT_TRUE(due(false));
  EXPECT_FALSE(due(true));   // never in the pending pass
}

}  // namespace
}  // namespace bvk
