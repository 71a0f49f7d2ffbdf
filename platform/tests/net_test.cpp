/*
 * Tests of the socket helpers over loopback: connecting with a time-out and a stop flag, opening
 * listeners on one address or on every address of both families, and listing the machine's own
 * addresses. FullListener builds a listener whose queue is already taken, so a further connect to
 * it stalls. PeerSeenBy connects to a listener and reports the peer address that the accepting
 * side sees. Tests that need IPv6 first check with HasIpv6Loopback that a listener opens on ::1,
 * and skip otherwise.
 */
#include "platform/net.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <chrono>
#include <thread>

namespace bvk {
namespace {

// A listener whose accept queue is full: the kernel drops further SYNs, so a connect to it waits.
struct FullListener {
  int listener = -1;
  int filler = -1;
  sockaddr_storage address{};

  FullListener() {
    listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(listener, 0);
    socklen_t len = sizeof a;
    // Binding to port 0 lets the kernel pick a free port; getsockname reads it back into address
    // so the tests can connect to it.
    getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
    std::memcpy(&address, &a, sizeof a);
    // The filler is never accepted, so it stays queued and takes the room a later connect would
    // need; its success also shows that a plain connect works.
    filler = ConnectAddressWithTimeout(address, 1000);
  }
  ~FullListener() {
    if (filler >= 0) close(filler);
    close(listener);
  }
};

TEST(ConnectAddressWithTimeout, ConnectsToAListener) {
  FullListener l;
  ASSERT_GE(l.filler, 0);
}

TEST(ConnectAddressWithTimeout, GivesUpSoonAfterTheStopFlag) {
  FullListener l;
  ASSERT_GE(l.filler, 0);
  std::atomic<bool> stop{false};
  // The setter raises the flag after 200 ms while the main thread is blocked in the connect; the
  // join comes only after the connect returns, so the measured wait covers the connect alone.
  std::thread setter([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    stop = true;
  });
  const auto start = std::chrono::steady_clock::now();
  const int fd = ConnectAddressWithTimeout(l.address, 60000, &stop);
  const auto waited = std::chrono::steady_clock::now() - start;
  setter.join();
  // A descriptor here means the connect was accepted despite the full queue, so the stop flag was
  // never exercised and the timing proves nothing.
  if (fd >= 0) {
    close(fd);
    GTEST_SKIP() << "this kernel accepted past a full queue";
  }
  // The time-out is a minute; only the stop flag can end the wait this early.
  EXPECT_LT(waited, std::chrono::seconds(20));
}

bool HasIpv6Loopback() {
  int fd = OpenListener("::1", 0, 1);
  if (fd < 0) return false;
  close(fd);
  return true;
}

// Connects to address:port and tells the address the listener saw; "" when it cannot connect.
std::string PeerSeenBy(int listener, const std::string& address) {
  // The target uses the listener's own port, read back by LocalPort, so a listener on an ephemeral
  // port can be reached.
  auto target = ResolveAddresses(address, LocalPort(listener));
  if (target.empty()) return "";
  int fd = ConnectAddressWithTimeout(target.front(), 5000);
  if (fd < 0) return "";
  // The connect has completed, so the connection is already queued and accept returns it; "?"
  // marks a connect the listener could not accept.
  int accepted = accept(listener, nullptr, nullptr);
  std::string seen = accepted >= 0 ? PeerAddressText(accepted) : "?";
  if (accepted >= 0) close(accepted);
  close(fd);
  return seen;
}

TEST(OpenListener, EveryAddressOfBothFamiliesOrOneAddress) {
  if (!HasIpv6Loopback()) GTEST_SKIP() << "no IPv6 loopback";
  const struct {
    const char* address;
    const char* v4;  // the peer 127.0.0.1 as the listener sees it, "" when it cannot connect
    const char* v6;
  } cases[] = {
      {"", "127.0.0.1", "::1"},  // one socket; the IPv4 peer shown dotted, not ::ffff:127.0.0.1
      {"::", "127.0.0.1", "::1"},
      {"0.0.0.0", "127.0.0.1", ""},
      {"127.0.0.1", "127.0.0.1", ""},
      {"::1", "", "::1"},
      {"0:0::1", "", "::1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    // Port 0 picks a free port each round, and a backlog of 4 leaves room for both probing
    // connects.
    int listener = OpenListener(c.address, 0, 4);
    ASSERT_GE(listener, 0) << std::strerror(errno);
    EXPECT_EQ(PeerSeenBy(listener, "127.0.0.1"), c.v4);
    EXPECT_EQ(PeerSeenBy(listener, "::1"), c.v6);
    close(listener);
  }
  // errno is cleared so the check below sees what OpenListener set, not a leftover value.
  errno = 0;
  EXPECT_EQ(OpenListener("2001:db8::99", 0, 1), -1);  // not an address of this machine
  EXPECT_EQ(errno, EADDRNOTAVAIL);
  EXPECT_EQ(OpenListener("no:such:text", 0, 1), -1);
}

TEST(OpenListener, APortInUseOnEitherFamilyIsInUse) {
  if (!HasIpv6Loopback()) GTEST_SKIP() << "no IPv6 loopback";
  // "" opens one listener covering both families, as the first case above shows, so its port is
  // taken for IPv4 and IPv6 alike.
  int both = OpenListener("", 0, 1);
  ASSERT_GE(both, 0);
  const int port = LocalPort(both);
  for (const char* address : {"", "127.0.0.1", "::1"}) {
    errno = 0;
    EXPECT_EQ(OpenListener(address, port, 1), -1) << address;
    EXPECT_EQ(errno, EADDRINUSE) << address;
  }
  close(both);
}

TEST(ConnectWithTimeout, ReachesAListenerOfEitherFamily) {
  if (!HasIpv6Loopback()) GTEST_SKIP() << "no IPv6 loopback";
  for (const char* address : {"127.0.0.1", "::1"}) {
    int listener = OpenListener(address, 0, 1);
    ASSERT_GE(listener, 0);
    int fd = ConnectWithTimeout(address, LocalPort(listener), 5000);
    EXPECT_GE(fd, 0) << address;
    if (fd >= 0) close(fd);
    close(listener);
  }
}

TEST(OwnAddresses, BothFamiliesAsTheyAreWritten) {
  const std::vector<std::string> own = OwnAddresses();
  EXPECT_NE(std::find(own.begin(), own.end(), "127.0.0.1"), own.end());
  if (HasIpv6Loopback()) {
    EXPECT_NE(std::find(own.begin(), own.end(), "::1"), own.end());
  }
  // An IPv4 address must appear only in dotted form, never in its IPv6-mapped spelling.
  for (const auto& a : own) EXPECT_EQ(a.find("::ffff:"), std::string::npos) << a;
}

}  // namespace
}  // namespace bvk
