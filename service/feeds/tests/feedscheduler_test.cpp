#include "service/feeds/feedscheduler.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "common/feedrecord.h"
#include "common/schedule.h"
#include "service/feeds/tests/feed_entries.h"
#include "testing/scoped_tz.h"
#include "testing/test_root.h"

namespace bvk {
namespace {

constexpr std::time_t kMonday0628 = 1710138480;  // 2024-03-11 06:28:00 UTC, a Monday

// Time moves only by the scheduler's pauses; at `end` the clock sets the stop flag.
class FakeClock : public SchedulerClock {
 public:
  FakeClock(std::time_t start, std::time_t end, std::atomic<bool>& stop)
      : ms_(int64_t{start} * 1000), endMs_(int64_t{end} * 1000), stop_(stop) {}
  std::time_t Now() override { return static_cast<std::time_t>(ms_ / 1000); }
  bool Pause(int ms, const std::atomic<bool>&) override {
    ms_ += ms;
    if (ms_ >= endMs_) stop_ = true;
    return !stop_;
  }
  void Skip(int seconds) { ms_ += int64_t{seconds} * 1000; }

 private:
  int64_t ms_, endMs_;
  std::atomic<bool>& stop_;
};

struct Started {
  std::string name;
  uint32_t mode;
  std::time_t at;
  bool operator==(const Started&) const = default;
};
std::ostream& operator<<(std::ostream& o, const Started& s) {
  return o << s.name << "/" << s.mode << "@" << s.at;
}

std::string OnceAt(int hour, int minute) {
  std::string s;
  EncodeTimer(0, hour * 60 + minute, 0, 0, kAllDays, 0, 0, s);
  return s;
}

class Scheduler : public ::testing::Test {
 protected:
  // Runs the scheduler from `start` until `end`; runs end at once unless their feed is held.
  std::vector<Started> RunFrom(std::time_t start, std::time_t end) {
    stop = false;
    clock = std::make_unique<FakeClock>(start, end, stop);
    FeedScheduler scheduler(table, *clock, stamps, [&](FeedThreadParams p) {
      started.push_back({p.name, p.runMode, clock->Now()});
      if (onStart) onStart(p);
      if (!held.count(p.name)) table.Release(p.name, p.kind);
    });
    scheduler.Run(stop);
    return started;
  }
  std::vector<Started> Named(const std::string& name) const {
    std::vector<Started> out;
    for (const auto& s : started)
      if (s.name == name) out.push_back(s);
    return out;
  }

