// The slot logic without sockets: a writer that takes a budget of bytes and then reports a full
// socket stands for a peer that reads slowly.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "common/settings.h"
#include "platform/fs.h"
#include "service95/outputqueue.h"
#include "service95/slotconnection.h"
#include "service95/slottable.h"
#include "testing/test_root.h"

namespace bvk {
namespace {

// A socket that takes `budget` bytes, then would block (or fails with `error`).
struct FakeSocket {
  std::string out;
  size_t budget = SIZE_MAX;
  int error = EAGAIN;
  OutputQueue::Writer Writer() {
    return [this](const char* data, size_t size) -> ssize_t {
      // Once the budget is spent, each call fails with the chosen errno, EAGAIN for a full socket
      // by default; until then it takes at most the budget.
      if (budget == 0) {
        errno = error;
        return -1;
      }
      size_t n = std::min(size, budget);
      out.append(data, n);
      budget -= n;
      return static_cast<ssize_t>(n);
    };
  }
};

class Slots : public ::testing::Test {
 protected:
  // Temp and log folders go into the test root; DATE gives a fixed line and HELP gives the
  // 100000-byte file, which needs many writes through a small budget.
  void SetUp() override {
    ServiceSettings s;
    s.TempPath = root.Path() + "/temp";
    s.LogPath = root.Path() + "/log";
    s.LogLevel = 0;
    MakeDirectories(s.TempPath);
    ReplaceSettings(s);
    big = std::string(100000, 'b');
    file = root.Path() + "/list";
    WriteFileAtomic(file, big);
    commands.RegisterCommand("DATE", [](Session&, std::string_view) { return Answer::Ok("111 now\r\n"); });
    commands.RegisterCommand("HELP", [this](Session&, std::string_view) {
      return Answer::WholeFile("100 help", open(file.c_str(), O_RDONLY | O_CLOEXEC));
    });
  }

  std::unique_ptr<SlotConnection> Connection(int socket = 7) {
    // Sessions start ready so that commands are answered at once.
    auto session = CreateSession("10.0.0.1", "0.0.0.0", socket);
    session->state = sessionstate::kReady;
    return std::make_unique<SlotConnection>(socket, std::move(session), commands);
  }

