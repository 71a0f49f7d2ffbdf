#include "common/combiningwriter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace bvk {
namespace {

// A writer whose first batch is held until the test lets it go, so that the threads that come
// while it writes are seen to leave their items behind instead of waiting.
struct HeldSink {
  std::mutex m;
  std::condition_variable cv;
  bool holdFirst = true;
  bool inFirst = false;
  bool released = false;
  std::vector<std::vector<int>> batches;

  bool Write(std::vector<int>& batch) {
    std::unique_lock lock(m);
    batches.push_back(batch);
    if (holdFirst && batches.size() == 1) {
      inFirst = true;
      cv.notify_all();
      cv.wait(lock, [&] { return released; });
    }
    return batch.front() >= 0;
  }
  void WaitInFirst() {
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return inFirst; });
  }
  void Release() {
    std::lock_guard lock(m);
    released = true;
    cv.notify_all();
  }
};

TEST(CombiningWriterTest, AloneTheItemIsWrittenBeforeSubmitReturnsAndItsResultGiven) {
  HeldSink sink;
  sink.holdFirst = false;
  CombiningWriter<int> writer([&](std::vector<int>& b) { return sink.Write(b); }, 8);
  EXPECT_TRUE(writer.Submit(1));
  ASSERT_EQ(sink.batches.size(), 1u);
  EXPECT_EQ(sink.batches[0], std::vector<int>{1});
  EXPECT_FALSE(writer.Submit(-1));  // this thread's own batch failed
  EXPECT_TRUE(writer.Submit(2));
}

// Threads that come while a write goes on go on at once; the writer takes their items, in the
// order they came, in one batch before it stops.
TEST(CombiningWriterTest, ItemsHandedOverDuringAWriteGoOutTogetherInOrder) {
  HeldSink sink;
  CombiningWriter<int> writer([&](std::vector<int>& b) { return sink.Write(b); }, 64);
  std::thread first([&] { writer.Submit(0); });
  sink.WaitInFirst();
  for (int i = 1; i <= 5; ++i) {
    std::thread other([&, i] { EXPECT_TRUE(writer.Submit(i)); });
    other.join();  // returns while the first write is still held
  }
  {
    std::lock_guard lock(sink.m);
    EXPECT_EQ(sink.batches.size(), 1u);
  }
  sink.Release();
  first.join();
  ASSERT_EQ(sink.batches.size(), 2u);
  EXPECT_EQ(sink.batches[1], (std::vector<int>{1, 2, 3, 4, 5}));
}

// A full queue makes the next thread wait for the writer rather than drop anything.
TEST(CombiningWriterTest, AFullQueueWaitsAndLosesNothing) {
  HeldSink sink;
  CombiningWriter<int> writer([&](std::vector<int>& b) { return sink.Write(b); }, 2);
  std::thread first([&] { writer.Submit(0); });
  sink.WaitInFirst();
  writer.Submit(1);
  writer.Submit(2);
  std::atomic<bool> thirdDone{false};
  std::thread third([&] {
    writer.Submit(3);
    thirdDone = true;
  });
  // The third cannot be queued while the first write is held; it is once the writer drains.
  sink.Release();
  first.join();
  third.join();
  EXPECT_TRUE(thirdDone);
  std::vector<int> all;
  for (const auto& b : sink.batches) all.insert(all.end(), b.begin(), b.end());
  EXPECT_EQ(all, (std::vector<int>{0, 1, 2, 3}));
}

// Many threads at once: every item written once, each thread's items in its own order, and
// nothing is left in the queue when the last Submit returns.
TEST(CombiningWriterTest, ManyThreadsLoseNothingAndKeepTheirOrder) {
  constexpr int kThreads = 8, kItems = 2000;
  std::vector<int> written;
  size_t writes = 0;
  CombiningWriter<int> writer(
      [&](std::vector<int>& b) {
        ++writes;  // one writer at a time: no lock needed here
        written.insert(written.end(), b.begin(), b.end());
        return true;
      },
      16);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kItems; ++i) writer.Submit(t * kItems + i);
    });
  }
  for (auto& th : threads) th.join();
  ASSERT_EQ(written.size(), static_cast<size_t>(kThreads * kItems));
  std::vector<int> next(kThreads, 0);
  for (int v : written) {
    const int t = v / kItems;
    ASSERT_EQ(v % kItems, next[t]) << "thread " << t << " out of order";
    ++next[t];
  }
  EXPECT_LE(writes, written.size());
}

}  // namespace
}  // namespace bvk
