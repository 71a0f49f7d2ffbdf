#pragma once
// Starting other programs. The service blocks its control signals (SIGHUP, SIGINT, SIGTERM) in
// every thread and ignores SIGPIPE, and a child inherits both through exec. So every program is
// started with an empty signal mask and every signal at its default action, as from a shell:
// a dialler must be reachable by a hang-up, a helper must die of a broken pipe.
#include <spawn.h>

#include <string>
#include <vector>

namespace bvk {

// posix_spawn attributes that give the child the default signal mask and dispositions.
class DefaultSignalsSpawnAttr {
 public:
  DefaultSignalsSpawnAttr();
  ~DefaultSignalsSpawnAttr();
  DefaultSignalsSpawnAttr(const DefaultSignalsSpawnAttr&) = delete;
  DefaultSignalsSpawnAttr& operator=(const DefaultSignalsSpawnAttr&) = delete;
  // Extra posix_spawn flags beside the signal ones (POSIX_SPAWN_SETSID, ...).
  void AddFlags(short flags);
  const posix_spawnattr_t* get() const { return ok_ ? &attr_ : nullptr; }

 private:
  posix_spawnattr_t attr_;
  bool ok_ = false;
};

// Runs the program (looked up in PATH, no shell) and waits for it; true when it exits 0.
bool RunProgramAndWait(const std::vector<std::string>& args);

// In a forked child before exec: the default signal mask and dispositions. Async-signal-safe.
void DefaultSignalsInChild();

}  // namespace bvk
