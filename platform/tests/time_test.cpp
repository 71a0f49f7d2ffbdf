/*
 * Tests the DOS date and time packing, the clock that tests can fix, and local versus GMT
 * conversion under several TZ settings. Each test runs on its own, and the last one sets a zone
 * per case.
 */
#include "platform/time.h"

#include <gtest/gtest.h>

#include "testing/scoped_tz.h"

#include <cstdlib>
#include <string>

namespace bvk {
namespace {

using ScopedTz = testing::ScopedTz;

TEST(DosDateTime, PacksAndUnpacksFields) {
  uint16_t date = PackDosDate(1998, 9, 10);
  // 1998 is 18 years after 1980, so 18 goes into bits 9-15, month 9 into bits 5-8 and day 10 into
  // bits 0-4.
  EXPECT_EQ(date, (18 << 9) | (9 << 5) | 10);
  int y, m, d;
  UnpackDosDate(date, y, m, d);
  EXPECT_EQ(y, 1998);
  EXPECT_EQ(m, 9);
  EXPECT_EQ(d, 10);

  uint16_t time = PackDosTime(23, 59, 59);
  // The seconds field holds 59 / 2 = 29.
  EXPECT_EQ(time, (23 << 11) | (59 << 5) | 29);
  int h, mi, s;
  UnpackDosTime(time, h, mi, s);
  EXPECT_EQ(h, 23);
  EXPECT_EQ(mi, 59);
  EXPECT_EQ(s, 58);  // two-second resolution

  std::tm t{};
  t.tm_year = 2107 - 1900;  // last year the seven bits hold
  t.tm_mon = 11;
  t.tm_mday = 31;
  t.tm_hour = 12;
  // December 31 at noon of 2107 survives the round trip; any later year would wrap in the seven
  // bits.
  std::tm back = FromDosDateTime(ToDosDateTime(t));
  EXPECT_EQ(back.tm_year, t.tm_year);
  EXPECT_EQ(back.tm_mon, 11);
  EXPECT_EQ(back.tm_mday, 31);
  EXPECT_EQ(back.tm_hour, 12);
}

TEST(Clock, NowCanBeFixedAndRestored) {
  SetNowForTesting(1000000);
  EXPECT_EQ(Now(), 1000000);
  SetNowForTesting(0);
  // Zero gives the real clock back, and the real clock is far past 1000000 seconds.
  EXPECT_GT(Now(), 1000000);
}

TEST(Clock, LocalAndGmtFollowTz) {
  const std::time_t t = 946684800;  // 2000-01-01 00:00:00 GMT
  // The offset is in minutes east of GMT. POSIX TZ signs run the other way: "EST5" is five hours
  // behind, so local time is 19:00 on the 31st of the previous month.
  struct Case { const char* tz; int offset; int localHour; int localMday; };
  const Case cases[] = {
      {"UTC0", 0, 0, 1},
      {"EET-2", 120, 2, 1},
      {"EST5", -300, 19, 31},
      {"IST-5:30", 330, 5, 1},
  };
  for (const auto& c : cases) {
    ScopedTz tz(c.tz);
    EXPECT_EQ(LocalMinusGmtMinutes(t), c.offset) << c.tz;
    std::tm local = LocalTime(t);
    EXPECT_EQ(local.tm_hour, c.localHour) << c.tz;
    EXPECT_EQ(local.tm_mday, c.localMday) << c.tz;
    EXPECT_EQ(GmtTime(t).tm_hour, 0) << c.tz;
  }
}

}  // namespace
}  // namespace bvk
