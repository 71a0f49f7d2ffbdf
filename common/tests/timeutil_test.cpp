/*
 * Tests the date helpers: seconds counted from the start of 1980, days in a month, hour shifts on
 * a tm, and GMT-to-local conversion of packed DOS date and time. Zone-dependent tests set TZ
 * through ScopedTz, and the conversion test pins the clock so daylight saving plays no part.
 */
#include "common/timeutil.h"

#include <gtest/gtest.h>

#include "testing/scoped_tz.h"

#include <cstdlib>
#include <string>

#include "platform/time.h"

namespace bvk {
namespace {

using ScopedTz = testing::ScopedTz;

// The year argument is an offset from 1980, so 4 means 1984.
TEST(SecondsSince1980, CountsLeapDaysAndMonths) {
  EXPECT_EQ(SecondsSince1980(0, 1, 1, 0, 0, 0), 0u);
  EXPECT_EQ(SecondsSince1980(4, 12, 31, 23, 59, 59) + 1, SecondsSince1980(5, 1, 1, 0, 0, 0));
  EXPECT_EQ(SecondsSince1980(4, 3, 1, 0, 0, 0) - SecondsSince1980(4, 2, 1, 0, 0, 0), 29u * 86400);
  EXPECT_EQ(SecondsSince1980(5, 3, 1, 0, 0, 0) - SecondsSince1980(5, 2, 1, 0, 0, 0), 28u * 86400);
  // 1980, 1984 ... 2020 are the 11 leap years before 2021.
  EXPECT_EQ(SecondsSince1980(41, 1, 1, 0, 0, 0), (41u * 365 + 11) * 86400);
  // One day plus 1 h 2 m 3 s gives 86400 + 3600 + 120 + 3.
  EXPECT_EQ(SecondsSince1980(0, 1, 2, 1, 2, 3), 86400u + 3723);
}

TEST(SecondsSince1980, LocalFormUsesLocalClock) {
  ScopedTz tz("EET-2");
  // 1980-01-01 00:00:00 local is 1979-12-31 22:00 GMT.
  EXPECT_EQ(LocalSecondsSince1980(315532800 - 7200), 0u);
  EXPECT_EQ(LocalSecondsSince1980(315532800), 7200u);
}

TEST(DaysInMonth, MonthsAndLeapYears) {
  struct Case { int month; int year; int days; };
  // 2000 is a leap year, and months outside 1 to 12 give 0.
  const Case cases[] = {{1, 1999, 31}, {2, 1999, 28}, {2, 2000, 29}, {2, 1996, 29}, {4, 1998, 30},
                        {12, 1998, 31}, {0, 1998, 0}, {13, 1998, 0}};
  for (const auto& c : cases) EXPECT_EQ(DaysInMonth(c.month, c.year), c.days) << c.month << "/" << c.year;
}

TEST(ShiftHours, CarriesIntoDayMonthAndYear) {
  std::tm t{};
  t.tm_year = 99;
  t.tm_mon = 0;
  t.tm_mday = 1;
  t.tm_hour = 2;
  t.tm_min = 15;
  // A positive count moves the time back: 02:15 on 1 January (year 99) becomes 23:15 on 31
  // December of year 98. Then -49 moves it forward to 00:15 on 3 January.
  ShiftHours(t, 3);
  EXPECT_EQ(t.tm_year, 98);
  EXPECT_EQ(t.tm_mon, 11);
  EXPECT_EQ(t.tm_mday, 31);
  EXPECT_EQ(t.tm_hour, 23);
  EXPECT_EQ(t.tm_min, 15);
  ShiftHours(t, -49);
  EXPECT_EQ(t.tm_year, 99);
  EXPECT_EQ(t.tm_mon, 0);
  EXPECT_EQ(t.tm_mday, 3);
  EXPECT_EQ(t.tm_hour, 0);
}

TEST(GmtToLocalDosTime, AddsZoneAndWrapsDates) {
  struct Case {
    const char* tz;
    int y, mo, d, h, mi;       // GMT
    int ly, lmo, ld, lh, lmi;  // expected local
  };
  // The cases cover half-hour zones and crossing a year end and a leap day, where 2000 yields 29
  // February.
  const Case cases[] = {
      {"EET-2", 1998, 12, 31, 23, 30, 1999, 1, 1, 1, 30},
      {"EST5", 1999, 3, 1, 2, 0, 1999, 2, 28, 21, 0},
      {"EST5", 2000, 3, 1, 2, 0, 2000, 2, 29, 21, 0},
      {"UTC0", 1999, 6, 15, 12, 34, 1999, 6, 15, 12, 34},
      {"IST-5:30", 1999, 6, 15, 20, 45, 1999, 6, 16, 2, 15},
      {"NST3:30", 1999, 1, 1, 1, 15, 1998, 12, 31, 21, 45},
  };
  SetNowForTesting(915148800);  // a winter instant: no daylight saving in any zone above
  for (const auto& c : cases) {
    ScopedTz tz(c.tz);
    // Seconds are 58 because DOS time stores them in two-second steps, so an even value
    // round-trips.
    uint16_t date = PackDosDate(c.y, c.mo, c.d), time = PackDosTime(c.h, c.mi, 58);
    GmtToLocalDosTime(date, time);
    int y, mo, d, h, mi, s;
    UnpackDosDate(date, y, mo, d);
    UnpackDosTime(time, h, mi, s);
    EXPECT_EQ(y, c.ly) << c.tz;
    EXPECT_EQ(mo, c.lmo) << c.tz;
    EXPECT_EQ(d, c.ld) << c.tz;
    EXPECT_EQ(h, c.lh) << c.tz;
    EXPECT_EQ(mi, c.lmi) << c.tz;
    EXPECT_EQ(s, 58) << c.tz;
  }
  // The clock is reset so later tests see real time again.
  SetNowForTesting(0);
}

}  // namespace
}  // namespace bvk
