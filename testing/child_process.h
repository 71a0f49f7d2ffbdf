#pragma once
// Runs a piece of a test in a forked child, as another process of the system would (a tool, the
// rebuild utility): its locks and caches are its own.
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

}  // namespace bvk::testing
