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
#include "platform/serviceprocess.h"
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

// A refused start or signal is the work of whoever wrote the settings or the status file: said
// in the event log, as the callers show nothing but the state.
bool Refused(const char* what, const std::string& why) {
  if (why.empty()) return false;
  WriteLog(kLogError, 0, "SYSTEM", "***", std::string(what) + why + "\r\n");
  return true;
}

int ControlNt(int operation) {
  svcctl::ServiceStatus st;
  std::string why;
  switch (operation) {
    case serviceop::kQuery:
      return svcctl::QueryServiceStatus(kServiceName, st) ? static_cast<int>(st.state) : -1;
    case serviceop::kCreateDemand:
    case serviceop::kCreateAuto: {
      svcctl::ServiceConfig c;
      c.name = kServiceName;
      c.displayName = kServiceDisplayName;
      c.binaryPath = InstalledServiceProgram();
      c.startType = operation == serviceop::kCreateAuto ? svcctl::kAutoStart : svcctl::kDemandStart;
      svcctl::CreateService(c);
      return -1;
    }
    case serviceop::kStart:
      if (!svcctl::StartService(kServiceName, InstalledServiceProgram(), &why)) {
        Refused("Cannot start service; ", why);
        return -1;
      }
      return WaitWhile(svcctl::kStartPending);
    case serviceop::kStop:
      if (!svcctl::ControlService(kServiceName, svcctl::kControlStop, st, InstalledServiceProgram(), &why)) {
        Refused("Cannot stop service; ", why);
        return -1;
      }
      return WaitWhile(svcctl::kStopPending);
    case serviceop::kStopAndDelete:
      if (svcctl::ControlService(kServiceName, svcctl::kControlStop, st, InstalledServiceProgram(), &why)) {
        WaitWhile(svcctl::kStopPending);
      }
      Refused("Cannot stop service; ", why);
      svcctl::DeleteService(kServiceName);
      return -1;
    case serviceop::kReload:
      if (!svcctl::ControlService(kServiceName, svcctl::kControlInterrogate, st, InstalledServiceProgram(),
                                  &why)) {
        Refused("Cannot reload service; ", why);
        return -1;
      }
      Wait(1000);
      return static_cast<int>(st.state);
    default:
      return -1;
  }
}

// The program of the pid file, when it is the service's; else 0, with the reason in `why` when
// the file names another live process.
pid_t RunningService95(ServiceProcess& process, std::string& why) {
  why.clear();
  auto text = ReadWholeFile(Service95PidFile());
  if (!text) return 0;
  pid_t pid = static_cast<pid_t>(std::atol(text->c_str()));
  if (pid <= 0 || (kill(pid, 0) != 0 && errno == ESRCH)) return 0;
  const std::string program = JoinPath(ProgramDirectory(), kService95Program);
  if (!process.Open(pid, program, svcctl::ServiceAccounts(), why)) return 0;
  return pid;
}

pid_t RunningService95() {
  ServiceProcess process;
  std::string why;
  return RunningService95(process, why);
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
// 10 s) until the process is gone, so a start right after it finds the port free. Only a process
// known to be the service's gets the signal; a pid file that names another one is refused.
void StopService95() {
  ServiceProcess process;
  std::string why;
  const pid_t pid = RunningService95(process, why);
  if (!pid) {
    Refused("Cannot stop service; ", why.empty() ? why : "the pid file " + Service95PidFile() +
                                                           " names no process of the service: " + why);
    return;
  }
  process.Signal(SIGTERM);
  for (int i = 0; i < 200 && process.Alive() && RunningService95() == pid; ++i) Wait(50);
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
      StopService95();
      return -1;
    case serviceop::kStopAndDelete:
      StopService95();
      return pid ? 4 : 1;
    case serviceop::kReload:
      StopService95();
      StartService95();
      return -1;
    default:
      return -1;
  }
}

}  // namespace

std::string Service95PidFile() { return JoinPath(RunDir(), std::string(kService95Class) + ".pid"); }

std::string InstalledServiceProgram() { return JoinPath(ProgramDirectory(), kServiceProgram); }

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
