#include "common/combiningwriter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace bvk {
namespace {

// A writer whose batches wait until the test lets them go, one by one, so that what threads do
// while a write goes on is seen without timing. It notes which thread wrote each batch.
struct SteppedSink {
  std::mutex m;
  std::condition_variable cv;
  size_t allowed = 0;  // batches that may finish
  std::vector<std::vector<int>> batches;
  std::vector<std::thread::id> writers;

  bool Write(std::vector<int>& batch) {
    std::unique_lock lock(m);
    batches.push_back(batch);
    writers.push_back(std::this_thread::get_id());
    const size_t index = batches.size();
    cv.notify_all();
    cv.wait(lock, [&] { return allowed >= index; });
    return batch.front() >= 0;
  }
  void WaitForBatches(size_t n) {
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return batches.size() >= n; });
  }
  void Allow(size_t n) {
    std::lock_guard lock(m);
    allowed = n;
    cv.notify_all();
  }
};

TEST(CombiningWriterTest, AloneTheItemIsWrittenBeforeSubmitReturnsAndItsResultGiven) {
  SteppedSink sink;
  sink.Allow(1000);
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
  SteppedSink sink;
  CombiningWriter<int> writer([&](std::vector<int>& b) { return sink.Write(b); }, 64);
  std::thread first([&] { writer.Submit(0); });
  sink.WaitForBatches(1);
  for (int i = 1; i <= 5; ++i) {
    std::thread other([&, i] { EXPECT_TRUE(writer.Submit(i)); });
    other.join();  // returns while the first write is still held
  }
  {
    std::lock_guard lock(sink.m);
    EXPECT_EQ(sink.batches.size(), 1u);
  }
  sink.Allow(1000);
  first.join();
  ASSERT_EQ(sink.batches.size(), 2u);
  EXPECT_EQ(sink.batches[1], (std::vector<int>{1, 2, 3, 4, 5}));
}

// A full queue makes the next thread wait for the writer rather than drop anything.
// A thread that wrote a few batches in a row and still finds items hands the writing to the
// writer's own thread and returns to its client; that thread writes the rest in order.
TEST(CombiningWriterTest, ASteadyStreamGoesToTheWritersOwnThread) {
  SteppedSink sink;
  CombiningWriter<int> writer([&](std::vector<int>& b) { return sink.Write(b); }, 64);
  const auto kOwn = static_cast<size_t>(CombiningWriter<int>::kOwnBatches);
  std::thread first([&] { writer.Submit(0); });
  for (size_t batch = 1; batch <= kOwn; ++batch) {
    sink.WaitForBatches(batch);
    writer.Submit(static_cast<int>(batch));  // queued: the first thread holds the role
    sink.Allow(batch);
  }
  first.join();  // back after its own batches, the last item not written by it
  sink.WaitForBatches(kOwn + 1);
  sink.Allow(1000);
  writer.Flush();
  ASSERT_EQ(sink.batches.size(), kOwn + 1);
  for (size_t i = 0; i <= kOwn; ++i) EXPECT_EQ(sink.batches[i], std::vector<int>{static_cast<int>(i)});
  EXPECT_EQ(sink.writers[0], sink.writers[kOwn - 1]);
  EXPECT_NE(sink.writers[kOwn], sink.writers[0]);
  EXPECT_NE(sink.writers[kOwn], std::this_thread::get_id());
}

TEST(CombiningWriterTest, AFullQueueWaitsAndLosesNothing) {
  SteppedSink sink;
  CombiningWriter<int> writer([&](std::vector<int>& b) { return sink.Write(b); }, 3);  // the held item and two more
  std::thread first([&] { writer.Submit(0); });
  sink.WaitForBatches(1);
  writer.Submit(1);
  writer.Submit(2);
  std::atomic<bool> thirdDone{false};
  std::thread third([&] {
    writer.Submit(3);
    thirdDone = true;
  });
  // The third cannot be queued while the first write is held; it is once the writer drains.
  sink.Allow(1000);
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
