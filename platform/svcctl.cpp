#include "platform/svcctl.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "platform/fs.h"
#include "platform/registry.h"
#include "platform/reloadanswer.h"
#include "platform/root.h"
#include "platform/serviceprocess.h"
#include "platform/spawn.h"
#include "platform/text.h"
#include "platform/trustedfile.h"

extern char** environ;

namespace bvk::svcctl {

namespace {

constexpr const char* kManagedVariable = "BRANTOVIK_SVCCTL_MANAGED";

std::string SystemctlProgram() {
  const char* p = getenv("BVK_SYSTEMCTL");
  return p && *p ? p : "systemctl";
}

int Systemctl(std::vector<std::string> args, std::string* output = nullptr) {
  args.insert(args.begin(), SystemctlProgram());
  return RunProgram(args, output);
}

bool ReadStatusFile(const std::string& name, ServiceStatus& st) {
  auto text = ReadWholeFile(StatusFilePath(name));
  if (!text) return false;
  std::istringstream in(*text);
  std::string line;
  while (std::getline(in, line)) {
    auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string key = line.substr(0, eq);
    unsigned long v = std::strtoul(line.c_str() + eq + 1, nullptr, 10);
    if (key == "state") st.state = static_cast<uint32_t>(v);
    if (key == "checkpoint") st.checkPoint = static_cast<uint32_t>(v);
    if (key == "waithint") st.waitHint = static_cast<uint32_t>(v);
    if (key == "exit") st.exitCode = static_cast<uint32_t>(v);
    if (key == "specific") st.specificExitCode = static_cast<uint32_t>(v);
    if (key == "pid") st.pid = static_cast<pid_t>(v);
  }
  return true;
}

bool WriteStatusFile(const std::string& name, const ServiceStatus& st) {
  MakeDirectories(RunDir());
  std::string text = "state=" + std::to_string(st.state) + "\ncheckpoint=" +
                     std::to_string(st.checkPoint) + "\nwaithint=" + std::to_string(st.waitHint) +
                     "\nexit=" + std::to_string(st.exitCode) + "\nspecific=" +
                     std::to_string(st.specificExitCode) + "\npid=" + std::to_string(st.pid) + "\n";
  return WriteFileAtomic(StatusFilePath(name), text);
}

// The service's reports and the controlling program's words about it are written one at a time,
// so a report of the service is never overwritten by an older word of the controller.
class StatusLock {
 public:
  explicit StatusLock(const std::string& name) : lock_(LockedPath(name)) {}

