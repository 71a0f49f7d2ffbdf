#pragma once
// Runs a piece of a test in a forked child, as another process of the system would (a tool, the
// rebuild utility): its locks and caches are its own.
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

namespace bvk::testing {

// True when `fn` returned true in the child.
inline bool InChildProcess(const std::function<bool()>& fn) {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(fn() ? 0 : 1);
  int status = 0;
  return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
}

// The account of an ordinary user who owns none of the service's files.
constexpr uid_t kNobodyUid = 65534;
constexpr gid_t kNobodyGid = 65534;

// True when `fn` returned true in a child that runs as an ordinary user (nobody, no supplementary
// groups), as someone who starts a tool from the desktop menu; false when the child could not
// become that user (the tests run as root).
inline bool InChildProcessAsNobody(const std::function<bool()>& fn) {
  return InChildProcess([&fn] {
    if (::setgroups(0, nullptr) != 0 || ::setgid(kNobodyGid) != 0 || ::setuid(kNobodyUid) != 0) return false;
    return fn();
  });
}

}  // namespace bvk::testing
