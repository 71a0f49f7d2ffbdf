#include "service/engine/descriptorshortage.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/net.h"
#include "service/engine/connection.h"

namespace bvk {
namespace {

// A connected reader of the listener, waiting in its backlog.
int Reader(int port) {
  const int fd = ConnectWithTimeout("127.0.0.1", port, 10000);
  timeval wait{30, 0};  // only against a hang: the answer comes at once
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  return fd;
}

std::string FirstLine(int fd) {
  std::string got;
  char c;
  while (got.size() < 200 && ::recv(fd, &c, 1, 0) == 1) {
    got += c;
    if (c == '\n') break;
  }
  return got;
}

// The process's descriptor table held full, as a service's is when readers took it all; freed
// one at a time, and whole again at the end.
class FullTable {
 public:
  FullTable() {
    getrlimit(RLIMIT_NOFILE, &old_);
    rlimit low = old_;
    low.rlim_cur = 256;
    setrlimit(RLIMIT_NOFILE, &low);
    for (int fd; (fd = ::dup(0)) >= 0;) held_.push_back(fd);
    full_ = errno == EMFILE && !held_.empty();
  }
  ~FullTable() {
    for (int fd : held_) ::close(fd);
    setrlimit(RLIMIT_NOFILE, &old_);
  }
  void FreeOne() {
    ::close(held_.back());
    held_.pop_back();
  }
  bool Full() const { return full_; }

 private:
  rlimit old_{};
  std::vector<int> held_;
  bool full_ = false;
};

// The spare was lost to another opener (here: never had), and a descriptor frees up. The reader
// accepted into it would take the last one and leave every later reader unanswered; instead it
// is told to try again later, the spare is taken back, and the next reader, whom accept cannot
// take for want of descriptors, is told so through the spare. With room again, readers are served.
TEST(DescriptorShortageTest, ALostSpareIsTakenBackBeforeAReaderIsServed) {
  const int listener = OpenListener("127.0.0.1", 0, 16, false);
  ASSERT_GE(listener, 0);
  const int port = LocalPort(listener);
  const int first = Reader(port), second = Reader(port), third = Reader(port);
  ASSERT_GE(first, 0);
  ASSERT_GE(second, 0);
  ASSERT_GE(third, 0);
  {
    FullTable table;
    ASSERT_TRUE(table.Full());
    DescriptorShortage shortage;  // finds no spare
    table.FreeOne();
    const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_FALSE(shortage.Admit(fd));
    EXPECT_EQ(FirstLine(first), kUnavailableReply);

    ASSERT_LT(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC), 0);
    ASSERT_TRUE(DescriptorShortage::IsShortage(errno));
    EXPECT_EQ(shortage.Take(listener, SOCK_CLOEXEC).kind, DescriptorShortage::Outcome::Kind::kRefused);
    EXPECT_EQ(FirstLine(second), kUnavailableReply);
  }
  DescriptorShortage shortage;
  const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  ASSERT_GE(fd, 0);
  EXPECT_TRUE(shortage.Admit(fd));
  ::close(fd);
  for (int s : {first, second, third, listener}) ::close(s);
}

}  // namespace
}  // namespace bvk
