#include "common/servicecontrol.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <thread>

#include "common/eventlog.h"
#include "common/settings.h"
#include "platform/fs.h"
#include "platform/net.h"
#include "platform/root.h"
#include "platform/svcctl.h"

namespace bvk {

namespace {

void Wait(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Waits 1000 ms, then every 1000 ms while the service stays in the pending state.
int WaitWhile(uint32_t pending) {
  svcctl::ServiceStatus st;
  Wait(1000);
  for (;;) {
    if (!svcctl::QueryServiceStatus(kServiceName, st)) return -1;
    if (st.state != pending) return static_cast<int>(st.state);
    Wait(1000);
  }
}

int ControlNt(int operation) {
  svcctl::ServiceStatus st;
  switch (operation) {
    case serviceop::kQuery:
      return svcctl::QueryServiceStatus(kServiceName, st) ? static_cast<int>(st.state) : -1;
    case serviceop::kCreateDemand:
    case serviceop::kCreateAuto: {
      svcctl::ServiceConfig c;
      c.name = kServiceName;
      c.displayName = kServiceDisplayName;
      c.binaryPath = JoinPath(ProgramDirectory(), kServiceProgram);
      c.startType = operation == serviceop::kCreateAuto ? svcctl::kAutoStart : svcctl::kDemandStart;
      svcctl::CreateService(c);
      return -1;
    }
    case serviceop::kStart:
      if (!svcctl::StartService(kServiceName)) return -1;
      return WaitWhile(svcctl::kStartPending);
    case serviceop::kStop:
      if (!svcctl::ControlService(kServiceName, svcctl::kControlStop, st)) return -1;
      return WaitWhile(svcctl::kStopPending);
    case serviceop::kStopAndDelete:
      if (svcctl::ControlService(kServiceName, svcctl::kControlStop, st)) {
        WaitWhile(svcctl::kStopPending);
      }
      svcctl::DeleteService(kServiceName);
      return -1;
    case serviceop::kReload:
      if (!svcctl::ControlService(kServiceName, svcctl::kControlInterrogate, st)) return -1;
      Wait(1000);
      return static_cast<int>(st.state);
    default:
      return -1;
  }
}

pid_t RunningService95() {
  auto text = ReadWholeFile(Service95PidFile());
  if (!text) return 0;
  pid_t pid = static_cast<pid_t>(std::atol(text->c_str()));
  if (pid <= 0 || kill(pid, 0) != 0) return 0;
  char exe[PATH_MAX] = {};
  ssize_t n = readlink(("/proc/" + std::to_string(pid) + "/exe").c_str(), exe, sizeof exe - 1);
  if (n > 0 && BaseName(std::string(exe, static_cast<size_t>(n))).rfind(kService95Program, 0) != 0) {
    return 0;  // the number now belongs to another program
  }
  if (n <= 0 && errno == ENOENT) return 0;  // ended, not yet reaped
  return pid;
}

// Started detached, with nothing of the caller: no terminal, no output pipes, no blocked
// signals.
void StartService95() {
  std::string program = JoinPath(ProgramDirectory(), kService95Program);
  pid_t pid = fork();
  if (pid == 0) {
    setsid();
    if (fork() == 0) {
      sigset_t none;
      sigemptyset(&none);
      sigprocmask(SIG_SETMASK, &none, nullptr);
      int null = open("/dev/null", O_RDWR | O_CLOEXEC);
      if (null >= 0) {
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
      }
      execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    _exit(0);
  }
  if (pid > 0) waitpid(pid, nullptr, 0);
}

// Destroying the window ends the program before the call returns: SIGTERM, then wait (at most
// 10 s) until the process is gone, so a start right after it finds the port free.
void StopService95(pid_t pid) {
  kill(pid, SIGTERM);
  for (int i = 0; i < 200 && RunningService95() == pid; ++i) Wait(50);
}

int Control95(int operation) {
  Wait(500);
  pid_t pid = RunningService95();
  switch (operation) {
    case serviceop::kQuery:
    case serviceop::kCreateDemand:
      return pid ? 4 : 1;
    case serviceop::kStart:
      StartService95();
      return -1;
    case serviceop::kStop:
      if (pid) StopService95(pid);
      return -1;
    case serviceop::kStopAndDelete:
      if (pid) StopService95(pid);
      return pid ? 4 : 1;
    case serviceop::kReload:
      if (pid) StopService95(pid);
      StartService95();
      return -1;
    default:
      return -1;
  }
}

}  // namespace

std::string Service95PidFile() { return JoinPath(RunDir(), std::string(kService95Class) + ".pid"); }

std::string ProgramDirectory() {
  char exe[PATH_MAX] = {};
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return ".";
  return DirName(std::string(exe, static_cast<size_t>(n)));
}

int ControlNewsService(int operation) {
  return Settings()->IsWindowsNt ? ControlNt(operation) : Control95(operation);
}

bool CheckListenPorts(std::string_view list, int port, const char* logPrefix) {
  auto isSeparator = [](char c) { return c == '|' || c == ';' || c == ',' || c == ' '; };
  size_t i = 0;
  while (i < list.size()) {
    while (i < list.size() && isSeparator(list[i])) ++i;
    size_t start = i;
    while (i < list.size() && !isSeparator(list[i])) ++i;
    if (i == start) break;
    std::string address(list.substr(start, std::min<size_t>(i - start, 51)));
    int fd = OpenListener(address, port, 1);
    if (fd >= 0) {
      close(fd);
      continue;
    }
    if (errno == EMFILE || errno == ENFILE) return false;  // no socket to try with
    const int error = errno;
    if (error == EADDRINUSE && logPrefix) {
      WriteLog(kLogError, 0, "SYSTEM", "***",
               "Cannot start service; Port " + std::to_string(port) +
                   " is already in use with address " + address + "\r\n",
               logPrefix);
    }
    errno = error;  // the caller reports the cause
    return true;
  }
  return false;
}

bool RegisterAsServiceProcess() { return true; }

}  // namespace bvk
