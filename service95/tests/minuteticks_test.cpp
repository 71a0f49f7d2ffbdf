/*
 * Tests MinuteTicks, which turns clock times into passes: one per clock minute, with minutes
 * counted from its start time. Minutes missed while a job held the thread come back first as
 * passes with count 0, and MsToNextMinute arms the timer 200 ms after the next minute: 100 ms
 * before one gives 300.
 */
#include "service95/minuteticks.h"

#include <gtest/gtest.h>

#include <vector>

namespace bvk {
namespace {

TEST(MinuteTicksTest, OnePassPerClockMinuteCountedFromStart) {
  const std::time_t start = 600 * 60 + 35;  // 35 s into a minute
  MinuteTicks ticks(start);
  EXPECT_TRUE(ticks.Due(start + 10).empty()) << "same minute";
  auto first = ticks.Due(start + 25);  // the next clock minute
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].minuteCount, 1);
  EXPECT_TRUE(ticks.Due(start + 26).empty());
  auto second = ticks.Due(start + 25 + 60);
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(second[0].minuteCount, 2);
}

TEST(MinuteTicksTest, MinutesHeldByAJobAreCaughtUpForOnceEntriesOnly) {
  const std::time_t start = 600 * 60;
  MinuteTicks ticks(start);
  // Four minutes and five seconds on, minutes 1 to 3 return with count 0 and their own times, then
  // the current pass counts 4.
  auto passes = ticks.Due(start + 4 * 60 + 5);
  ASSERT_EQ(passes.size(), 4u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(passes[i].minuteCount, 0);
    EXPECT_EQ(passes[i].when, start + (i + 1) * 60);
  }
  EXPECT_EQ(passes[3].minuteCount, 4);
  // At most an hour is caught up.
  EXPECT_EQ(ticks.Due(start + 4 * 60 + 200 * 60).size(), 61u);
}

TEST(MinuteTicksTest, TheTimerIsArmedJustAfterTheNextMinute) {
  struct Case {
    int64_t nowMs;
    int expected;
  };
  for (Case c : {Case{60000LL * 100, 60200}, Case{60000LL * 100 + 59900, 300}, Case{60000LL * 100 + 30000, 30200}})
    EXPECT_EQ(MinuteTicks::MsToNextMinute(c.nowMs), c.expected) << c.nowMs;
}

}  // namespace
}  // namespace bvk
