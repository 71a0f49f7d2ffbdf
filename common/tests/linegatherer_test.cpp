#include "common/linegatherer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace bvk {
namespace {

const int kFileA = 0, kFileB = 0;  // two targets: their addresses differ

// A sink whose writes wait until the test lets them go, one by one, so that what threads do while
// a write goes on is seen without timing. It notes each write's target, text and thread.
struct SteppedSink {
  struct Written {
    LineGatherer::Target target;
    std::string text;
    std::thread::id by;
  };
  std::mutex m;
  std::condition_variable cv;
  size_t allowed = ~size_t{0};  // writes that may finish
  std::vector<Written> writes;

  LineGatherer::Write Writer() {
    return [this](LineGatherer::Target target, std::string_view text) {
      std::unique_lock lock(m);
      writes.push_back(Written{target, std::string(text), std::this_thread::get_id()});
      const size_t index = writes.size();
      cv.notify_all();
      cv.wait(lock, [&] { return allowed >= index; });
    };
  }
  void Allow(size_t n) {
    std::lock_guard lock(m);
    allowed = n;
    cv.notify_all();
  }
  void WaitForWrites(size_t n) {
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return writes.size() >= n; });
  }
  std::string All() {
    std::lock_guard lock(m);
    std::string all;
    for (const auto& w : writes) all += w.text;
    return all;
  }
};

std::vector<int> Numbers(const std::string& text) {
  std::vector<int> out;
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t end = text.find('\n', pos);
    out.push_back(std::stoi(text.substr(pos, end - pos)));
    pos = end + 1;
  }
  return out;
}

std::string Line(int n) { return std::to_string(n) + "\n"; }

// An idle writer woken by a piece writes it on its own thread, without a flush. Over and over,
// so that a wake-up lost between the writer's last look at the buffers and its sleep shows as a
// hang.
TEST(LineGathererTest, TheWritersOwnThreadWritesWhatComesWithoutAFlush) {
  SteppedSink sink;
  LineGatherer gatherer(sink.Writer(), 1 << 16);
  constexpr int kPieces = 100;
  for (int i = 0; i < kPieces; ++i) {
    gatherer.Submit(&kFileA, Line(i));
    std::unique_lock lock(sink.m);
    sink.cv.wait(lock, [&] { return !sink.writes.empty() && sink.writes.back().text.ends_with(Line(i)); });
  }
  std::vector<int> all = Numbers(sink.All());
  ASSERT_EQ(all.size(), static_cast<size_t>(kPieces));
  for (int i = 0; i < kPieces; ++i) EXPECT_EQ(all[i], i);
  for (const auto& w : sink.writes) EXPECT_NE(w.by, std::this_thread::get_id());
}

// A connection's commands are served by one thread after another: a piece handed over after
// another, on any thread, is never written before it. A token goes round the threads; each hands
// over the next number and passes the token on, while other threads hand over pieces of their
// own beside them into the same target.
TEST(LineGathererTest, PiecesOfManyThreadsGoOutInTheOrderTheyWereHandedOver) {
  std::string written;
  size_t writes = 0;
  LineGatherer gatherer(
      [&](LineGatherer::Target, std::string_view text) {
        ++writes;  // one pass at a time: no lock needed here
        written += text;
      },
      256);
  constexpr int kThreads = 6, kRounds = 3000;
  std::mutex m;
  std::condition_variable cv;
  int next = 0;  // the number whose turn it is; its thread is next % kThreads
  std::atomic<bool> done{false};
  std::atomic<long> noisePieces{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (;;) {
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return next >= kThreads * kRounds || next % kThreads == t; });
        if (next >= kThreads * kRounds) return;
        lock.unlock();
        gatherer.Submit(&kFileA, Line(next));
        lock.lock();
        ++next;
        cv.notify_all();
      }
    });
  }
  std::vector<std::thread> noise;
  for (int t = 0; t < 2; ++t) {
    noise.emplace_back([&] {
      while (!done.load()) {
        gatherer.Submit(&kFileA, Line(-1));
        ++noisePieces;
      }
    });
  }
  for (auto& th : threads) th.join();
  done = true;
  for (auto& th : noise) th.join();
  gatherer.Flush();
  int expected = 0;
  for (int n : Numbers(written)) {
    if (n < 0) continue;
    ASSERT_EQ(n, expected) << "out of order";
    ++expected;
  }
  EXPECT_EQ(expected, kThreads * kRounds);
  EXPECT_LT(writes, static_cast<size_t>(kThreads * kRounds + noisePieces.load()));  // pieces share writes
}