  testing::ScopedTz tz{"UTC"};
  testing::TestRoot root;
  FeedStamps stamps{root.Under("/stamp.dat")};
  FeedTable table;
  std::atomic<bool> stop{false};
  std::unique_ptr<FakeClock> clock;
  std::set<std::string> held;
  std::function<void(const FeedThreadParams&)> onStart;
  std::vector<Started> started;
};

TEST_F(Scheduler, TheStartUpPassStartsPullThenPushEntriesOfServiceStart) {
  table.Load({Entry("push.start", feedflags::kPush, "0000001270"),
              Entry("pull.start", feedflags::kPull, "0000001270"),
              Entry("pull.immediate", feedflags::kPull, "0000001271"),
              Entry("import.immediate", feedflags::kImport, "0000001271"),
              Entry("pull.0630", feedflags::kPull, OnceAt(6, 30))});
  RunFrom(kMonday0628, kMonday0628 + 5);
  const std::time_t t = kMonday0628;
  EXPECT_EQ(started, (std::vector<Started>{{"pull.start", 1, t},
                                           {"pull.immediate", 1, t},  // 500 ms later
                                           {"push.start", 2, t + 1}}));
}

TEST_F(Scheduler, TheMinutePassFollowsTheClockAndCountsFromStart) {
  table.Load({Entry("import.now", feedflags::kImport, "0000001271"),
              Entry("pull.every2", feedflags::kPull, Every(2)),
              Entry("push.every3", feedflags::kPush, Every(3)),
              Entry("pull.0630", feedflags::kPull, OnceAt(6, 30)),
              Entry("push.start", feedflags::kPush, "0000001270")});
  // Start 20 s into a minute: the first minute pass comes 40 s later, with count 1.
  const std::time_t start = kMonday0628 + 20;
  RunFrom(start, kMonday0628 + 6 * 60 + 30);
  std::vector<std::time_t> importAt;
  for (const auto& s : Named("import.now")) {
    EXPECT_EQ(s.mode, 9u);
    importAt.push_back(s.at);
  }
  ASSERT_EQ(importAt.size(), 6u);
  for (size_t i = 0; i < importAt.size(); ++i) EXPECT_EQ(importAt[i], kMonday0628 + 60 * (i + 1));
  EXPECT_EQ(Named("pull.every2").size(), 3u);   // counts 2, 4, 6
  std::vector<long> pushMinutes;  // after the pull and import starts of the same pass
  for (const auto& s : Named("push.every3")) {
    EXPECT_EQ(s.mode, 2u);
    pushMinutes.push_back((s.at - kMonday0628) / 60);
  }
  EXPECT_EQ(pushMinutes, (std::vector<long>{3, 6}));
  EXPECT_EQ(Named("pull.0630").size(), 1u);
  EXPECT_EQ(Named("push.start").size(), 1u);    // at start only
}

TEST_F(Scheduler, ABusyFeedIsSkippedAlsoAfterAReload) {
  table.Load({Entry("pull.a", feedflags::kPull, Every(1)), Entry("pull.b", feedflags::kPull, Every(1))});
  held = {"pull.a"};
  bool reloaded = false;
  onStart = [&](const FeedThreadParams& p) {
    // A reload while pull.a runs: new order, same feed.
    if (p.name == "pull.b" && !reloaded) {
      reloaded = true;
      table.Load({Entry("pull.c", feedflags::kPull, Every(1)), Entry("PULL.A", feedflags::kPull, Every(1))});
    }
  };
  RunFrom(kMonday0628, kMonday0628 + 3 * 60 + 30);
  EXPECT_EQ(Named("pull.a").size(), 1u);
  EXPECT_TRUE(Named("PULL.A").empty());
  EXPECT_EQ(Named("pull.c").size(), 2u);
  // Once its run ends, the feed is due again under its new entry.
  table.Release("pull.a", feedflags::kPull);
  held.clear();
  started.clear();
  RunFrom(kMonday0628 + 4 * 60 + 30, kMonday0628 + 5 * 60 + 30);
  EXPECT_EQ(Named("PULL.A").size(), 1u);
}

TEST_F(Scheduler, OnceEntriesOfMinutesMissedByASlowPassStillRunOnce) {
  table.Load({Entry("pull.slow", feedflags::kPull, OnceAt(6, 29)),
              Entry("pull.0630", feedflags::kPull, OnceAt(6, 30)),
              Entry("push.0631", feedflags::kPush, OnceAt(6, 31)),
              Entry("pull.every1", feedflags::kPull, Every(1))});
  // The 06:29 run holds the scheduler for three minutes: 06:30, 06:31 and 06:32 pass unseen.
  onStart = [&](const FeedThreadParams& p) {
    if (p.name == "pull.slow") clock->Skip(180);
  };
  RunFrom(kMonday0628, kMonday0628 + 8 * 60);
  EXPECT_EQ(Named("pull.0630").size(), 1u);
  EXPECT_EQ(Named("push.0631").size(), 1u);
  // Periodic entries are not caught up: counts 1, 5, 6, 7 (the missed 2 to 4 are gone).
  EXPECT_EQ(Named("pull.every1").size(), 5u);
}

TEST_F(Scheduler, ThePendingPassStartsImmediatePushFeedsWhoseArticlesWait) {
  table.Load({Entry("push.now", feedflags::kPush, "0000001271"),
              Entry("push.start", feedflags::kPush, "0000001270")});
  // Both ran before (stamps set, nothing pending).
  DosDateTime ran{PackDosDate(2024, 3, 1), PackDosTime(1, 0, 0)};
  ASSERT_TRUE(stamps.SetStamps("push.now", feedflags::kPush, ran, 0));
  ASSERT_TRUE(stamps.SetStamps("push.start", feedflags::kPush, ran, 0));
  onStart = [&](const FeedThreadParams&) {
    if (started.size() == 2) {  // after the start-up pass: articles are stored for both
      stamps.MarkPending("push.now");
      stamps.MarkPending("push.start");
    }
  };
  RunFrom(kMonday0628, kMonday0628 + 15);
  EXPECT_EQ(started, (std::vector<Started>{{"push.now", 2, kMonday0628},
                                           {"push.start", 2, kMonday0628},
                                           {"push.now", 2, kMonday0628 + 11}}));
}

TEST_F(Scheduler, APushFeedThatNeverRanIsStartedByThePendingPass) {
  table.Load({Entry("push.now", feedflags::kPush, "0000001271")});
  held = {"push.now"};  // busy through the start-up run
  RunFrom(kMonday0628, kMonday0628 + 5);
  ASSERT_EQ(started.size(), 1u);
  table.Release("push.now", feedflags::kPush);
  held.clear();
  started.clear();
  // No stamp record: the feed never ran, so every pending pass wants it.
  RunFrom(kMonday0628 + 20, kMonday0628 + 32);
  EXPECT_EQ(started.size(), 2u);  // the start-up pass and the pending pass 10 s later
}

}  // namespace
}  // namespace bvk

