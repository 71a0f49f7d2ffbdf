#include "service95/controlprogram.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "platform/fs.h"

extern char** environ;

namespace bvk {

bool ShowControlProgram(const std::string& programDirectory, const ControlProgramSeams& seams) {
  const std::string path = JoinPath(programDirectory, kControlProgram);
  if (IsRegularFile(path) && ::access(path.c_str(), X_OK) == 0 && seams.start && seams.start(path))
    return true;
  if (seams.message) {
    seams.message("The control program " + path +
                  " is not installed or cannot be started.\nThe settings can be changed with "
                  "the administration tools of another machine.");
  }
  return false;
}

bool StartDetached(const std::string& path) {
  posix_spawnattr_t attr;
  if (posix_spawnattr_init(&attr) != 0) return false;
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSID);
  char* argv[] = {const_cast<char*>(path.c_str()), nullptr};
  pid_t pid = 0;
  int rc = posix_spawn(&pid, path.c_str(), nullptr, &attr, argv, environ);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return false;
  // Reaped when it ends, so it leaves no zombie behind.
  std::thread([pid] { waitpid(pid, nullptr, 0); }).detach();
  return true;
}

}  // namespace bvk