 private:
  static std::string LockedPath(const std::string& name) {
    MakeDirectories(RunDir());  // the lock file lies beside the status file
    return StatusFilePath(name);
  }
  FileLock lock_;
};

// The pid runs the service's program (and is not some later process with a reused number).
// An empty path: the program is not known (the services database cannot be read).
bool IsServiceProcess(pid_t pid, const std::string& binaryPath) {
  // Another user's process is there too, though this one may not signal it.
  if (pid <= 0 || (kill(pid, 0) != 0 && errno != EPERM)) return false;
  if (binaryPath.empty()) return true;
  char exe[PATH_MAX] = {};
  ssize_t n = readlink(("/proc/" + std::to_string(pid) + "/exe").c_str(), exe, sizeof exe - 1);
  if (n <= 0) return errno == EACCES;  // another user's process: trust the status file
  char real[PATH_MAX] = {};
  if (!realpath(binaryPath.c_str(), real)) return BaseName(exe) == BaseName(binaryPath);
  // A replaced program file shows as "path (deleted)".
  std::string e(exe, static_cast<size_t>(n));
  return e == real || e == std::string(real) + " (deleted)";
}

bool StandaloneStatus(const std::string& name, const ServiceConfig& cfg, ServiceStatus& st) {
  st = ServiceStatus{};
  if (!ReadStatusFile(name, st)) {
    st = ServiceStatus{};
    return true;  // installed, never started
  }
  if (st.state != kStopped && !IsServiceProcess(st.pid, cfg.binaryPath)) {
    st = ServiceStatus{};  // it ended without reporting
  }
  return true;
}

// Starts the program detached from us (new session, no zombie left for the caller).
bool SpawnDetached(const std::string& program, pid_t& pidOut) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    if (std::strncmp(*e, kManagedVariable, std::strlen(kManagedVariable)) != 0) env.push_back(*e);
  }
  env.push_back(std::string(kManagedVariable) + "=1");
  std::vector<char*> envp;
  for (auto& s : env) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::string prog = program;
  char* argv[] = {prog.data(), nullptr};
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return false;
  pid_t child = fork();
  if (child < 0) {
    close(fds[0]);
    close(fds[1]);
    return false;
  }
  if (child == 0) {
    setsid();
    pid_t grandchild = fork();
    if (grandchild == 0) {
      DefaultSignalsInChild();
      int devnull = open("/dev/null", O_RDWR);
      if (devnull >= 0) {
        dup2(devnull, 0);
        dup2(devnull, 1);
        dup2(devnull, 2);
      }
      execve(argv[0], argv, envp.data());
      _exit(127);
    }
    [[maybe_unused]] ssize_t w = write(fds[1], &grandchild, sizeof grandchild);
    _exit(grandchild > 0 ? 0 : 1);
  }
  close(fds[1]);
  pid_t pid = -1;
  ssize_t n = read(fds[0], &pid, sizeof pid);
  close(fds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  if (n != sizeof pid || pid <= 0) return false;
  pidOut = pid;
  return true;
}

uint32_t SystemdState(const std::string& active) {
  if (active == "active" || active == "reloading") return kRunning;
  if (active == "activating") return kStartPending;
  if (active == "deactivating") return kStopPending;
  return kStopped;
}

bool SystemdStatus(const std::string& name, ServiceStatus& st) {
  std::string out;
  if (Systemctl({"show", "--property=ActiveState", "--property=MainPID", UnitName(name)}, &out) != 0) {
    return false;
  }
  st = ServiceStatus{};
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("ActiveState=", 0) == 0) st.state = SystemdState(line.substr(12));
    if (line.rfind("MainPID=", 0) == 0) st.pid = static_cast<pid_t>(std::atoi(line.c_str() + 8));
  }
  return true;
}

bool SendNotify(const std::string& message) {
  const char* path = getenv("NOTIFY_SOCKET");
  if (!path || !*path) return false;
  sockaddr_un sa{};
  sa.sun_family = AF_UNIX;
  size_t len = std::strlen(path);
  if (len >= sizeof sa.sun_path) return false;
  std::memcpy(sa.sun_path, path, len);
  if (sa.sun_path[0] == '@') sa.sun_path[0] = '\0';  // abstract namespace
  int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  socklen_t salen = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + len);
  ssize_t n = sendto(fd, message.data(), message.size(), MSG_NOSIGNAL,
                     reinterpret_cast<sockaddr*>(&sa), salen);
  close(fd);
  return n == static_cast<ssize_t>(message.size());
}

}  // namespace

Backend CurrentBackend() {
  const char* b = getenv("BRANTOVIK_SVCCTL");
  if (b && std::strcmp(b, "systemd") == 0) return Backend::kSystemd;
  if (b && std::strcmp(b, "standalone") == 0) return Backend::kStandalone;
  return IsDirectory("/run/systemd/system") ? Backend::kSystemd : Backend::kStandalone;
}

std::string ServicesKeyPath(const std::string& name) {
  return "System\\CurrentControlSet\\Services\\" + name;
}

std::string StatusFilePath(const std::string& name) {
  return JoinPath(RunDir(), name + ".status");
}

std::string UnitName(const std::string& name) {
  return ToLowerAscii(name == "BrantovikNntp" ? std::string("bvknntp") : name) + ".service";
}

std::string UnitFilePath(const std::string& name) {
  return UnderRoot("/etc/systemd/system/" + UnitName(name));
}

