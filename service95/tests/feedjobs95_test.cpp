/*
 * Tests FeedJobs95 over a FeedTable of test entries, with the runner swapped for one that records
 * each run's name, mode and whether it ran on the test's thread. The active-count callback keeps
 * the running total and its peak, so the tests can see how many jobs overlapped. StartupPass hands
 * runs to other threads and Stop waits for them, while Tick runs due entries one after another on
 * the caller.
 */
#include "service95/feedjobs95.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "common/feedrecord.h"
#include "common/schedule.h"
#include "platform/time.h"
#include "service/feeds/tests/feed_entries.h"
#include "testing/scoped_tz.h"
#include "testing/test_root.h"

namespace bvk {
namespace {

// Encodes a timer for the hour and minute of t in local time, which is UTC here because the
// fixture sets the time zone.
std::string OnceAt(std::time_t t) {
  std::tm local = LocalTime(t);
  std::string s;
  EncodeTimer(0, local.tm_hour * 60 + local.tm_min, 0, 0, kAllDays, 0, 0, s);
  return s;
}
constexpr const char* kAtStart = "0000001270";

struct Ran {
  std::string name;
  uint32_t mode;
  bool onCaller;
};

class Jobs : public ::testing::Test {
 protected:
  void Make() {
    jobs = std::make_unique<FeedJobs95>(table, [this](int delta) {
      active += delta;
      peak = std::max(peak, active);
      EXPECT_EQ(std::this_thread::get_id(), caller);
    });
    jobs->SetRunner([this](const FeedThreadParams& p) {
      std::lock_guard<std::mutex> lock(mutex);
      ran.push_back({p.name, p.runMode, std::this_thread::get_id() == caller});
      // The runner can run on worker threads, so the list is guarded by the mutex, and the entry
      // is given back to the table once the run is recorded.
      table.Release(p.name, p.kind);
    });
  }
  std::vector<Ran> Runs() {
    std::lock_guard<std::mutex> lock(mutex);
    return ran;
  }

  testing::ScopedTz tz{"UTC"};
  testing::TestRoot root;
  FeedTable table;
  std::unique_ptr<FeedJobs95> jobs;
  // Taken when the fixture is built on the test's thread; the count callback and the runner both
  // compare against it.
  std::thread::id caller = std::this_thread::get_id();
  std::mutex mutex;
  std::vector<Ran> ran;
  int active = 0, peak = 0;
};

TEST_F(Jobs, RunsOfServiceStartGetThreadsPullFirst) {
  table.Load({Entry("push.start", feedflags::kPush, kAtStart), Entry("pull.start", feedflags::kPull, kAtStart),
              Entry("pull.later", feedflags::kPull, Every(5))});
  Make();
  jobs->StartupPass();
  ASSERT_TRUE(jobs->Stop(5000));
  auto runs = Runs();
  ASSERT_EQ(runs.size(), 2u);
  // Worker threads can finish in any order, so the runs are sorted by mode first: pull.start with
  // 1, then push.start with 2.
  std::sort(runs.begin(), runs.end(), [](const Ran& a, const Ran& b) { return a.mode < b.mode; });
  EXPECT_EQ(runs[0].name, "pull.start");
  EXPECT_EQ(runs[0].mode, 1u);
  EXPECT_EQ(runs[1].name, "push.start");
  EXPECT_EQ(runs[1].mode, 2u);
  EXPECT_FALSE(runs[0].onCaller);
  EXPECT_FALSE(runs[1].onCaller);
  EXPECT_EQ(active, 0);
}

TEST_F(Jobs, TimerRunsGoOneAfterAnotherOnTheCallersThread) {
  table.Load({Entry("push.each", feedflags::kPush, Every(1)), Entry("pull.each", feedflags::kPull, Every(1)),
              Entry("import.each", feedflags::kImport, Every(1))});
  Make();
  // The start of the next clock minute: Now() at 125 s gives (2 + 1) * 60 = 180, and Tick at 181
  // makes that minute due.
  const std::time_t next = (Now() / 60 + 1) * 60;
  jobs->Tick(next + 1);
  auto runs = Runs();
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_EQ(runs[0].name, "pull.each");
  EXPECT_EQ(runs[0].mode, 9u);
  EXPECT_EQ(runs[1].name, "import.each");
  EXPECT_EQ(runs[1].mode, 9u);
  EXPECT_EQ(runs[2].name, "push.each");
  EXPECT_EQ(runs[2].mode, 2u);
  for (const auto& r : runs) EXPECT_TRUE(r.onCaller) << r.name;
  EXPECT_EQ(peak, 1) << "one job at a time";
  EXPECT_EQ(active, 0);
}

TEST_F(Jobs, AMinuteHeldByALongJobStillRunsItsOnceEntry) {
  const std::time_t next = (Now() / 60 + 1) * 60;
  table.Load({Entry("pull.once", feedflags::kPull, OnceAt(next + 60)), Entry("pull.each", feedflags::kPull, Every(1))});
  Make();
  // The pull.once entry's minute falls among the skipped ones but still runs, ahead of the single
  // pull.each run.
  jobs->Tick(next + 3 * 60 + 1);  // minutes next, next+60, next+120 passed unseen
  auto runs = Runs();
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0].name, "pull.once");
  EXPECT_EQ(runs[1].name, "pull.each");
}

}  // namespace
}  // namespace bvk
