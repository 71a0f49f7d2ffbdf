// The service control of the Windows 95 model against the real bvnntp95 beside this test
// program: found through its pid file, stopped and started.
#include <arpa/inet.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <cstdlib>
#include <string>
#include <thread>

#include "common/eventlog.h"
#include "common/feedrecord.h"
#include "common/servicecontrol.h"
#include "common/settings.h"
#include "platform/fs.h"
#include "testing/test_root.h"

namespace bvk {
namespace {

// Binding to port 0 makes the kernel choose an unused loopback port, which getsockname reads back
// before the socket is closed.
int FreePort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t n = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
  close(fd);
  return ntohs(a.sin_port);
}

// The greeting on the port, or "" when nothing answers.
std::string Greeting(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string text;
  // A refused connect or an empty read gives ""; otherwise one recv, of at most 512 bytes, is
  // returned after waiting up to 5 s.
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
    char buf[512];
    timeval tv{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n > 0) text.assign(buf, static_cast<size_t>(n));
  }
  close(fd);
  return text;
}

std::string WaitForGreeting(int port) {
  // Up to 400 tries, 50 ms apart, which is about 20 s for the service to answer.
  for (int i = 0; i < 400; ++i) {
    std::string g = Greeting(port);
    if (!g.empty()) return g;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return {};
}

class Control95 : public ::testing::Test {
 protected:
  void SetUp() override {
    // The assertion after ReadParameters checks that this variable turned off the NT model.
    setenv("BRANTOVIK_PLATFORM", "95", 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    port = FreePort();
    char hex[16];
    // The port goes into the registry file as an eight-digit hex dword, so 119 becomes 00000077.
    std::snprintf(hex, sizeof hex, "%08x", port);
    root.WriteFile("/etc/brantovik/registry.reg",
                   "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Services\\BrantovikNntp\\Parameters]\n"
                   "\"Port\"=dword:" + std::string(hex) + "\n\"Flags\"=dword:00000020\n\"UseSpecialIP\"=\"127.0.0.1\"\n");
    // The only feed entry is one client entry named *.
    FeedRecord entry;
    entry.name = "*";
    entry.flags = feedflags::kClient;
    root.WriteFile("/etc/brantovik/feeds.dat", EncodeFeedRecord(entry));
    ReadParameters();
    ASSERT_FALSE(Settings()->IsWindowsNt);
  }
  void TearDown() override {
    // A service still answering 4 to the query is stopped so it does not outlive the test;
    // unsetting the variable and rereading restores the settings.
    if (ControlNewsService(serviceop::kQuery) == 4) ControlNewsService(serviceop::kStop);
    unsetenv("BRANTOVIK_PLATFORM");
    ReadParameters();
  }

  testing::TestRoot root;
  int port = 0;
};

TEST_F(Control95, StartQueryStopThroughThePidFile) {
  // The query answers 1 with no service and 4 while it runs; start and stop answer -1.
  EXPECT_EQ(ControlNewsService(serviceop::kQuery), 1);
  EXPECT_EQ(ControlNewsService(serviceop::kStart), -1);
  std::string greeting = WaitForGreeting(port);
  EXPECT_NE(greeting.find(") for Windows 95 ready at "), std::string::npos) << greeting;
  EXPECT_TRUE(PathExists(Service95PidFile()));
  EXPECT_EQ(ControlNewsService(serviceop::kQuery), 4);

  EXPECT_EQ(ControlNewsService(serviceop::kStop), -1);
  EXPECT_EQ(ControlNewsService(serviceop::kQuery), 1);
  // After the stop, nothing answers on the port and the pid file is gone.
  EXPECT_EQ(Greeting(port), "");
  EXPECT_FALSE(PathExists(Service95PidFile()));
}

TEST_F(Control95, ReloadStartsAStoppedServiceAndRestartsARunningOne) {
  EXPECT_EQ(ControlNewsService(serviceop::kReload), -1);
  ASSERT_FALSE(WaitForGreeting(port).empty());
  // Reload starts a stopped service; a second reload replaces the program, so the pid file then
  // holds another pid.
  const std::string first = *ReadWholeFile(Service95PidFile());
  EXPECT_EQ(ControlNewsService(serviceop::kReload), -1);
  ASSERT_FALSE(WaitForGreeting(port).empty());
  EXPECT_NE(*ReadWholeFile(Service95PidFile()), first) << "a new program runs";
  // StopAndDelete answers 4 while the service runs and 1 once it has already stopped.
  EXPECT_EQ(ControlNewsService(serviceop::kStopAndDelete), 4);
  EXPECT_EQ(ControlNewsService(serviceop::kStopAndDelete), 1);
}

TEST_F(Control95, AStalePidFileIsNotTheService) {
  // A pid file naming a live process that is not bvnntp95, here the test itself, or naming no
  // process, still queries as stopped.
  root.WriteFile("/run/brantovik/BrantovikNntp3.pid", std::to_string(getpid()) + "\n");
  EXPECT_EQ(ControlNewsService(serviceop::kQuery), 1) << "this test program is not bvnntp95";
  root.WriteFile("/run/brantovik/BrantovikNntp3.pid", "999999999\n");
  EXPECT_EQ(ControlNewsService(serviceop::kQuery), 1);
}

// The pid file lies in the service account's folder: a stop signals only the service's program.
TEST_F(Control95, AStopSignalsNoProcessButTheService) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to stand for the root tool";
  // A process of root's that keeps a TERM sent to it pending, where the test can see it.
  sigset_t term;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  // The child blocks TERM and then execs sleep; the blocked mask survives exec, so any TERM sent
  // stays pending and shows in /proc status.
  const pid_t victim = fork();
  if (victim == 0) {
    sigprocmask(SIG_BLOCK, &term, nullptr);
    execl("/bin/sleep", "sleep", "1000", static_cast<char*>(nullptr));
    _exit(127);
  }
  ASSERT_GT(victim, 0);
  const std::string proc = "/proc/" + std::to_string(victim);
  while (ReadWholeFile(proc + "/comm").value_or("") != "sleep\n") sched_yield();
  MakeDirectories(root.Under("/var/log/brantovik"));
  // The pid file names the sleeping child, and its owner is then changed with chown.
  root.WriteFile("/run/brantovik/BrantovikNntp3.pid", std::to_string(victim) + "\n");
  chown(Service95PidFile().c_str(), 65534, 65534);
  // Stop still answers -1 and StopAndDelete answers 1, yet the child must receive no TERM.
  EXPECT_EQ(ControlNewsService(serviceop::kStop), -1);
  EXPECT_EQ(ControlNewsService(serviceop::kStopAndDelete), 1);
  // The status is read before the kill, since the /proc entry is gone after SIGKILL and waitpid.
  const std::string status = ReadWholeFile(proc + "/status").value_or("");
  kill(victim, SIGKILL);
  waitpid(victim, nullptr, 0);
  // Parses a hex signal mask field; a missing field gives all bits set, so the check below fails
  // rather than passes.
  auto pending = [&status](const char* field) {
    const size_t at = status.find(field);
    return at == std::string::npos ? ~0ull : std::strtoull(status.c_str() + at + std::strlen(field), nullptr, 16);
  };
  // Bit SIGTERM - 1 in the thread or the shared pending mask would mean a TERM got through;
  // SIGTERM 15 is bit 14.
  EXPECT_EQ((pending("\nSigPnd:") | pending("\nShdPnd:")) & (1ull << (SIGTERM - 1)), 0u) << status;
  // Flushing lets the log files be read; they must carry the refusal naming the pid file and the
  // child's pid.
  FlushLog();
  std::string log;
  for (const DirEntry& e : ListDirectory(root.Under("/var/log/brantovik"), "n*.txt"))
    log += ReadWholeFile(root.Under("/var/log/brantovik/" + e.name)).value_or("");
  EXPECT_NE(log.find("Cannot stop service; the pid file " + Service95PidFile() + " names no process of the service: process " +
                     std::to_string(victim) + " runs "),
            std::string::npos)
      << log;
}

}  // namespace
}  // namespace bvk