// The packaged unit (packaging/systemd/bvknntp.service) without its comments: the service's
// own user in the shadow group for pam_unix, and only its own directories writable.
std::string UnitFileText(const ServiceConfig& c) {
  std::string root = RootDir();
  std::string text =
      "[Unit]\nDescription=" + c.displayName +
      "\nDocumentation=man:bvknntp(8)\nAfter=network-online.target\nWants=network-online.target\n\n"
      "[Service]\nType=notify\nNotifyAccess=main\nExecStart=" +
      c.binaryPath +
      "\nExecReload=" + c.binaryPath + " -reload $MAINPID\nUser=brantovik\nGroup=brantovik\n"
      "SupplementaryGroups=shadow\n"
      "AmbientCapabilities=CAP_NET_BIND_SERVICE\nCapabilityBoundingSet=CAP_NET_BIND_SERVICE\n"
      "NoNewPrivileges=yes\nUMask=0027\nProtectSystem=strict\nReadWritePaths=";
  const char* own[] = {"/var/lib/brantovik", "/var/log/brantovik", "/run/brantovik", "/etc/brantovik"};
  for (size_t i = 0; i < std::size(own); ++i) text += (i ? " " : "") + UnderRoot(own[i]);
  text +=
      "\nProtectHome=yes\nPrivateTmp=yes\nPrivateDevices=yes\nProtectKernelTunables=yes\n"
      "ProtectKernelModules=yes\nProtectKernelLogs=yes\nProtectControlGroups=yes\nProtectClock=yes\n"
      "ProtectHostname=yes\nRestrictSUIDSGID=yes\nRestrictNamespaces=yes\nRestrictRealtime=yes\n"
      "LockPersonality=yes\nSystemCallArchitectures=native\nSystemCallFilter=@system-service\n"
      "MemoryDenyWriteExecute=yes\nProtectProc=invisible\nProcSubset=pid\nRemoveIPC=yes\n"
      "RestrictAddressFamilies=AF_UNIX AF_INET AF_INET6 AF_NETLINK\n"
      "Restart=on-failure\nRestartSec=5\nTimeoutStopSec=30\n";
  if (!root.empty()) text += "Environment=BRANTOVIK_ROOT=" + root + "\n";
  text += "\n[Install]\nWantedBy=multi-user.target\n";
  return text;
}

bool CreateService(const ServiceConfig& c) {
  RegistryKey key;
  ServiceConfig existing;
  if (c.name.empty() || QueryServiceConfig(c.name, existing)) return false;
  if (!key.Create(Hive::kLocalMachine, ServicesKeyPath(c.name))) return false;
  bool ok = key.SetDword("Type", 0x10) && key.SetDword("Start", c.startType) &&
            key.SetDword("ErrorControl", 1) && key.SetString("ImagePath", c.binaryPath) &&
            key.SetString("DisplayName", c.displayName) && key.SetString("ObjectName", "LocalSystem");
  if (!ok) return false;
  if (CurrentBackend() == Backend::kSystemd) {
    MakeDirectories(DirName(UnitFilePath(c.name)));
    if (!WriteFileAtomic(UnitFilePath(c.name), UnitFileText(c))) return false;
    if (Systemctl({"daemon-reload"}) != 0) return false;
    if (c.startType == kAutoStart && Systemctl({"enable", UnitName(c.name)}) != 0) return false;
  }
  return true;
}

bool QueryServiceConfig(const std::string& name, ServiceConfig& c) {
  RegistryKey key;
  if (!key.Open(Hive::kLocalMachine, ServicesKeyPath(name))) return false;
  c = ServiceConfig{};
  c.name = name;
  // The key may exist for the service's settings alone; a service has its program path.
  if (!key.QueryString("ImagePath", c.binaryPath)) return false;
  key.QueryString("DisplayName", c.displayName);
  key.QueryDword("Start", c.startType);
  return true;
}

bool DeleteService(const std::string& name) {
  ServiceConfig c;
  if (!QueryServiceConfig(name, c)) return false;
  if (CurrentBackend() == Backend::kSystemd) {
    Systemctl({"disable", UnitName(name)});
    unlink(UnitFilePath(name).c_str());
    Systemctl({"daemon-reload"});
  }
  unlink(StatusFilePath(name).c_str());
  // The service's settings below its key stay for a later install.
  RegistryKey key;
  if (!key.Open(Hive::kLocalMachine, ServicesKeyPath(name))) return false;
  bool ok = true;
  for (const char* v : {"Type", "Start", "ErrorControl", "DisplayName", "ObjectName", "ImagePath"}) {
    ok = key.DeleteValue(v) && ok;
  }
  std::vector<std::string> subkeys, values;
  key.EnumSubkeys(subkeys);
  key.EnumValues(values);
  if (subkeys.empty() && values.empty()) DeleteRegistryKey(Hive::kLocalMachine, ServicesKeyPath(name));
  return ok;
}

