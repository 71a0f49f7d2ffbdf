/*
 * Checks that ServiceProcess::Open accepts a process only when its pid, resolved program path and
 * owning users all match, and that a handle it refused cannot signal. Child forks real sleep
 * processes, as root or dropped to the nobody account, and waits until each has exec'd. The table
 * of cases runs Open against those children. The end of the first test signals a taken process,
 * reaps it, and checks that the handle then sees it gone. The second test replaces the program
 * file under a running process.
 */
#include "platform/serviceprocess.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <grp.h>
#include <sched.h>

#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/fs.h"
#include "testing/child_process.h"
#include "testing/test_root.h"

namespace bvk {
namespace {

std::string RealPath(const char* path) {
  char real[PATH_MAX];
  // Resolves links, such as a /bin that leads to /usr/bin, so the path compared is the file
  // actually run. An unresolvable path gives an empty string.
  return realpath(path, real) ? real : "";
}

// A program started as root or as nobody, killed and reaped at the end.
struct Child {
  pid_t pid = -1;
  Child(const std::string& program, bool asNobody) {
    pid = fork();
    if (pid == 0) {
      // Groups, then group, then user are dropped in that order, because after setuid the process
      // could no longer change its groups. Exit 126 tells a failed drop apart from a failed exec
      // (127).
      if (asNobody && (setgroups(0, nullptr) != 0 || setgid(testing::kNobodyGid) != 0 ||
                       setuid(testing::kNobodyUid) != 0))
        _exit(126);
      // Keeps sleep running for 1000 seconds, long past the test; the destructor kills it.
      execl(program.c_str(), program.c_str(), "1000", static_cast<char*>(nullptr));
      _exit(127);
    }
    // Once the exec is done /proc names the program: wait for that, not for a time.
    const std::string base = BaseName(program);
    for (;;) {
      auto comm = ReadWholeFile("/proc/" + std::to_string(pid) + "/comm");
      // Before the exec, comm still names the test binary. The kernel keeps at most 15 characters
      // of a name, hence the truncated prefix.
      if (comm && comm->rfind(base.substr(0, 15), 0) == 0) break;
      int status = 0;
      // A child that exited before its name changed failed to drop its account or to exec. Setting
      // pid to -1 keeps Reap and the destructor from touching that number.
      if (waitpid(pid, &status, WNOHANG) == pid) {
        ADD_FAILURE() << program << " did not start: " << status;
        pid = -1;
        break;
      }
      sched_yield();
    }
  }
  int Reap() {
    int status = 0;
    if (pid > 0) waitpid(pid, &status, 0);
    pid = -1;
    return status;
  }
  ~Child() {
    if (pid > 0) {
      kill(pid, SIGKILL);
      Reap();
    }
  }
};

TEST(ServiceProcess, TakesOnlyTheServicesProgramAndAccounts) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run a process as another user";
  const std::string sleepProgram = RealPath("/bin/sleep");
  const uid_t nobody = testing::kNobodyUid;
  Child rootSleep(sleepProgram, false);
  Child nobodySleep(sleepProgram, true);
  struct Case {
    const char* name;
    pid_t pid;
    std::string program;
    std::vector<uid_t> owners;
    const char* why;  // nullptr: taken
  } cases[] = {
      {"root's, as root", rootSleep.pid, sleepProgram, {0}, nullptr},
      {"the account's", nobodySleep.pid, sleepProgram, {0, nobody}, nullptr},
      {"another program", rootSleep.pid, RealPath("/bin/true"), {0}, " runs /"},
      {"root's, for the account", rootSleep.pid, sleepProgram, {nobody}, " runs as user 0, not as the service's account"},
      {"another user's", nobodySleep.pid, sleepProgram, {0}, " runs as user 65534"},
      {"this process", getpid(), RealPath("/proc/self/exe"), {0}, " is not the service"},
      {"no pid", 0, sleepProgram, {0}, " is not the service"},
      {"no such process", 999999999, sleepProgram, {0}, "there is no process 999999999"},
  };
  for (const Case& c : cases) {
    ServiceProcess process;
    std::string why;
    const bool taken = process.Open(c.pid, c.program, c.owners, why);
    EXPECT_EQ(taken, c.why == nullptr) << c.name << ": " << why;
    if (c.why) {
      EXPECT_NE(why.find(c.why), std::string::npos) << c.name << ": " << why;
      // Signal 0 only probes, and even that must fail on a handle whose Open was refused.
      EXPECT_FALSE(process.Signal(0)) << c.name;
    }
  }

  // A taken process gets the signal; once reaped, it is gone for the handle too.
  ServiceProcess process;
  std::string why;
  ASSERT_TRUE(process.Open(rootSleep.pid, sleepProgram, {0}, why)) << why;
  EXPECT_TRUE(process.Alive());
  ASSERT_TRUE(process.Signal(SIGTERM));
  // Reap sets pid to -1, so the destructor does nothing later. The freed pid must then read as
  // gone to the handle.
  const int status = rootSleep.Reap();
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
  EXPECT_FALSE(process.Alive());
  EXPECT_FALSE(process.Signal(SIGTERM)) << "no other process behind the number";
}

// A program file replaced while it runs (an upgrade) is still the service's.
TEST(ServiceProcess, AReplacedProgramIsStillTheService) {
  testing::TestRoot root;
  const std::string program = root.Path() + "/bvkprog";
  auto copy = ReadWholeFile(RealPath("/bin/sleep"));
  ASSERT_TRUE(copy.has_value());
  ASSERT_TRUE(WriteFileAtomic(program, *copy, 0755));
  // The child runs the copy at this path. The rename below puts a new file there, while the
  // running process keeps the old one.
  Child child(program, false);
  ASSERT_TRUE(WriteFileAtomic(program + ".new", *copy, 0755));
  ASSERT_EQ(rename((program + ".new").c_str(), program.c_str()), 0);
  ServiceProcess process;
  std::string why;
  // The owner is this process's own user, so no root is needed. The path the child was started
  // from is still taken, but /bin/sleep, with the same bytes, is not.
  EXPECT_TRUE(process.Open(child.pid, program, {geteuid()}, why)) << why;
  EXPECT_FALSE(process.Open(child.pid, RealPath("/bin/sleep"), {geteuid()}, why));
}

}  // namespace
}  // namespace bvk
