/*
 * Tests the service control calls on each backend, chosen through BRANTOVIK_SVCCTL, with every
 * test working inside a private TestRoot. The systemd tests put a Python script in place of
 * systemctl through BVK_SYSTEMCTL; TakeCalls then compares the command lines it logged. The
 * standalone tests use status files and the settings hive. They cover services that are installed,
 * gone, unreadable or broken. Some tests run queries as the nobody account, to check what a user
 * without read access sees. The last test sends status reports to a datagram socket named by
 * NOTIFY_SOCKET.
 */
#include "platform/svcctl.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>

#include <csignal>
#include <unistd.h>

#include <cstring>

#include <cstdlib>
#include <sstream>
#include <string>

#include "platform/fs.h"
#include "platform/registry.h"
#include "testing/child_process.h"
#include "testing/test_root.h"

namespace bvk::svcctl {
namespace {

// systemctl replaced by a script that records its arguments and reports the unit active.
class SystemdBackend : public ::testing::Test {
 protected:
  void SetUp() override {
    fake = root.Path() + "/systemctl";
    calls = root.Path() + "/calls.txt";
    // The fake appends its arguments as one line to the calls file. For "show" it prints an active
    // state and pid 42, which the status checks below expect.
    WriteFileAtomic(fake,
                    "#!/usr/bin/python3\nimport sys\n"
                    "open('" + calls + "', 'a').write(' '.join(sys.argv[1:]) + '\\n')\n"
                    "if sys.argv[1] == 'show': print('ActiveState=active\\nMainPID=42')\n");
    chmod(fake.c_str(), 0755);
    setenv("BVK_SYSTEMCTL", fake.c_str(), 1);
    setenv("BRANTOVIK_SVCCTL", "systemd", 1);
  }
  void TearDown() override {
    unsetenv("BVK_SYSTEMCTL");
    unsetenv("BRANTOVIK_SVCCTL");
  }
  // Empties the log after reading, so each check sees only the calls made since the previous one.
  std::string TakeCalls() {
    std::string text = ReadWholeFile(calls).value_or("");
    WriteFileAtomic(calls, "");
    return text;
  }
  testing::TestRoot root;
  std::string fake, calls;
};

TEST_F(SystemdBackend, CommandLinesOfTheLifeCycle) {
  ServiceConfig c{"BrantovikNntp", "BRANTOVIK NNTP-Service", "/usr/bin/bvknntp", kAutoStart};
  ASSERT_TRUE(CreateService(c));
  // An automatic-start service is enabled after the reload; the unit takes the lower-cased program
  // file name.
  EXPECT_EQ(TakeCalls(), "daemon-reload\nenable bvknntp.service\n");
  std::string unit = ReadWholeFile(UnitFilePath("BrantovikNntp")).value_or("");
  for (const char* line : {"ExecStart=/usr/bin/bvknntp\n", "ExecReload=/usr/bin/bvknntp -reload $MAINPID\n",
                           "User=brantovik\n", "AmbientCapabilities=CAP_NET_BIND_SERVICE\n",
                           "Type=notify\n", "UMask=0027\n"}) {
    EXPECT_NE(unit.find(line), std::string::npos) << line;
  }
  // The unit file from the first install is still there.
  EXPECT_FALSE(CreateService(c)) << "a second install fails";

  ASSERT_TRUE(StartService("BrantovikNntp", "/usr/bin/bvknntp"));
  EXPECT_EQ(TakeCalls(), "start --no-block bvknntp.service\n");
  ServiceStatus st;
  ASSERT_TRUE(QueryServiceStatus("BrantovikNntp", st));
  EXPECT_EQ(st.state, kRunning);
  EXPECT_EQ(st.pid, 42);
  // Drops the "show" logged by the query, so the next find sees only the control call.
  TakeCalls();
  // Interrogate is expected to run a reload, which the unit's ExecReload line passes on to the
  // service.
  ASSERT_TRUE(ControlService("BrantovikNntp", kControlInterrogate, st, "/usr/bin/bvknntp"));
  EXPECT_NE(TakeCalls().find("reload bvknntp.service\n"), std::string::npos);
  ASSERT_TRUE(ControlService("BrantovikNntp", kControlStop, st, "/usr/bin/bvknntp"));
  EXPECT_NE(TakeCalls().find("stop --no-block bvknntp.service\n"), std::string::npos);

  ASSERT_TRUE(DeleteService("BrantovikNntp"));
  // The unit is disabled before the daemon reloads, and the file is then gone, so the status query
  // fails.
  EXPECT_EQ(TakeCalls(), "disable bvknntp.service\ndaemon-reload\n");
  EXPECT_FALSE(PathExists(UnitFilePath("BrantovikNntp")));
  EXPECT_FALSE(QueryServiceStatus("BrantovikNntp", st));
}

// A user who may not read the services database still gets systemd's state, but not for a unit
// that systemd does not know.
TEST_F(SystemdBackend, AUserWhoCannotReadTheSettingsAsksSystemd) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to become another user";
  ServiceConfig c{"BrantovikNntp", "BRANTOVIK NNTP-Service", "/usr/bin/bvknntp", kDemandStart};
  ASSERT_TRUE(CreateService(c));
  // Nobody must be able to enter the root but not read the settings folder (0750).
  ASSERT_EQ(chmod(root.Path().c_str(), 0755), 0);
  ASSERT_EQ(chmod(DirName(HivePath(Hive::kLocalMachine)).c_str(), 0750), 0);
  WriteFileAtomic(calls, "");
  // The fake runs as nobody in the child and must still be able to append its log.
  ASSERT_EQ(chmod(calls.c_str(), 0666), 0);
  EXPECT_TRUE(testing::InChildProcessAsNobody([] {
    ServiceStatus st;
    return QueryServiceStatus("BrantovikNntp", st) && st.state == kRunning && st.pid == 42;
  }));
  // Without the settings, the child learns from systemd's LoadState whether the unit exists.
  EXPECT_NE(TakeCalls().find("show --property=LoadState bvknntp.service\n"), std::string::npos);
  // The new fake answers every call with an unknown unit.
  WriteFileAtomic(fake, "#!/usr/bin/python3\nprint('LoadState=not-found\\nActiveState=inactive\\nMainPID=0')\n");
  ASSERT_EQ(chmod(fake.c_str(), 0755), 0);
  EXPECT_TRUE(testing::InChildProcessAsNobody([] {
    ServiceStatus st;
    return !QueryServiceStatus("BrantovikNntp", st);
  }));
  // Shows that the replacement script itself runs and exits 0, so the refusal above comes from its
  // answer.
  EXPECT_EQ(RunProgram({fake}), 0);
}

// `bvknntp -install` writes the unit the package ships, comments aside.
TEST(UnitFile, IsThePackagedUnit) {
  // Points at the source tree, where the packaged unit lives.
  const char* source = std::getenv("BVK_SOURCE");
  ASSERT_NE(source, nullptr);
  auto packaged = ReadWholeFile(std::string(source) + "/packaging/systemd/bvknntp.service");
  ASSERT_TRUE(packaged.has_value());
  std::istringstream in(*packaged);
  std::string line, expected;
  while (std::getline(in, line)) {
    // Lines beginning with '#' are dropped; every other line, blank ones included, must match.
    if (line.rfind("#", 0) != 0) expected += line + "\n";
  }
  ServiceConfig c{"BrantovikNntp", "BRANTOVIK NNTP-Service", "/usr/lib/brantovik/bvknntp", kAutoStart};
  // Without BRANTOVIK_ROOT the text must be the packaged unit exactly.
  unsetenv("BRANTOVIK_ROOT");
  EXPECT_EQ(UnitFileText(c), expected);

  // On a private root the writable directories and the root go with it.
  testing::TestRoot root;
  std::string text = UnitFileText(c);
  // All four writable directories sit under the private root, in this order and on one line.
  EXPECT_NE(text.find("ReadWritePaths=" + root.Path() + "/var/lib/brantovik " + root.Path() +
                      "/var/log/brantovik " + root.Path() + "/run/brantovik " + root.Path() +
                      "/etc/brantovik\n"),
            std::string::npos);
  EXPECT_NE(text.find("Environment=BRANTOVIK_ROOT=" + root.Path() + "\n"), std::string::npos);
}

TEST(StandaloneBackend, StatusOfAServiceThatIsNotRunning) {
  testing::TestRoot root;
  setenv("BRANTOVIK_SVCCTL", "standalone", 1);
  ServiceStatus st;
  // Checked before CreateService, so the name exists nowhere yet.
  EXPECT_FALSE(QueryServiceStatus("Nothing", st)) << "not installed";
  ServiceConfig c{"Svc", "Svc", "/bin/true", kDemandStart};
  ASSERT_TRUE(CreateService(c));
  ServiceConfig back;
  ASSERT_TRUE(QueryServiceConfig("Svc", back));
  EXPECT_EQ(back.binaryPath, "/bin/true");
  EXPECT_EQ(back.startType, kDemandStart);
  ASSERT_TRUE(QueryServiceStatus("Svc", st));
  // No status file has been written yet, so the service reads as stopped.
  EXPECT_EQ(st.state, kStopped);
  EXPECT_FALSE(ControlService("Svc", kControlStop, st, "/bin/true")) << "stop of a stopped service";
  // A status file left by a process that is gone reads as stopped.
  MakeDirectories(DirName(StatusFilePath("Svc")));
  // The pid names no process, so the file counts as stale, whatever state it records.
  WriteFileAtomic(StatusFilePath("Svc"), "state=4\npid=999999999\n");
  ASSERT_TRUE(QueryServiceStatus("Svc", st));
  EXPECT_EQ(st.state, kStopped);
  EXPECT_TRUE(DeleteService("Svc"));
  // Deleting the service also removes its status file.
  EXPECT_FALSE(PathExists(StatusFilePath("Svc")));
  unsetenv("BRANTOVIK_SVCCTL");
}

// A typo in the settings of a running service: its state is still known and the installed
// program is still stopped, never a process that the broken file could name.
TEST(StandaloneBackend, ASettingsFileThatCannotBeParsedStillLetsTheServiceStop) {
  testing::TestRoot root;
  setenv("BRANTOVIK_SVCCTL", "standalone", 1);
  ServiceConfig c{"Svc", "Svc", "/usr/bin/sleep", kDemandStart};
  ASSERT_TRUE(CreateService(c));
  const pid_t service = fork();
  ASSERT_GE(service, 0);
  if (service == 0) {
    // The child stands in for the running service, under the installed program path.
    execl("/usr/bin/sleep", "sleep", "600", static_cast<char*>(nullptr));
    _exit(127);
  }
  MakeDirectories(DirName(StatusFilePath("Svc")));
  WriteFileAtomic(StatusFilePath("Svc"), "state=4\npid=" + std::to_string(service) + "\n");
  const std::string hive = HivePath(Hive::kLocalMachine);
  // The appended value has no closing quote, which the probe below confirms makes the hive
  // corrupt.
  WriteFileAtomic(hive, ReadWholeFile(hive).value_or("") + "\"HostName\"=\"news.example.org\n");
  ASSERT_EQ(ProbeHive(Hive::kLocalMachine), HiveState::kCorrupt);

  ServiceStatus st;
  ASSERT_TRUE(QueryServiceStatus("Svc", st));
  EXPECT_EQ(st.state, kRunning);
  // The state still comes from the status file. A stop is sent only if the named pid runs the
  // given program, and /bin/true is not what the child runs.
  EXPECT_FALSE(ControlService("Svc", kControlStop, st, "/bin/true")) << "not the installed program";
  ASSERT_TRUE(ControlService("Svc", kControlStop, st, "/usr/bin/sleep"));
  int status = 0;
  // Reaping the child shows the stop sent SIGTERM.
  ASSERT_EQ(waitpid(service, &status, 0), service);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
  unsetenv("BRANTOVIK_SVCCTL");
}

// bvkctl started by an ordinary user, whose settings folder is the service's (0750): the state
// comes from the status file, never "not installed" for a running service.
TEST(StandaloneBackend, AUserWhoCannotReadTheSettingsSeesTheState) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to become another user";
  testing::TestRoot root;
  setenv("BRANTOVIK_SVCCTL", "standalone", 1);
  ServiceConfig c{"Svc", "Svc", "/bin/true", kDemandStart};
  ASSERT_TRUE(CreateService(c));
  const std::string settings = DirName(HivePath(Hive::kLocalMachine));
  ASSERT_EQ(chmod(root.Path().c_str(), 0755), 0);
  // Nobody can enter the root but cannot read the settings folder, as for an ordinary user of
  // bvkctl.
  ASSERT_EQ(chmod(settings.c_str(), 0750), 0);
  MakeDirectories(DirName(StatusFilePath("Svc")));
  // This test process stands for the running service: another user's process to the child.
  WriteFileAtomic(StatusFilePath("Svc"), "state=4\npid=" + std::to_string(getpid()) + "\n");
  // The status file stays readable to nobody, though the settings are not.
  chmod(StatusFilePath("Svc").c_str(), 0644);
  EXPECT_TRUE(testing::InChildProcessAsNobody([] {
    ServiceStatus st;
    // In the child, getppid is this test process, whose pid the status file records.
    return ProbeHive(Hive::kLocalMachine) == HiveState::kUnreadable && QueryServiceStatus("Svc", st) &&
           st.state == kRunning && st.pid == getppid();
  }));
  // Stopped: the service took its status file away.
  unlink(StatusFilePath("Svc").c_str());
  EXPECT_TRUE(testing::InChildProcessAsNobody([] {
    ServiceStatus st;
    return QueryServiceStatus("Svc", st) && st.state == kStopped;
  }));
  // Where the settings can be read, a service that is not installed is still not installed.
  ASSERT_EQ(chmod(settings.c_str(), 0755), 0);
  // With the folder open and the hive readable, the lookup of "Other" fails as not installed.
  chmod(HivePath(Hive::kLocalMachine).c_str(), 0644);
  EXPECT_TRUE(testing::InChildProcessAsNobody([] {
    ServiceStatus st;
    return ProbeHive(Hive::kLocalMachine) == HiveState::kReadable && !QueryServiceStatus("Other", st);
  }));
  unsetenv("BRANTOVIK_SVCCTL");
}

}  // namespace
}  // namespace bvk::svcctl