namespace bvk {
namespace {

TEST(FeedTableBuild, OnlyScheduledPullPushAndImportFeedsUpToFifty) {
  auto feed = [](std::string name, uint32_t flags, std::string timers) {
    FeedRecord r;
    r.name = std::move(name);
    r.flags = flags;
    r.schedule = std::move(timers);
    return r;
  };
  std::vector<FeedRecord> records = {
      feed("*", feedflags::kClient, "0000001270"),
      feed("no.schedule", feedflags::kPull, ""),
      feed("export.only", feedflags::kExport, "0000001270"),
      feed("pull.export", feedflags::kPull | feedflags::kExport | feedflags::kDialUp, "0000001271"),
      feed("import", feedflags::kImport, "0000001271"),
  };
  for (int i = 0; i < 60; ++i) records.push_back(feed("p" + std::to_string(i), feedflags::kPush, "0000001271"));
  const auto table = BuildFeedTable(records);
  ASSERT_EQ(table.size(), kFeedTableSize);
  EXPECT_EQ(table[0].name, "pull.export");
  EXPECT_EQ(table[0].kind, feedflags::kPull);
  EXPECT_EQ(table[0].timers, "0000001271");  // only import entries are rewritten
  EXPECT_EQ(table[1].timers, "5000001271");
  EXPECT_EQ(table.back().name, "p47");
}

// The store asks it before it hands groups to the push marker.
TEST(FeedTableBuild, KnowsWhetherItHoldsAFeedOfAKind) {
  FeedTable table;
  EXPECT_FALSE(table.HasKind(feedflags::kPush));
  FeedTableEntry pull;
  pull.name = "pull.peer";
  pull.kind = feedflags::kPull;
  table.Load(FeedTable::Entries{pull});
  EXPECT_TRUE(table.HasKind(feedflags::kPull));
  EXPECT_FALSE(table.HasKind(feedflags::kPush));
  FeedTableEntry push = pull;
  push.name = "push.peer";
  push.kind = feedflags::kPush;
  table.Load(FeedTable::Entries{pull, push});
  EXPECT_TRUE(table.HasKind(feedflags::kPush));
  table.Load(FeedTable::Entries{});
  EXPECT_FALSE(table.HasKind(feedflags::kPull | feedflags::kPush));
}

}  // namespace
}  // namespace bvk
