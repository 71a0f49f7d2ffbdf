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

  void Write(std::vector<int>& batch) {
    std::unique_lock lock(m);
    batches.push_back(batch);
    writers.push_back(std::this_thread::get_id());
    const size_t index = batches.size();
    cv.notify_all();
    cv.wait(lock, [&] { return allowed >= index; });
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

// Submit hands over and returns; the writer's own thread writes, and an idle writer woken by an
// item writes it without anybody flushing. Over and over, so that a wake-up lost between the
// writer's look at the queue and its sleep shows as a hang.
TEST(CombiningWriterTest, TheWritersOwnThreadWritesWhatComesWithoutAFlush) {
  SteppedSink sink;
  sink.Allow(1000);
  CombiningWriter<int> writer([&](std::vector<int>& b) { sink.Write(b); }, 8);
  constexpr int kItems = 100;
  for (int i = 0; i < kItems; ++i) {
    writer.Submit(i);
    std::unique_lock lock(sink.m);
    sink.cv.wait(lock, [&] { return !sink.batches.empty() && sink.batches.back().back() == i; });
  }
  std::lock_guard lock(sink.m);
  std::vector<int> all;
  for (size_t k = 0; k < sink.batches.size(); ++k) {
    all.insert(all.end(), sink.batches[k].begin(), sink.batches[k].end());
    EXPECT_NE(sink.writers[k], std::this_thread::get_id());
    EXPECT_EQ(sink.writers[k], sink.writers[0]);
  }
  ASSERT_EQ(all.size(), static_cast<size_t>(kItems));
  for (int i = 0; i < kItems; ++i) EXPECT_EQ(all[i], i);
}

// Threads that come while a write goes on go on at once; the writer takes their items, in the
// order they came, in one batch after it.
TEST(CombiningWriterTest, ItemsHandedOverDuringAWriteGoOutTogetherInOrder) {
  SteppedSink sink;
  CombiningWriter<int> writer([&](std::vector<int>& b) { sink.Write(b); }, 64);
  writer.Submit(0);
  sink.WaitForBatches(1);
  for (int i = 1; i <= 5; ++i) {
    std::thread other([&, i] { writer.Submit(i); });
    other.join();  // returns while the first write is still held
  }
  {
    std::lock_guard lock(sink.m);
    EXPECT_EQ(sink.batches.size(), 1u);
  }
  sink.Allow(1000);
  writer.Flush();
  ASSERT_EQ(sink.batches.size(), 2u);
  EXPECT_EQ(sink.batches[1], (std::vector<int>{1, 2, 3, 4, 5}));
}

// A full queue is written by the thread that finds it full, behind the batch being written: with
// a write held, the queue never holds more than twice the bound and the item that found it so,
// nothing is dropped, and every item comes in order.
TEST(CombiningWriterTest, AFullQueueIsWrittenByTheThreadThatFillsItAndLosesNothing) {
  SteppedSink sink;
  CombiningWriter<int> writer([&](std::vector<int>& b) { sink.Write(b); }, 3);
  writer.Submit(0);
  sink.WaitForBatches(1);  // held: the queue fills behind it
  std::thread more([&] {
    for (int i = 1; i <= 40; ++i) writer.Submit(i);
  });
  sink.Allow(1000);
  more.join();
  writer.Flush();
  std::vector<int> all;
  for (const auto& b : sink.batches) {
    EXPECT_LE(b.size(), 7u);
    all.insert(all.end(), b.begin(), b.end());
  }
  ASSERT_EQ(all.size(), 41u);
  for (int i = 0; i <= 40; ++i) EXPECT_EQ(all[i], i);
}

// Flush returns once what came before it is written, even while other threads never stop
// handing items over; the writer's end writes what is left.
TEST(CombiningWriterTest, FlushEndsUnderSteadyLoadAndTheEndLosesNothing) {
  std::vector<int> written;
  std::atomic<bool> stop{false};
  std::atomic<int> lastMark{0};
  {
    CombiningWriter<int> writer(
        [&](std::vector<int>& b) {
          written.insert(written.end(), b.begin(), b.end());  // one writer: no lock needed
          for (int v : b) {
            if (v < 0) lastMark = v;
          }
        },
        64);
    std::thread busy([&] {
      while (!stop.load()) writer.Submit(1);
    });
    for (int round = 0; round < 20; ++round) {
      writer.Submit(-round - 1);
      writer.Flush();
      ASSERT_EQ(lastMark.load(), -round - 1);
    }
    stop = true;
    busy.join();
    for (int i = 0; i < 100; ++i) writer.Submit(2);
  }
  size_t marks = 0, tail = 0;
  for (int v : written) {
    if (v < 0) {
      EXPECT_EQ(v, -static_cast<int>(++marks));
    }
    if (v == 2) ++tail;
  }
  EXPECT_EQ(marks, 20u);
  EXPECT_EQ(tail, 100u);
}

// Many threads at once: every item written once, each thread's items in its own order, and
// nothing is left in the queue when the last Submit returns.
TEST(CombiningWriterTest, ManyThreadsLoseNothingAndKeepTheirOrder) {
  constexpr int kThreads = 8, kItems = 2000;
  std::vector<int> written;
  size_t writes = 0;
  CombiningWriter<int> writer(
      [&](std::vector<int>& b) {
        ++writes;  // one writer: no lock needed here
        written.insert(written.end(), b.begin(), b.end());
      },
      16);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kItems; ++i) writer.Submit(t * kItems + i);
    });
  }
  for (auto& th : threads) th.join();
  writer.Flush();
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
