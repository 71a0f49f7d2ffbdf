/*
 * Decides what Properties does. It raises an open sheet, or signals a child still running, or
 * starts the control program; failing all three, it tells the user. The child's running flag is
 * shared with a reaper thread that clears it when the process ends, so the next Show starts a new
 * one.
 */
#include "service95/controlprogram.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "platform/fs.h"
#include "platform/spawn.h"

extern char** environ;

namespace bvk {

bool IsControlSheetTitle(std::string_view title) {
  // Matches either the exact title or the prefix the sheet's title carries once it shows its mode.
  return title == kControlProgramTitle || title.starts_with("BRANTOVIK NNTP Server -- <");
}

bool ControlProgram::Show() {
  // An open sheet, of our own child or started from a menu, comes to the front.
  if (seams_.bringOpen && seams_.bringOpen()) return true;
  if (running_ && *running_) {
    // A child younger than the settling time is neither signalled nor restarted, yet Show still
    // returns true.
    if (std::chrono::steady_clock::now() - started_ >= kControlProgramSettling && seams_.raise) seams_.raise(pid_);
    return true;
  }
  const std::string path = JoinPath(directory_, kControlProgram);
  // Needs a regular file this process may execute, and a start seam.
  if (IsRegularFile(path) && ::access(path.c_str(), X_OK) == 0 && seams_.start) {
    auto running = std::make_shared<std::atomic<bool>>(true);
    const pid_t pid = seams_.start(path, running);
    if (pid > 0) {
      pid_ = pid;
      running_ = std::move(running);
      started_ = std::chrono::steady_clock::now();
      return true;
    }
  }
  if (seams_.message) {
    seams_.message("The control program " + path +
                   " is not installed or cannot be started.\nThe settings can be changed with "
                   "the administration tools of another machine.");
  }
  return false;
}

pid_t StartDetached(const std::string& path, std::shared_ptr<std::atomic<bool>> running) {
  DefaultSignalsSpawnAttr attr;
  attr.AddFlags(POSIX_SPAWN_SETSID);
  // A null attribute means its setup failed, so nothing is spawned.
  if (!attr.get()) return -1;
  char* argv[] = {const_cast<char*>(path.c_str()), nullptr};
  pid_t pid = 0;
  if (posix_spawn(&pid, path.c_str(), nullptr, attr.get(), argv, environ) != 0) return -1;
  // Reaped when it ends, so it leaves no zombie behind.
  std::thread([pid, running = std::move(running)] {
    waitpid(pid, nullptr, 0);
    if (running) *running = false;
  }).detach();
  return pid;
}

void RaiseControlProgram(pid_t pid) {
  // The check keeps kill from reaching the process group (0) or every process it may signal (-1).
  if (pid > 0) ::kill(pid, SIGUSR1);
}

}  // namespace bvk