namespace bvk::svcctl {
namespace {

TEST(Notify, StatusReportsGoToTheNotifySocket) {
  testing::TestRoot root;
  std::string path = root.Path() + "/notify";
  // A bound datagram socket at the path lets each report be read back as one message.
  int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_un sa{};
  sa.sun_family = AF_UNIX;
  std::strncpy(sa.sun_path, path.c_str(), sizeof sa.sun_path - 1);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
  // Setting NOTIFY_SOCKET alone is enough for StartedByManager to report true.
  setenv("NOTIFY_SOCKET", path.c_str(), 1);
  EXPECT_TRUE(StartedByManager());
  struct Case {
    uint32_t state;
    std::string starts;
  } cases[] = {{kRunning, "READY=1\n"}, {kStopPending, "STOPPING=1"}, {kStartPending, "EXTEND_TIMEOUT_USEC=5000000"}};
  for (const auto& c : cases) {
    ServiceStatus st;
    st.state = c.state;
    st.waitHint = 5000;
    ASSERT_TRUE(ReportStatus("Svc", st));
    // One byte is kept back so the buffer stays NUL-terminated.
    char buf[256] = {};
    ssize_t n = recv(fd, buf, sizeof buf - 1, 0);
    ASSERT_GT(n, 0);
    EXPECT_EQ(std::string(buf, static_cast<size_t>(n)).substr(0, c.starts.size()), c.starts);
  }
  unsetenv("NOTIFY_SOCKET");
  close(fd);
  // Under a service manager the reports go to the socket, and no status file appears.
  EXPECT_FALSE(PathExists(StatusFilePath("Svc"))) << "no status file under systemd";
}

}  // namespace
}  // namespace bvk::svcctl
