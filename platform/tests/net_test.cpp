#include "platform/net.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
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
    getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
    std::memcpy(&address, &a, sizeof a);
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
  std::thread setter([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    stop = true;
  });
  const auto start = std::chrono::steady_clock::now();
  const int fd = ConnectAddressWithTimeout(l.address, 60000, &stop);
  const auto waited = std::chrono::steady_clock::now() - start;
  setter.join();
  if (fd >= 0) {
    close(fd);
    GTEST_SKIP() << "this kernel accepted past a full queue";
  }
  // The time-out is a minute; only the stop flag can end the wait this early.
  EXPECT_LT(waited, std::chrono::seconds(20));
}

}  // namespace
}  // namespace bvk