  testing::TestRoot root;
  CommandTable commands;
  std::string big, file;
};

TEST_F(Slots, AGreetingThatWaitsHoldsBackReading) {
  FakeSocket peer;
  peer.budget = 4;
  auto c = Connection();
  // With 4 bytes of budget the greeting cannot go out whole, so the slot stays open but stops
  // reading until the rest is written.
  EXPECT_EQ(c->Start("200 hello\r\n", peer.Writer()), SlotConnection::Next::kContinue);
  EXPECT_FALSE(c->WantsRead());
  EXPECT_TRUE(c->WantsWrite());
  peer.budget = SIZE_MAX;
  EXPECT_EQ(c->Writable(peer.Writer()), SlotConnection::Next::kContinue);
  EXPECT_EQ(peer.out, "200 hello\r\n");
  EXPECT_TRUE(c->WantsRead());
  EXPECT_FALSE(c->WantsWrite());
}

TEST_F(Slots, PipelinedCommandsAreAnsweredInOrderAcrossFullSockets) {
  FakeSocket peer;
  auto c = Connection();
  c->Start("", peer.Writer());
  peer.budget = 3;
  // Three pipelined commands: the answers must go out in order, the file after HELP's first line
  // and before the second DATE reply.
  c->Received("DATE\r\nHELP\r\nDATE\r\n", peer.Writer());
  // Until the queue is empty the slot takes no input.
  int rounds = 0;
  while (c->WantsWrite()) {
    EXPECT_FALSE(c->WantsRead());
    peer.budget = 7000;
    ASSERT_EQ(c->Writable(peer.Writer()), SlotConnection::Next::kContinue);
    ASSERT_LT(++rounds, 1000);
  }
  // At 7000 bytes a round, the 100000-byte file alone takes about 15 rounds.
  EXPECT_GT(rounds, 10);
  EXPECT_EQ(peer.out, "111 now\r\n100 help" + big + "\r\n.\r\n111 now\r\n");
  EXPECT_TRUE(c->WantsRead());
}

TEST_F(Slots, QuitClosesOnceItsReplyIsOutAndAFailedSendDropsTheSlot) {
  FakeSocket peer;
  auto c = Connection();
  c->Start("", peer.Writer());
  peer.budget = 2;
  // With 2 bytes of budget the QUIT reply is queued, not sent, and the slot closes only when
  // Writable gets the rest out.
  EXPECT_EQ(c->Received("QUIT\r\n", peer.Writer()), SlotConnection::Next::kContinue);
  peer.budget = SIZE_MAX;
  EXPECT_EQ(c->Writable(peer.Writer()), SlotConnection::Next::kClose);
  EXPECT_EQ(peer.out.substr(0, 4), "205 ");

  FakeSocket broken;
  broken.budget = 0;
  broken.error = EPIPE;
  auto d = Connection(8);
  // A failure with EPIPE rather than EAGAIN makes Start report kFailed.
  EXPECT_EQ(d->Start("200 hello\r\n", broken.Writer()), SlotConnection::Next::kFailed);
}

TEST_F(Slots, FiveSlotsAndTheSixthIsRefused) {
  SlotTable table;
  // Slots fill in index order; after Free(2) the next Add takes index 2 again, and index 5 lies
  // outside the table, giving nullptr.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(table.Add(Connection(10 + i)), i);
  EXPECT_TRUE(table.Full());
  EXPECT_EQ(table.Add(Connection(20)), -1);
  table.Free(2);
  EXPECT_EQ(table.OpenCount(), 4u);
  EXPECT_EQ(table.Add(Connection(21)), 2);
  EXPECT_EQ(table.At(2)->Socket(), 21);
  EXPECT_EQ(table.At(5), nullptr);
  table.FreeAll();
  EXPECT_EQ(table.OpenCount(), 0u);
}

TEST(ActiveCountTest, BusyWhileAboveZeroAndNeverBelow) {
  ActiveCount active;
  EXPECT_FALSE(active.Busy());
  active.Add();
  active.Add();
  // Remove at zero leaves the count at zero, so one later Add makes it busy again.
  active.Remove();
  EXPECT_TRUE(active.Busy());
  active.Remove();
  active.Remove();
  EXPECT_EQ(active.Value(), 0);
  active.Add();
  EXPECT_TRUE(active.Busy());
}

TEST_F(Slots, AFilePartGoesInPiecesAndCountsItsBytes) {
  const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
  FilePart part;
  part.file = fd;
  part.offset = 10;
  part.length = 50000;
  OutputQueue queue;
  queue.Text("head ");
  // The part sends 50000 bytes of 'b' from offset 10 of the file, then its trailing text.
  queue.Part(part, " tail");
  FakeSocket peer;
  int rounds = 0;
  for (;;) {
    peer.budget = 4096;
    OutputQueue::Result r = queue.Flush(peer.Writer());
    ASSERT_NE(r, OutputQueue::Result::kFailed);
    ++rounds;
    if (r == OutputQueue::Result::kDone) break;
  }
  // About 50010 bytes at 4096 a round need at least 12 rounds.
  EXPECT_GE(rounds, 12);
  EXPECT_TRUE(queue.Empty());
  EXPECT_EQ(peer.out, "head " + std::string(50000, 'b') + " tail");
  // TakePartBytes counts only the file bytes, not the text around them, and reads 0 once taken.
  EXPECT_EQ(queue.TakePartBytes(), 50000u);
  EXPECT_EQ(queue.TakePartBytes(), 0u);
  close(fd);

  // A part that cannot be read fails the queue.
  FilePart gone;
  // Descriptor 1000 is taken to be closed, so reading the part fails and the flush reports
  // kFailed.
  gone.file = 1000;
  queue.Part(gone, "x");
  EXPECT_EQ(queue.Flush(peer.Writer()), OutputQueue::Result::kFailed);
}

}  // namespace
}  // namespace bvk
