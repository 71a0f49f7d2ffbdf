/*
 * Starts children with an empty signal mask and every signal at its default action. This is done
 * either through posix_spawn attributes or, after a fork, by resetting each disposition directly.
 * RunProgramAndWait uses the attributes.
 */
#include "platform/spawn.h"

#include <signal.h>
#include <sys/wait.h>

#include <cerrno>

extern char** environ;

namespace bvk {

DefaultSignalsSpawnAttr::DefaultSignalsSpawnAttr() {
  // When init fails, ok_ stays false and get returns nullptr, so the spawn runs without these
  // attributes.
  if (posix_spawnattr_init(&attr_) != 0) return;
  ok_ = true;
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr_, &none);
  posix_spawnattr_setsigdefault(&attr_, &all);
  posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
}

DefaultSignalsSpawnAttr::~DefaultSignalsSpawnAttr() {
  if (ok_) posix_spawnattr_destroy(&attr_);
}

void DefaultSignalsSpawnAttr::AddFlags(short flags) {
  if (!ok_) return;
  short now = 0;
  // Reads the current flags first so the two signal flags are kept.
  posix_spawnattr_getflags(&attr_, &now);
  posix_spawnattr_setflags(&attr_, static_cast<short>(now | flags));
}

bool RunProgramAndWait(const std::vector<std::string>& args) {
  if (args.empty()) return false;
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  DefaultSignalsSpawnAttr attr;
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], nullptr, attr.get(), argv.data(), environ) != 0) return false;
  int status = 0;
  // Waits again after an interrupted wait; any other error gives false.
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return false;
  }
  // An end by a signal counts as failure, like a non-zero exit.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void DefaultSignalsInChild() {
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  for (int sig = 1; sig < NSIG; ++sig) {
    // SIGKILL and SIGSTOP cannot have their action changed.
    if (sig != SIGKILL && sig != SIGSTOP) sigaction(sig, &dfl, nullptr);
  }
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
}

}  // namespace bvk
