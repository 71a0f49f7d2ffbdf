/*
 * Tests the helpers that complete a received article: the message id built from local time, a
 * four-digit counter and the host, the counter's wrap and its uniqueness across threads, the Path
 * with the host put in front, the split of a Newsgroups value, and the Xref line.
 */
#include "service/store/articlecompletion.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

namespace bvk {
namespace {

TEST(MessageIdTest, FormatsLocalTimeCounterAndHost) {
  std::tm t{};
  t.tm_year = 98;
  t.tm_mon = 8;
  t.tm_mday = 10;
  t.tm_hour = 14;
  t.tm_min = 3;
  t.tm_sec = 22;
  // tm_mon counts from zero, so 8 prints as "09"; the counter always takes four digits, 0 giving
  // "0000" and 1 giving "0001".
  EXPECT_EQ(FormatMessageId(t, 0, "news.example"), "9809101403220000@news.example");
  EXPECT_EQ(FormatMessageId(t, 1, "h"), "9809101403220001@h");
  t.tm_year = 125;  // 2025: two digits of the year
  EXPECT_EQ(FormatMessageId(t, 9999, "h"), "2509101403229999@h");
}

TEST(MessageIdTest, CounterStepsAndWrapsAfter9999) {
  ResetMessageIdCounter(0);
  EXPECT_EQ(TakeMessageIdCounter(), 0);
  EXPECT_EQ(TakeMessageIdCounter(), 1);
  // The counter hands out 9999 and then 0, so an id never gets more than four counter digits.
  ResetMessageIdCounter(9999);
  EXPECT_EQ(TakeMessageIdCounter(), 9999);
  EXPECT_EQ(TakeMessageIdCounter(), 0);
}

TEST(MessageIdTest, ConcurrentTakersNeverShareAValue) {
  ResetMessageIdCounter(0);
  constexpr int kThreads = 8, kEach = 1000;
  std::vector<std::vector<int>> taken(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&taken, i] {
      for (int k = 0; k < kEach; ++k) taken[i].push_back(TakeMessageIdCounter());
    });
  }
  for (auto& t : threads) t.join();
  std::set<int> all;
  for (const auto& v : taken) all.insert(v.begin(), v.end());
  // 8 threads of 1000 takes make 8000 values, fewer than the 10000 the counter gives before it
  // wraps, so a set smaller than 8000 means two takers shared a value.
  EXPECT_EQ(all.size(), size_t{kThreads * kEach});
}

TEST(CompletePathTest, SeparatorFollowsTheReceivedPath) {
  const struct {
    const char* received;
    const char* expected;
  } kCases[] = {
      {"a!b", "h!a!b"}, {"a,b", "h,a,b"}, {"a;b,c", "h;a;b,c"}, {"", "h"}, {"a", "h!a"},
  };
  // The separator after the host is the one the received path uses first ("a;b,c" takes ";"), "!"
  // when the path has none, and none at all for an empty path.
  for (const auto& c : kCases) EXPECT_EQ(CompletePath("h", c.received), c.expected) << c.received;
}

TEST(CompletePathTest, CutTo1023Characters) {
  std::string longPath(2000, 'x');
  EXPECT_EQ(CompletePath("h", longPath).size(), kPathWidth);
}

TEST(SplitNewsgroupsTest, Table) {
  using V = std::vector<std::string>;
  const struct {
    const char* value;
    V items;
  } kCases[] = {
      {"x.a,x.b", V{"x.a", "x.b"}},
      {"x.a;x.b,x.c", V{"x.a;x.b", "x.c"}},  // a comma anywhere later wins over ";"
      {"x.a;x.b", V{"x.a", "x.b"}},
      {"x.a!x.b", V{"x.a", "x.b"}},
      {" x.a , x.b ", V{"x.a", "x.b"}},  // trimmed items
      {"x.a,,x.b,", V{"x.a", "x.b"}},
      {"x.a,x.a", V{"x.a", "x.a"}},  // repeats are the pipeline's business
      {"", V{}},
      {"   ", V{}},
  };
  for (const auto& c : kCases) EXPECT_EQ(SplitNewsgroups(c.value), c.items) << c.value;
}

TEST(FormatXrefTest, ListsEachEntryInOrder) {
  EXPECT_EQ(FormatXref("h", {{"x.a", 5}, {"x.b", 10}}), "h x.a:5 x.b:10");
  // With no entries only the host is left, with no trailing space.
  EXPECT_EQ(FormatXref("h", {}), "h");
}

}  // namespace
}  // namespace bvk