// A run of one target's pieces is one write; a piece for another target ends it, and the order
// holds across the targets.
TEST(LineGathererTest, EachTargetsRunIsOneWriteInOrder) {
  SteppedSink sink;
  sink.Allow(0);
  LineGatherer gatherer(sink.Writer(), 1 << 16);
  gatherer.Submit(&kFileA, "held\n");
  sink.WaitForWrites(1);  // the writer is held in this write: the rest gathers behind it
  for (const auto& [target, text] : std::vector<std::pair<const int*, std::string>>{
           {&kFileA, "a1\n"}, {&kFileA, "a2\n"}, {&kFileB, "b1\n"}, {&kFileA, "a3\n"}}) {
    std::thread other([&] { gatherer.Submit(target, text); });
    other.join();
  }
  sink.Allow(100);
  gatherer.Flush();
  ASSERT_EQ(sink.writes.size(), 4u);
  EXPECT_EQ(sink.writes[1].target, &kFileA);
  EXPECT_EQ(sink.writes[1].text, "a1\na2\n");
  EXPECT_EQ(sink.writes[2].target, &kFileB);
  EXPECT_EQ(sink.writes[2].text, "b1\n");
  EXPECT_EQ(sink.writes[3].target, &kFileA);
  EXPECT_EQ(sink.writes[3].text, "a3\n");
}

// With the writer held in a write, a thread whose buffer passes twice the bound waits its turn
// instead of heaping up more: it goes on once the write ends, nothing is dropped, and every piece
// comes in order.
TEST(LineGathererTest, AFullBufferIsWrittenByTheThreadThatFillsItAndLosesNothing) {
  SteppedSink sink;
  sink.Allow(0);
  LineGatherer gatherer(sink.Writer(), 8);
  gatherer.Submit(&kFileA, Line(0));
  sink.WaitForWrites(1);
  std::thread more([&] {
    for (int i = 1; i <= 40; ++i) gatherer.Submit(&kFileA, Line(i));
  });
  sink.Allow(1000);
  more.join();
  gatherer.Flush();
  std::vector<int> all = Numbers(sink.All());
  ASSERT_EQ(all.size(), 41u);
  for (int i = 0; i <= 40; ++i) EXPECT_EQ(all[i], i);
  EXPECT_GE(sink.writes.size(), 2u);
}

// Flush returns once what came before it is written, even while another thread never stops
// handing pieces over; the gatherer's end writes what is left.
TEST(LineGathererTest, FlushEndsUnderSteadyLoadAndTheEndLosesNothing) {
  std::string written;  // read once the gatherer is gone
  std::atomic<int> lastMark{0};
  std::atomic<bool> stop{false};
  {
    LineGatherer gatherer(
        [&](LineGatherer::Target, std::string_view text) {
          written += text;
          for (int n : Numbers(std::string(text))) {
            if (n < 0) lastMark = n;
          }
        },
        1024);
    std::thread busy([&] {
      while (!stop.load()) gatherer.Submit(&kFileA, Line(1));
    });
    for (int round = 0; round < 20; ++round) {
      gatherer.Submit(&kFileA, Line(-round - 1));
      gatherer.Flush();
      ASSERT_EQ(lastMark.load(), -round - 1);
    }
    stop = true;
    busy.join();
    for (int i = 0; i < 100; ++i) gatherer.Submit(&kFileA, Line(2));
  }
  int marks = 0, tail = 0;
  for (int n : Numbers(written)) {
    if (n < 0) {
      EXPECT_EQ(n, -(++marks));
    }
    if (n == 2) ++tail;
  }
  EXPECT_EQ(marks, 20);
  EXPECT_EQ(tail, 100);
}

}  // namespace
}  // namespace bvk