bool ServiceProgram(const ServiceConfig& c, const std::string& installed, std::string& program,
                    std::string& why) {
  struct stat named, ours;
  if (::stat(c.binaryPath.c_str(), &named) == 0 && ::stat(installed.c_str(), &ours) == 0 &&
      named.st_dev == ours.st_dev && named.st_ino == ours.st_ino) {
    program = installed;
    return true;
  }
  const std::string database = HivePath(Hive::kLocalMachine);
  if (IsTrustedFile(database)) {
    program = c.binaryPath;
    return true;
  }
  why = "the program \"" + c.binaryPath + "\" that ImagePath names in " + database +
        " is not the installed service program " + installed +
        ", and others than root may change that file";
  return false;
}

std::vector<uid_t> ServiceAccounts() {
  std::vector<uid_t> accounts{::geteuid()};
  struct stat folder;
  if (::stat(DirName(HivePath(Hive::kLocalMachine)).c_str(), &folder) == 0 && folder.st_uid != accounts[0])
    accounts.push_back(folder.st_uid);
  return accounts;
}

bool StartService(const std::string& name, const std::string& installed, std::string* why) {
  ServiceConfig c;
  if (!QueryServiceConfig(name, c)) return false;
  if (CurrentBackend() == Backend::kSystemd) {
    // systemd runs the unit's program, from a file of root's.
    return Systemctl({"start", "--no-block", UnitName(name)}) == 0;
  }
  std::string program, refused;
  if (!ServiceProgram(c, installed, program, refused)) {
    if (why) *why = refused;
    return false;
  }
  c.binaryPath = program;
  ServiceStatus st;
  StandaloneStatus(name, c, st);
  if (st.state != kStopped) return false;  // already running
  pid_t pid = 0;
  if (!SpawnDetached(program, pid)) return false;
  ServiceStatus pending;
  pending.state = kStartPending;
  pending.pid = pid;
  pending.waitHint = 5000;
  // The service overwrites this with its own reports; a report that came first stays.
  StatusLock lock(name);
  ServiceStatus now;
  if (!ReadStatusFile(name, now) || now.pid != pid) WriteStatusFile(name, pending);
  return true;
}

// The state for a user who may not read the services database (the settings folder is the
// service's): what the service manager itself knows, never "not installed" for a running one.
bool StatusWithoutConfig(const std::string& name, ServiceStatus& st) {
  if (CurrentBackend() == Backend::kSystemd) {
    std::string out;
    if (Systemctl({"show", "--property=LoadState", UnitName(name)}, &out) != 0 ||
        out.find("LoadState=not-found") != std::string::npos)
      return false;
    return SystemdStatus(name, st);
  }
  ServiceConfig unknown;
  unknown.name = name;
  return StandaloneStatus(name, unknown, st);
}

// A services database that cannot be read or parsed says nothing of the service: its state and
// its stop come from the service manager and the installed program, so that a typo in the
// settings never leaves a running service that cannot be stopped.
bool DatabaseUnusable() {
  const HiveState hive = ProbeHive(Hive::kLocalMachine);
  return hive == HiveState::kUnreadable || hive == HiveState::kCorrupt;
}

bool QueryServiceStatus(const std::string& name, ServiceStatus& st) {
  ServiceConfig c;
  if (!QueryServiceConfig(name, c)) return DatabaseUnusable() && StatusWithoutConfig(name, st);
  if (CurrentBackend() == Backend::kSystemd) return SystemdStatus(name, st);
  return StandaloneStatus(name, c, st);
}

