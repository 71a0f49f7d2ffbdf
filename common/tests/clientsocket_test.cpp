/*
 * Tests ReceiveLine and SendAll over a connected AF_UNIX stream pair. The server end plays the
 * remote peer: each test writes to it, closes it or reads from it. ReceiveLine is expected to
 * return the number of bytes it stored, to join pieces until the line end, to stop at once when
 * the peer closes, and to keep surplus bytes for the next call. SendAll is expected to return 1
 * after pushing every byte through a non-blocking socket, and 0 when the peer is gone.
 */
#include "common/clientsocket.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <thread>

namespace bvk {
namespace {

// Owns both descriptors. A test that closes one itself sets it to -1, so the destructor does not
// close it a second time.
struct SocketPair {
  int client = -1, server = -1;
  SocketPair() {
    int fds[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    client = fds[0];
    server = fds[1];
  }
  ~SocketPair() {
    if (client >= 0) ::close(client);
    if (server >= 0) ::close(server);
  }
  void Write(const std::string& s) const { ASSERT_EQ(::write(server, s.data(), s.size()), ssize_t(s.size())); }
};

TEST(ReceiveLine, CollectsOneAnswer) {
  struct Case {
    const char* sent;
    bool lineMode;
    int result;
  } cases[] = {
      {"200 OK\r\n", true, 8},
      {"200 O", false, 5},
      {"", false, 0},
      {"", true, 0},
  };
  for (const auto& c : cases) {
    SocketPair p;
    p.Write(c.sent);
    // The buffer starts as "junk" to show that ReceiveLine overwrites and terminates it. Even when
    // nothing arrives, the buffer must read as the empty string afterwards.
    char buf[64] = "junk";
    EXPECT_EQ(ReceiveLine(p.client, buf, sizeof buf, c.lineMode, 20), c.result) << c.sent;
    EXPECT_EQ(std::string(buf), c.sent);
  }
}

TEST(ReceiveLine, JoinsPiecesUntilTheLineEnd) {
  SocketPair p;
  p.Write("200 O");
  std::thread late([&] {
    // Whether this lands as a second piece or not, the answer must come whole.
    p.Write("K\r\n");
  });
  char buf[64];
  EXPECT_EQ(ReceiveLine(p.client, buf, sizeof buf, true, 60000), 8);
  late.join();
  EXPECT_STREQ(buf, "200 OK\r\n");
}

TEST(ReceiveLine, ClosedPeerEndsTheWaitAtOnce) {
  SocketPair p;
  p.Write("abc");
  ::close(p.server);
  p.server = -1;
  char buf[64];
  // A full first wait here would make the test run for a minute.
  EXPECT_EQ(ReceiveLine(p.client, buf, sizeof buf, true, 60000), 3);
  EXPECT_EQ(ReceiveLine(p.client, buf, sizeof buf, true, 60000), 0);
}

TEST(ReceiveLine, KeepsWhatDoesNotFitForTheNextCall) {
  SocketPair p;
  const std::string answer = "0123456789abcdefghijklmnopqrstuvwxyz..\r\n";  // 40 bytes
  p.Write(answer);
  std::string got;
  char buf[16];
  for (int i = 0; i < 3; ++i) {
    int n = ReceiveLine(p.client, buf, sizeof buf, true, 1000);
    // A 16-byte buffer holds at most 15 bytes of answer plus the terminating NUL. So the 40 bytes
    // come back as 15, 15, then the last 10.
    EXPECT_EQ(n, i < 2 ? 15 : 10);
    got.append(buf, n);
  }
  EXPECT_EQ(got, answer);
}

TEST(SendAll, SendsEveryByteThroughAFullBuffer) {
  SocketPair p;
  int small = 4096;
  ::setsockopt(p.client, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  std::string data(1 << 20, 'x');
  // Every 997th byte becomes a letter, so a lost or reordered chunk changes the content and not
  // only the length.
  for (size_t i = 0; i < data.size(); i += 997) data[i] = static_cast<char>('a' + i % 26);
  std::string received;
  std::thread reader([&] {
    char buf[8192];
    ssize_t n;
    while ((n = ::read(p.server, buf, sizeof buf)) > 0) received.append(buf, n);
  });
  // Non-blocking, with a send buffer of about 4096 bytes, so SendAll meets a full buffer many
  // times in one megabyte and must keep going until all of it is out.
  ASSERT_EQ(::fcntl(p.client, F_SETFL, O_NONBLOCK), 0);
  EXPECT_EQ(SendAll(p.client, data), 1);
  ::shutdown(p.client, SHUT_WR);
  reader.join();
  EXPECT_EQ(received, data);
}

TEST(SendAll, ReportsAClosedPeer) {
  SocketPair p;
  ::close(p.server);
  p.server = -1;
  EXPECT_EQ(SendAll(p.client, "QUIT\r\n"), 0);
}

}  // namespace
}  // namespace bvk
