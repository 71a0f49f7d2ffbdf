/*
 * Exercises the schedule helpers: EncodeTimer turns a timer's fields into a digit string and
 * returns its length, DecodeTimer reads such a string back into a TimerSpec, DescribeSchedule
 * renders a timer as English in two forms, and the clock and list helpers parse and format the
 * pieces. Round trips are checked field by field because decoding normalises some values.
 */
#include "common/schedule.h"

#include <gtest/gtest.h>

namespace bvk {
namespace {

// The fields run periodic, from, to, interval, days, limit, trigger, matching EncodeTimer's
// argument order.
struct CodecCase {
  const char* name;
  TimerSpec in;
  const char* text;
  TimerSpec out;  // what decoding the text gives back
};

TEST(Schedule, EncodesAndDecodesTheTimerString) {
  const CodecCase cases[] = {
      {"window 06-18 every 30 min Mon-Fri", {1, 360, 1080, 30, 0x1F, 0, 0}, "566323321000000310",
       {1, 360, 1080, 30, 0x1F, 0, 0}},
      {"every 2 hours all days", {1, 0, 0, 120, 127, 0, 0}, "11000001270", {1, 0, 0, 120, 127, 0, 0}},
      {"60 minutes stay minutes", {1, 0, 0, 60, 127, 0, 0}, "241000001270", {1, 0, 0, 60, 127, 0, 0}},
      {"90 minutes keep 6 bits", {1, 0, 0, 90, 127, 0, 0}, "105000001270", {1, 0, 0, 26, 127, 0, 0}},
      {"window from 00:00 reads as none", {1, 0, 600, 30, 127, 0, 0}, "314572921000001270",
       {1, 0, 0, 30, 127, 0, 0}},
      {"once at 02:15 with limit", {0, 135, 0, 0, 127, 300, 0}, "270003001270", {0, 135, 0, 0, 127, 300, 0}},
      {"once at service start, trigger", {0, 0, 0, 0, 127, 0, 5}, "0000001271", {0, 0, 0, 0, 127, 0, 1}},
  };
  // Three cases normalise: interval 90 comes back as 26, its low six bits (90 - 64); a window
  // starting at 0 drops its end, so to 600 becomes 0; and trigger 5 comes back as 1.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text;
    int n = EncodeTimer(c.in.periodic, c.in.from, c.in.to, c.in.interval, c.in.days, c.in.limit,
                        c.in.trigger, text);
    EXPECT_EQ(text, c.text);
    EXPECT_EQ(n, static_cast<int>(text.size()));
    TimerSpec d;
    ASSERT_TRUE(DecodeTimer(d, c.text));
    EXPECT_EQ(d.periodic, c.out.periodic);
    EXPECT_EQ(d.from, c.out.from);
    EXPECT_EQ(d.to, c.out.to);
    EXPECT_EQ(d.interval, c.out.interval);
    EXPECT_EQ(d.days, c.out.days);
    EXPECT_EQ(d.limit, c.out.limit);
    EXPECT_EQ(d.trigger, c.out.trigger);
  }
}

TEST(Schedule, RefusesWhatWouldBeMisread) {
  std::string text = "stale";
  // A limit of 100000 and a days value of 1000, above the 127 of all seven days, are refused with
  // 0 and an emptied text.
  EXPECT_EQ(EncodeTimer(1, 0, 0, 30, 127, 100000, 0, text), 0);
  EXPECT_EQ(text, "");
  EXPECT_EQ(EncodeTimer(1, 0, 0, 30, 1000, 0, 0, text), 0);

  // Empty, too short, non-digit, trailing-blank, signed and overlong strings all fail, and failure
  // resets interval, so the 77 must not survive.
  for (const char* bad : {"", "000000127", "12345", "1x000001270", "11000001270 ", "-1000001270",
                          "99999999999000001270"}) {
    SCOPED_TRACE(bad);
    TimerSpec d;
    d.interval = 77;
    EXPECT_FALSE(DecodeTimer(d, bad));
    EXPECT_EQ(d.interval, 0);
  }
}

struct DescribeCase {
  TimerSpec t;
  int form;
  const char* prefix;
  const char* text;
};

// Days are a bitmask (0x1F Mon to Fri, 0x60 Sat and Sun, 127 all days, 0 an empty list); 120
// minutes reads as 2 Hours while 60 and 90 stay minutes. Form 0 adds a limit as a size cap; form 1
// shows a periodic limit as an article count.
TEST(Schedule, DescribesEntriesInEnglish) {
  const DescribeCase cases[] = {
      {{1, 360, 1080, 30, 0x1F, 0, 0}, 0, "  ", "  Every 30 Minutes between 06:00 and 18:00 on Mon,Tue,Wed,Thu,Fri"},
      {{1, 0, 0, 120, 127, 0, 0}, 0, "", "Every 2 Hours on all days"},
      {{1, 0, 0, 60, 127, 0, 0}, 0, "", "Every 60 Minutes on all days"},
      {{1, 0, 0, 90, 0x60, 0, 0}, 0, "", "Every 90 Minutes on Sat,Sun"},
      {{1, 0, 0, 30, 0, 0, 0}, 0, "", "Every 30 Minutes on "},
      {{0, 0, 0, 0, 127, 0, 1}, 0, "", "Once at service startup on all days"},
      {{0, 135, 0, 0, 127, 300, 0}, 0, "", "Once at 02:15 on all days, but only articles less than 300 KBytes"},
      {{1, 0, 0, 30, 127, 50, 0}, 0, "", "Every 30 Minutes on all days, but only articles less than 50 KBytes"},
      {{0, 0, 0, 0, 127, 0, 1}, 1, "  ", "  Immediatelly, when new articles available"},
      {{0, 135, 0, 0, 1, 0, 1}, 1, "", "Once at 02:15 on Mon"},
      {{1, 60, 120, 10, 127, 0, 1}, 1, "", "Every 10 Minutes between 01:00 and 02:00 on all days"},
      {{1, 60, 120, 10, 127, 20, 1}, 1, "", "If more than 20 new articles are available"},
  };
  for (const auto& c : cases) {
    std::string text;
    EXPECT_EQ(DescribeSchedule(c.t.periodic, c.t.from, c.t.to, c.t.interval, c.t.days, c.t.limit,
                               text, c.prefix, c.form),
              1);
    EXPECT_EQ(text, c.text);
  }
}

TEST(Schedule, ParsesAndFormatsClockTimes) {
  const std::pair<const char*, int> parsed[] = {
      {"7:5", 425}, {"7,5", 425}, {"7/5", 425}, {"12", -1}, {"25:00", 60}, {"24:00", 1440},
      {"24:30", 30}, {"18:75", 18 * 60 + 15}, {"-1:30", -1}, {"06:00", 360},
  };
  // Hour and minute split at ':', ',' or '/'; no split or a sign gives -1; hours past 24 wrap
  // except 24:00 itself (25:00 is 60), and minutes past 59 wrap (18:75 is 18 * 60 + 15).
  for (const auto& [text, minutes] : parsed) EXPECT_EQ(ParseClockTime(text), minutes) << text;

  const std::pair<int, const char*> formatted[] = {
      {0, "00:00"}, {425, "07:05"}, {1440, "24:00"}, {1470, "00:30"}, {1500, "01:00"}};
  // Formatting keeps 1440 as 24:00 but wraps anything beyond it: 1470 is 00:30.
  for (const auto& [minutes, text] : formatted) EXPECT_EQ(FormatClockTime(minutes), text) << minutes;
}

TEST(Schedule, SplitsTheScheduleList) {
  // Empty items between ';;' are dropped, and an empty list gives no items.
  EXPECT_EQ(SplitTimerList("11000001270;;0000001271"),
            (std::vector<std::string>{"11000001270", "0000001271"}));
  EXPECT_TRUE(SplitTimerList("").empty());
}

}  // namespace
}  // namespace bvk