bool ControlService(const std::string& name, uint32_t control, ServiceStatus& st,
                    const std::string& installed, std::string* why) {
  ServiceConfig c;
  if (!QueryServiceConfig(name, c)) {
    if (!DatabaseUnusable()) return false;
    c = ServiceConfig{};
    c.name = name;
    c.binaryPath = installed;
  }
  if (control != kControlStop && control != kControlInterrogate) return false;
  if (CurrentBackend() == Backend::kSystemd) {
    if (!SystemdStatus(name, st) || st.state == kStopped) return false;
    std::vector<std::string> args = control == kControlStop
                                        ? std::vector<std::string>{"stop", "--no-block", UnitName(name)}
                                        : std::vector<std::string>{"reload", UnitName(name)};
    if (Systemctl(args) != 0) return false;
    return SystemdStatus(name, st);
  }
  // A program that may not be started is not signalled either; the installed one may be.
  std::string refused;
  if (!ServiceProgram(c, installed, c.binaryPath, refused)) c.binaryPath = installed;
  st = ServiceStatus{};
  if (!ReadStatusFile(name, st) || st.state == kStopped || st.pid <= 0 ||
      (::kill(st.pid, 0) != 0 && errno == ESRCH)) {
    st = ServiceStatus{};  // not running, or it ended without reporting
    return false;
  }
  ServiceProcess process;
  if (!process.Open(st.pid, c.binaryPath, ServiceAccounts(), refused)) {
    if (why) *why = "the status file " + StatusFilePath(name) + " names no process of the service: " + refused;
    return false;
  }
  if (control == kControlInterrogate) {
    // The service's own answer tells whether it could read its settings again.
    std::string error;
    return ReloadAndAwait(name, process, error);
  }
  if (!process.Signal(SIGTERM)) return false;
  st.state = kStopPending;
  // The stop is under way from now on, also while the service has not said so yet; a service
  // that has stopped already has taken its status file away.
  StatusLock lock(name);
  ServiceStatus now;
  if (ReadStatusFile(name, now) && now.pid == st.pid && now.state == kRunning) {
    now.state = kStopPending;
    WriteStatusFile(name, now);
  }
  return true;
}

bool StartedByManager() {
  const char* m = getenv(kManagedVariable);
  if (m && std::strcmp(m, "1") == 0) return true;
  const char* n = getenv("NOTIFY_SOCKET");
  return n && *n;
}

bool ReportStatus(const std::string& name, const ServiceStatus& status) {
  const char* n = getenv("NOTIFY_SOCKET");
  if (n && *n) {
    switch (status.state) {
      case kRunning:
        return SendNotify("READY=1\nSTATUS=running\nMAINPID=" + std::to_string(getpid()));
      case kStopPending:
        return SendNotify("STOPPING=1");
      case kStartPending:
        return SendNotify("EXTEND_TIMEOUT_USEC=" + std::to_string(uint64_t{status.waitHint} * 1000));
      case kStopped:
        return SendNotify("STOPPING=1\nSTATUS=stopped\nERRNO=" + std::to_string(status.exitCode));
      default:
        return SendNotify("STATUS=state " + std::to_string(status.state));
    }
  }
  StatusLock lock(name);
  if (status.state == kStopped) {
    // A stopped service leaves nothing behind: no status file reads as stopped.
    unlink(StatusFilePath(name).c_str());
    return true;
  }
  ServiceStatus st = status;
  st.pid = getpid();
  return WriteStatusFile(name, st);
}

int RunProgram(const std::vector<std::string>& argv, std::string* output) {
  if (argv.empty()) return -1;
  std::vector<std::string> args = argv;
  std::vector<char*> cargs;
  for (auto& a : args) cargs.push_back(a.data());
  cargs.push_back(nullptr);
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return -1;
  pid_t pid = fork();
  if (pid < 0) {
    close(fds[0]);
    close(fds[1]);
    return -1;
  }
  if (pid == 0) {
    DefaultSignalsInChild();
    dup2(fds[1], 1);
    int devnull = open("/dev/null", O_RDONLY);
    if (devnull >= 0) dup2(devnull, 0);
    execvp(cargs[0], cargs.data());
    _exit(127);
  }
  close(fds[1]);
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) != 0) {
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    out.append(buf, static_cast<size_t>(n));
  }
  close(fds[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (output) *output = out;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace bvk::svcctl
