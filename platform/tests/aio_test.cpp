#include "platform/aio.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace bvk::aio {
namespace {

struct Pair {
  int local = -1;
  int remote = -1;
  Pair() {
    int sv[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    local = sv[0];
    remote = sv[1];
  }
  ~Pair() {
    if (local >= 0) close(local);
    if (remote >= 0) close(remote);
  }
  std::string ReadAll() {
    shutdown(local, SHUT_WR);
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = read(remote, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    return out;
  }
};

int TempFileWith(const std::string& content) {
  FILE* f = tmpfile();
  fwrite(content.data(), 1, content.size(), f);
  fflush(f);
  return dup(fileno(f));  // the FILE goes away, the descriptor stays
}

TEST(CompletionPort, ReceiveWaitsForDataAndReportsPeerClose) {
  CompletionPort port;
  ASSERT_TRUE(port.Valid());
  Pair p;
  Overlapped ov;
  ASSERT_TRUE(port.Associate(p.local, &ov, 42));
  ASSERT_TRUE(port.StartReceive(&ov, 8192));
  ASSERT_EQ(write(p.remote, "HELP\r\n", 6), 6);
  Completion c;
  ASSERT_TRUE(port.GetQueuedCompletion(c));
  EXPECT_EQ(c.key, 42u);
  EXPECT_EQ(c.kind, OpKind::kReceive);
  EXPECT_TRUE(c.ok);
  EXPECT_EQ(ov.received, "HELP\r\n");

  ASSERT_TRUE(port.StartReceive(&ov, 8192));
  close(p.remote);
  p.remote = -1;
  ASSERT_TRUE(port.GetQueuedCompletion(c));
  EXPECT_TRUE(c.ok);
  EXPECT_EQ(c.bytes, 0u);
}

TEST(CompletionPort, EmptySendCompletesWithZeroBytes) {
  CompletionPort port;
  Pair p;
  Overlapped ov;
  ASSERT_TRUE(port.Associate(p.local, &ov, 1));
  ASSERT_TRUE(port.StartSend(&ov, ""));
  Completion c;
  ASSERT_TRUE(port.GetQueuedCompletion(c));
  EXPECT_EQ(c.kind, OpKind::kSend);
  EXPECT_TRUE(c.ok);
  EXPECT_EQ(c.bytes, 0u);
}

TEST(CompletionPort, TransmitSendsHeadFileRangeAndTail) {
  struct Case {
    off_t offset;
    uint64_t length;
    bool toEnd;
    std::string expectPart;
  } cases[] = {
      {0, 0, true, "Subject: x\r\n\r\nbody"},
      {0, 10, false, "Subject: x"},
      {14, 0, true, "body"},
      {18, 0, true, ""},
  };
  for (const Case& k : cases) {
    CompletionPort port;
    Pair p;
    Overlapped ov;
    ASSERT_TRUE(port.Associate(p.local, &ov, 7));
    int file = TempFileWith("Subject: x\r\n\r\nbody");
    TransmitPart part;
    part.file = file;
    part.offset = k.offset;
    part.length = k.length;
    part.toEnd = k.toEnd;
    ASSERT_TRUE(port.StartTransmit(&ov, "220 ok", part, "\r\n.\r\n"));
    Completion c;
    ASSERT_TRUE(port.GetQueuedCompletion(c));
    EXPECT_TRUE(c.ok);
    EXPECT_EQ(ov.partBytes, k.expectPart.size());
    EXPECT_EQ(p.ReadAll(), "220 ok" + k.expectPart + "\r\n.\r\n");
    close(file);
  }
}

// Small files go out read into the head, larger ones (and the rest past the first piece) with
// sendfile: every byte of the range once, in order, whichever way, with the reader slower than
// the sender.
TEST(CompletionPort, TransmitOfFilesAroundTheSizeThatGoesOutInOneSend) {
  constexpr uint64_t kOne = 64 * 1024;
  std::string content;
  for (uint64_t i = 0; content.size() < 3 * kOne + 7; ++i) content += "line " + std::to_string(i) + "\r\n";
  struct Case {
    uint64_t fileSize;
    off_t offset;
    uint64_t length;
    bool toEnd;
  } cases[] = {
      {kOne - 1, 0, 0, true},    {kOne, 0, 0, true},        {kOne + 1, 0, 0, true},
      {3 * kOne, 5, 0, true},    {3 * kOne, 1, kOne, false}, {3 * kOne, 2, kOne + 3, false},
      {kOne, 0, 2 * kOne, false},  // a range past the end stops at the end
      {0, 0, 0, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << "size " << k.fileSize << " offset " << k.offset << " length "
                                    << k.length << (k.toEnd ? " to the end" : ""));
    const std::string data = content.substr(0, k.fileSize);
    const size_t from = std::min<size_t>(static_cast<size_t>(k.offset), data.size());
    const std::string expect = k.toEnd ? data.substr(from) : data.substr(from, k.length);
    CompletionPort port;
    Pair p;
    Overlapped ov;
    ASSERT_TRUE(port.Associate(p.local, &ov, 7));
    int file = TempFileWith(data);
    TransmitPart part;
    part.file = file;
    part.offset = k.offset;
    part.length = k.length;
    part.toEnd = k.toEnd;
    std::string received;
    std::thread reader([&] {
      char buf[1000];  // small reads: the sender meets a full socket and waits
      ssize_t n;
      while ((n = read(p.remote, buf, sizeof buf)) > 0) received.append(buf, static_cast<size_t>(n));
    });
    ASSERT_TRUE(port.StartTransmit(&ov, "220 head\r\n", part, ".\r\n"));
    Completion c;
    ASSERT_TRUE(port.GetQueuedCompletion(c));
    EXPECT_TRUE(c.ok);
    EXPECT_EQ(ov.partBytes, expect.size());
    EXPECT_EQ(c.bytes, expect.size() + 13);
    shutdown(p.local, SHUT_WR);
    reader.join();
    EXPECT_TRUE(received == "220 head\r\n" + expect + ".\r\n") << received.size();
    close(file);
  }
}

TEST(CompletionPort, LargeTransmitFromGeneratorWaitsForSlowReader) {
  CompletionPort port;
  Pair p;
  int small = 4096;
  setsockopt(p.local, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  Overlapped ov;
  ASSERT_TRUE(port.Associate(p.local, &ov, 3));
  const size_t total = 3 * 1024 * 1024;
  size_t produced = 0;
  TransmitPart part;
  part.source = [&](char* buf, size_t cap) -> ssize_t {
    size_t n = std::min(cap, total - produced);
    for (size_t i = 0; i < n; ++i) buf[i] = static_cast<char>('a' + (produced + i) % 26);
    produced += n;
    return static_cast<ssize_t>(n);
  };
  ASSERT_TRUE(port.StartTransmit(&ov, "H", part, "T"));
  std::string got;
  std::thread reader([&] {
    char buf[65536];
    ssize_t n;
    while (got.size() < total + 2 && (n = read(p.remote, buf, sizeof buf)) > 0) {
      got.append(buf, static_cast<size_t>(n));
    }
  });
  Completion c;
  ASSERT_TRUE(port.GetQueuedCompletion(c));
  reader.join();
  EXPECT_TRUE(c.ok);
  EXPECT_EQ(c.bytes, total + 2);
  EXPECT_EQ(ov.partBytes, total);
  ASSERT_EQ(got.size(), total + 2);
  EXPECT_EQ(got.front(), 'H');
  EXPECT_EQ(got[1 + 27], 'b');
  EXPECT_EQ(got.back(), 'T');
}

TEST(CompletionPort, SendToClosedPeerFails) {
  CompletionPort port;
  Pair p;
  Overlapped ov;
  ASSERT_TRUE(port.Associate(p.local, &ov, 1));
  close(p.remote);
  p.remote = -1;
  ASSERT_TRUE(port.StartSend(&ov, std::string(100000, 'x')));
  Completion c;
  ASSERT_TRUE(port.GetQueuedCompletion(c));
  EXPECT_FALSE(c.ok);
}

TEST(WorkerPool, TakesPostedCompletionsAndEndsWhenPortCloses) {
  CompletionPort port;
  std::atomic<uint64_t> sum{0};
  WorkerPool pool;
  ASSERT_TRUE(pool.Start(port, 4, [&](Completion& c) { sum += c.bytes; }));
  for (uint64_t i = 1; i <= 100; ++i) port.Post(i, i);
  while (sum.load() != 5050) std::this_thread::yield();
  port.Close();
  pool.Join();
  EXPECT_EQ(pool.Size(), 0u);
  EXPECT_FALSE(port.Post(1, 1));
}

// Request and reply in lock-step on one connection served by many workers: each request is one
// ready socket and must wake one thread, not the pool; the replies complete at once and stay
// with the worker that sent them.
TEST(WorkerPool, WakesOneWorkerPerReadyConnection) {
  CompletionPort port;
  Pair p;
  Overlapped ov;
  ASSERT_TRUE(port.Associate(p.local, &ov, 5));
  WorkerPool pool;
  ASSERT_TRUE(pool.Start(port, 8, [&](Completion& c) {
    if (c.kind == OpKind::kReceive && c.bytes > 0) {
      port.StartSend(&ov, "200 " + ov.received);
    } else if (c.kind == OpKind::kSend) {
      port.StartReceive(&ov, 8192);
    }
  }));
  ASSERT_TRUE(port.StartReceive(&ov, 8192));
  constexpr int kRounds = 300;
  for (int i = 0; i < kRounds; ++i) {
    const std::string request = "STAT " + std::to_string(i) + "\r\n";
    ASSERT_EQ(write(p.remote, request.data(), request.size()), static_cast<ssize_t>(request.size()));
    std::string reply;
    char buf[256];
    while (reply.size() < request.size() + 4) {
      ssize_t n = read(p.remote, buf, sizeof buf);
      ASSERT_GT(n, 0);
      reply.append(buf, static_cast<size_t>(n));
    }
    ASSERT_EQ(reply, "200 " + request);
  }
  const PortCounters counters = port.Counters();
  port.Close();
  pool.Join();
  EXPECT_LE(counters.wakeups, uint64_t{kRounds} + 2);
  EXPECT_EQ(counters.idleWakeups, 0u);
  // At most the one read tried at once after each reply, before the socket is armed.
  EXPECT_LE(counters.wouldBlock, uint64_t{kRounds} + 1);
  // Each request came in one short read: after its reply the socket is armed without a try.
  EXPECT_LE(counters.wouldBlock, 2u);
}

// A worker busy with a slow command does not hold up the other connections that wait in the same
// epoll as its own: a free worker answers them meanwhile, again and again.
TEST(WorkerPool, ASlowCommandLeavesTheOtherConnectionsOfItsWorkerServed) {
  constexpr int kWorkers = 3;
  CompletionPort port;
  // Two connections whose descriptors pick the same shard.
  std::vector<std::unique_ptr<Pair>> pairs;
  std::unique_ptr<Pair> slow, quick;
  while (!quick) {
    auto p = std::make_unique<Pair>();
    if (!slow) {
      slow = std::move(p);
    } else if (p->local % kWorkers == slow->local % kWorkers) {
      quick = std::move(p);
    } else {
      pairs.push_back(std::move(p));
    }
  }
  Overlapped slowOv, quickOv;
  ASSERT_TRUE(port.Associate(slow->local, &slowOv, 1));
  ASSERT_TRUE(port.Associate(quick->local, &quickOv, 2));
  WorkerPool pool;
  std::promise<void> slowStarted, slowMayEnd;
  std::shared_future<void> mayEnd = slowMayEnd.get_future().share();
  struct Ending {  // the slow command ends and the pool stops, also after a failed assertion
    std::promise<void>& mayEnd;
    CompletionPort& port;
    WorkerPool* pool = nullptr;
    bool ended = false;
    void End() {
      if (!ended) mayEnd.set_value();
      ended = true;
    }
    ~Ending() {
      End();
      port.Close();
      if (pool) pool->Join();
    }
  } ending{slowMayEnd, port};
  ending.pool = &pool;
  ASSERT_TRUE(pool.Start(port, kWorkers, [&](Completion& c) {
    if (c.kind == OpKind::kReceive && c.bytes > 0) {
      if (c.key == 1) {
        slowStarted.set_value();
        mayEnd.wait();
      }
      port.StartSend(c.overlapped, "200 " + c.overlapped->received);
    } else if (c.kind == OpKind::kSend) {
      port.StartReceive(c.overlapped, 8192);
    }
  }));
  ASSERT_TRUE(port.StartReceive(&slowOv, 8192));
  ASSERT_TRUE(port.StartReceive(&quickOv, 8192));
  ASSERT_EQ(write(slow->remote, "SLOW\r\n", 6), 6);
  slowStarted.get_future().wait();
  auto reply = [](int fd, const std::string& want) {
    std::string got;
    char buf[256];
    while (got.size() < want.size()) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 60000) != 1) break;  // a deadline, not a wait for time
      ssize_t n = read(fd, buf, sizeof buf);
      if (n <= 0) break;
      got.append(buf, static_cast<size_t>(n));
    }
    return got;
  };
  for (int round = 0; round < 5; ++round) {
    const std::string request = "QUICK " + std::to_string(round) + "\r\n";
    ASSERT_EQ(write(quick->remote, request.data(), request.size()), static_cast<ssize_t>(request.size()));
    ASSERT_EQ(reply(quick->remote, "200 " + request), "200 " + request) << round;
  }
  ending.End();
  EXPECT_EQ(reply(slow->remote, "200 SLOW\r\n"), "200 SLOW\r\n");
}

// A pool large enough to split the port: connections whose descriptors land in every shard are
// all served side by side, completions posted from outside reach a worker, and the close ends
// the workers of every shard.
TEST(WorkerPool, LargePoolServesEveryConnectionAndEndsOnClose) {
  constexpr int kConnections = 7, kRounds = 100;
  CompletionPort port;
  std::vector<std::unique_ptr<Pair>> pairs;
  std::vector<Overlapped> ovs(kConnections);
  for (int i = 0; i < kConnections; ++i) {
    pairs.push_back(std::make_unique<Pair>());
    ASSERT_TRUE(port.Associate(pairs.back()->local, &ovs[static_cast<size_t>(i)], static_cast<uintptr_t>(i)));
  }
  std::atomic<uint64_t> posted{0};
  WorkerPool pool;
  ASSERT_TRUE(pool.Start(port, 24, [&](Completion& c) {
    if (c.kind == OpKind::kPosted) {
      posted += c.bytes;
    } else if (c.kind == OpKind::kReceive && c.bytes > 0) {
      port.StartSend(c.overlapped, "200 " + c.overlapped->received);
    } else if (c.kind == OpKind::kSend) {
      port.StartReceive(c.overlapped, 8192);
    }
  }));
  for (auto& ov : ovs) ASSERT_TRUE(port.StartReceive(&ov, 8192));
  std::vector<std::thread> clients;
  std::atomic<int> wrong{0};
  for (int i = 0; i < kConnections; ++i) {
    clients.emplace_back([&, remote = pairs[static_cast<size_t>(i)]->remote, i] {
      for (int r = 0; r < kRounds; ++r) {
        const std::string request = "STAT " + std::to_string(i) + "." + std::to_string(r) + "\r\n";
        if (write(remote, request.data(), request.size()) != static_cast<ssize_t>(request.size())) ++wrong;
        std::string reply;
        char buf[256];
        while (reply.size() < request.size() + 4) {
          ssize_t n = read(remote, buf, sizeof buf);
          if (n <= 0) break;
          reply.append(buf, static_cast<size_t>(n));
        }
        if (reply != "200 " + request) ++wrong;
      }
    });
  }
  for (uint64_t i = 1; i <= 50; ++i) port.Post(0, i);
  for (auto& t : clients) t.join();
  while (posted.load() != 1275) std::this_thread::yield();
  EXPECT_EQ(wrong.load(), 0);
  port.Close();
  pool.Join();  // hangs if a shard's workers never hear of the close
  EXPECT_EQ(pool.Size(), 0u);
}

}  // namespace
}  // namespace bvk::aio
