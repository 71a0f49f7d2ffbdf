/*
 * Tests CheckListenPorts, which returns true when a listed address cannot take the port. A
 * listener is held open on the port, and address lists are checked with several separators, with
 * and without a log prefix. The log under the test's root is then searched for the in-use line and
 * for the absence of any line about an address this machine lacks.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>

#include "common/eventlog.h"
#include "common/servicecontrol.h"
#include "common/settings.h"
#include "platform/fs.h"
#include "platform/net.h"
#include "testing/test_root.h"

namespace bvk {
namespace {

// Settings that log errors into a folder of the test's root; the log read back whole.
class CheckListenPortsTest : public ::testing::Test {
 protected:
  // Logs at level 1 into a folder under the root, so Log() reads only this test's lines.
  void SetUp() override {
    ServiceSettings s;
    s.LogPath = root_.Path() + "/log";
    s.LogLevel = 1;
    MakeDirectories(s.LogPath);
    ReplaceSettings(s);
  }
  void TearDown() override { ReplaceSettings(ServiceSettings{}); }
  std::string LogPath() const { return Settings()->LogPath; }
  std::string Log() const {
    FlushLog();
    std::string log;
    // Concatenates every file of the log folder; a file that cannot be read adds nothing.
    for (const auto& e : ListDirectory(LogPath())) log += ReadWholeFile(JoinPath(LogPath(), e.name)).value_or("");
    return log;
  }

 private:
  testing::TestRoot root_;
};

TEST_F(CheckListenPortsTest, TellsAndLogsAnAddressInUse) {
  int busy = OpenListener("127.0.0.2", 0, 1);
  ASSERT_GE(busy, 0);
  int port = LocalPort(busy);
  // An empty list, or an address other than the busy one, is no conflict.
  EXPECT_FALSE(CheckListenPorts("", port, "n"));
  EXPECT_FALSE(CheckListenPorts("127.0.0.1", port, "n"));
  // With a null prefix the conflict is still found, but nothing is logged.
  EXPECT_TRUE(CheckListenPorts("127.0.0.1;127.0.0.2", port, nullptr));
  FlushLog();
  EXPECT_TRUE(ListDirectory(LogPath()).empty()) << "no prefix, no log line";
  // Spaces, '|' and ',' separate addresses as ';' does, and a trailing separator is ignored.
  EXPECT_TRUE(CheckListenPorts(" 127.0.0.1 | 127.0.0.2,", port, "n"));
  // An address this machine does not have fails silently.
  EXPECT_TRUE(CheckListenPorts("192.0.2.1", port, "n"));
  close(busy);
  const std::string log = Log();
  EXPECT_NE(log.find("Cannot start service; Port " + std::to_string(port) +
                     " is already in use with address 127.0.0.2"),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("192.0.2.1"), std::string::npos);
}

TEST_F(CheckListenPortsTest, IPv6Addresses) {
  int busy = OpenListener("::1", 0, 1);
  if (busy < 0) GTEST_SKIP() << "no IPv6 loopback";
  const int port = LocalPort(busy);
  EXPECT_FALSE(CheckListenPorts("127.0.0.1", port, "n"));
  EXPECT_TRUE(CheckListenPorts("127.0.0.1;::1", port, "n"));
  // After a conflict errno holds EADDRINUSE; for an address not on the machine it holds
  // EADDRNOTAVAIL.
  EXPECT_EQ(errno, EADDRINUSE);
  close(busy);
  // Once the listener is closed, the same list is free.
  EXPECT_FALSE(CheckListenPorts("127.0.0.1;::1", port, "n"));
  EXPECT_TRUE(CheckListenPorts("2001:db8::99", port, "n"));  // not an address of this machine
  EXPECT_EQ(errno, EADDRNOTAVAIL);
  const std::string log = Log();
  EXPECT_NE(log.find("Cannot start service; Port " + std::to_string(port) +
                     " is already in use with address ::1"),
            std::string::npos)
      << log;
}

}  // namespace
}  // namespace bvk
