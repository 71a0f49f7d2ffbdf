#include "service/engine/laterwaits.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace bvk {
namespace {

using namespace std::chrono_literals;

// Collects what the waits reported, in order.
struct Ends {
  std::mutex mutex;
  std::vector<std::string> order;
  std::function<void()> Add(std::string name) {
    return [this, name] {
      std::lock_guard<std::mutex> lock(mutex);
      order.push_back(name);
    };
  }
  size_t Count() {
    std::lock_guard<std::mutex> lock(mutex);
    return order.size();
  }
};

bool WaitFor(const std::function<bool()>& condition) {
  for (int i = 0; i < 500; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return condition();
}

// Delays end in the order of their ends, not of their starts; work ends no sooner than its delay.
TEST(LaterWaits, DelaysAndWorkEndInTimeOrder) {
  std::atomic<bool> stop{false};
  LaterWaits waits(stop);
  Ends ends;
  const auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(waits.Start(LaterWait{300, {}}, ends.Add("late")));
  ASSERT_TRUE(waits.Start(LaterWait{50, {}}, ends.Add("soon")));
  std::atomic<int> worked{0};
  ASSERT_TRUE(waits.Start(LaterWait{150, [&](const std::atomic<bool>&) { ++worked; }}, ends.Add("work")));
  ASSERT_TRUE(WaitFor([&] { return ends.Count() == 3; }));
  EXPECT_GE(std::chrono::steady_clock::now() - started, 300ms);
  EXPECT_EQ(ends.order, (std::vector<std::string>{"soon", "work", "late"}));
  EXPECT_EQ(worked, 1);
  EXPECT_TRUE(WaitFor([&] { return waits.WorkRunning() == 0; }));
}

// A stop ends work that watches the flag, drops pending delays and joins every thread: nothing
// is reported once it has returned, and later starts are refused.
TEST(LaterWaits, AStopEndsEveryWaitAndReportsNothingMore) {
  std::atomic<bool> stop{false};
  Ends ends;
  {
    LaterWaits waits(stop);
    for (int i = 0; i < 20; ++i) {
      ASSERT_TRUE(waits.Start(LaterWait{0, [](const std::atomic<bool>& s) {
                                while (!s) std::this_thread::sleep_for(5ms);
                              }},
                              ends.Add("work")));
    }
    ASSERT_TRUE(waits.Start(LaterWait{60000, {}}, ends.Add("delay")));
    EXPECT_TRUE(WaitFor([&] { return waits.WorkRunning() == 20; }));
    const auto stopping = std::chrono::steady_clock::now();
    stop = true;
    waits.Stop();
    EXPECT_LT(std::chrono::steady_clock::now() - stopping, 5s);
    EXPECT_EQ(waits.WorkRunning(), 0u);
    EXPECT_FALSE(waits.Start(LaterWait{0, {}}, ends.Add("after")));
    const size_t reported = ends.Count();
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(ends.Count(), reported);
  }
  for (const auto& name : ends.order) EXPECT_EQ(name, "work");
}

// Pooled work runs on a few threads only, the rest in turn: a crowd of logons makes no crowd of
// threads, and every one of them is still reported.
TEST(LaterWaits, PooledWorkRunsOnAFewThreadsInTurn) {
  std::atomic<bool> stop{false};
  LaterWaits waits(stop);
  Ends ends;
  std::mutex mutex;
  std::condition_variable changed;
  bool released = false;
  int running = 0, most = 0;
  const size_t total = 3 * LaterWaits::kPooledThreads;
  for (size_t i = 0; i < total; ++i) {
    LaterWait wait;
    wait.pooled = true;
    wait.work = [&](const std::atomic<bool>&) {
      std::unique_lock<std::mutex> lock(mutex);
      most = std::max(most, ++running);
      changed.notify_all();
      changed.wait(lock, [&] { return released; });
      --running;
    };
    ASSERT_TRUE(waits.Start(std::move(wait), ends.Add("logon")));
  }
  // Work that is not pooled is not queued behind them.
  ASSERT_TRUE(waits.Start(LaterWait{0, [](const std::atomic<bool>&) {}}, ends.Add("fetch")));
  EXPECT_TRUE(WaitFor([&] { return ends.Count() == 1; }));
  {
    std::unique_lock<std::mutex> lock(mutex);
    EXPECT_TRUE(changed.wait_for(lock, 20s, [&] {
      return running == static_cast<int>(LaterWaits::kPooledThreads);
    }));
    released = true;
  }
  changed.notify_all();
  EXPECT_TRUE(WaitFor([&] { return ends.Count() == total + 1; }));
  EXPECT_EQ(most, static_cast<int>(LaterWaits::kPooledThreads));
  EXPECT_EQ(ends.order.front(), "fetch");
  EXPECT_TRUE(WaitFor([&] { return waits.WorkRunning() == 0; }));
}

}  // namespace
}  // namespace bvk
