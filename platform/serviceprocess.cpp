/*
 * Binds a ServiceProcess to a pid only after checking, through /proc, that the process runs the
 * given program and that its real, effective and saved users are all among the allowed owners.
 * Open takes a pidfd before those checks and keeps it, and Alive and Signal then act through it.
 * Where pidfd_open fails with ENOSYS, they fall back to kill with the bare pid. Close returns the
 * object to the unopened state, which Alive and Signal treat as gone.
 */
#include "platform/serviceprocess.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "platform/fs.h"

namespace bvk {

namespace {

// Returns -1 with errno set on failure, ENOSYS where the kernel has no pidfds.
int PidfdOpen(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

int PidfdSignal(int pidfd, int sig) {
  return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, sig, nullptr, 0));
}

std::string ProcessText(pid_t pid) { return "process " + std::to_string(pid); }

// Real, effective and saved user of the process behind the /proc folder `proc`.
bool ProcessUsers(int proc, uid_t users[3]) {
  UniqueFd fd(::openat(proc, "status", O_RDONLY | O_CLOEXEC));
  if (!fd.ok()) return false;
  std::string text;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fd.fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
  // The status text has a line "Uid:" followed by the real, effective, saved and filesystem ids;
  // "\nUid:" is five characters, and only the first three ids are read.
  const size_t at = text.find("\nUid:");
  if (at == std::string::npos) return false;
  std::istringstream in(text.substr(at + 5));
  unsigned long r, e, s;
  if (!(in >> r >> e >> s)) return false;
  users[0] = static_cast<uid_t>(r);
  users[1] = static_cast<uid_t>(e);
  users[2] = static_cast<uid_t>(s);
  return true;
}

// The program file itself, or its path when it has been replaced since the process started.
bool RunsProgram(int proc, const std::string& program, std::string& running) {
  char exe[PATH_MAX] = {};
  // readlinkat writes no terminating zero, so one byte is kept free.
  const ssize_t n = ::readlinkat(proc, "exe", exe, sizeof exe - 1);
  if (n <= 0) return false;
  running.assign(exe, static_cast<size_t>(n));
  struct stat ran, wanted;
  // Device and inode equality matches the program however its path is spelled, hard links
  // included.
  if (::fstatat(proc, "exe", &ran, 0) == 0 && ::stat(program.c_str(), &wanted) == 0 &&
      ran.st_dev == wanted.st_dev && ran.st_ino == wanted.st_ino)
    return true;
  char real[PATH_MAX];
  // A program file replaced after the start shows in the link as its canonical path plus "
  // (deleted)".
  return ::realpath(program.c_str(), real) && running == std::string(real) + " (deleted)";
}

}  // namespace

ServiceProcess::~ServiceProcess() { Close(); }

void ServiceProcess::Close() {
  if (pidfd_ >= 0) ::close(pidfd_);
  pidfd_ = -1;
  pid_ = 0;
}

bool ServiceProcess::Open(pid_t pid, const std::string& program, const std::vector<uid_t>& owners,
                          std::string& why) {
  Close();
  why.clear();
  if (pid <= 0 || pid == ::getpid()) {
    why = ProcessText(pid) + " is not the service";
    return false;
  }
  // First the pidfd, then the checks: while it is alive after them, they were of this process.
  int pidfd = PidfdOpen(pid);
  // ENOSYS goes on with pidfd -1: held then owns nothing and the pid alone is used.
  if (pidfd < 0 && errno != ENOSYS) {
    why = errno == ESRCH ? "there is no " + ProcessText(pid)
                         : "cannot open " + ProcessText(pid) + ": " + std::strerror(errno);
    return false;
  }
  // Closes the pidfd on every early return below.
  UniqueFd held(pidfd);
  UniqueFd proc(::open(("/proc/" + std::to_string(pid)).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!proc.ok()) {
    why = errno == ENOENT ? "there is no " + ProcessText(pid)
                          : "cannot look at " + ProcessText(pid) + ": " + std::strerror(errno);
    return false;
  }
  std::string running;
  if (!RunsProgram(proc.fd, program, running)) {
    // An empty result means readlinkat failed, so errno still tells why.
    if (running.empty()) {
      why = "cannot tell the program of " + ProcessText(pid) + ": " + std::strerror(errno);
    } else {
      why = ProcessText(pid) + " runs " + running + ", not the service's program " + program;
    }
    return false;
  }
  uid_t users[3];
  if (!ProcessUsers(proc.fd, users)) {
    why = "cannot tell the user of " + ProcessText(pid);
    return false;
  }
  // Each of the three users must be an owner; one outside the list refuses the process.
  for (uid_t u : users) {
    if (std::find(owners.begin(), owners.end(), u) == owners.end()) {
      why = ProcessText(pid) + " runs as user " + std::to_string(u) + ", not as the service's account";
      return false;
    }
  }
  pid_ = pid;
  // Ownership moves to the object, so held's destructor no longer closes it.
  pidfd_ = held.fd;
  held.fd = -1;
  // A process that ended during the checks fails here through its pidfd, even if its number has
  // been given to another.
  if (!Alive()) {
    Close();
    why = "there is no " + ProcessText(pid);
    return false;
  }
  return true;
}

bool ServiceProcess::Alive() const {
  if (pid_ <= 0) return false;
  // EPERM means the process exists but may not be signalled by us, so it still counts as alive.
  if (pidfd_ >= 0) return PidfdSignal(pidfd_, 0) == 0 || errno == EPERM;
  return ::kill(pid_, 0) == 0 || errno == EPERM;
}

bool ServiceProcess::Signal(int sig) const {
  if (pid_ <= 0) {
    // Sets errno so a caller reporting strerror gets a reason.
    errno = ESRCH;
    return false;
  }
  return (pidfd_ >= 0 ? PidfdSignal(pidfd_, sig) : ::kill(pid_, sig)) == 0;
}

}  // namespace bvk
