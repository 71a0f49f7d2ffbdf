#include "platform/signals.h"

#include <signal.h>

#include <ctime>

namespace bvk {

namespace {
sigset_t ControlSet() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGHUP);
  return set;
}
}  // namespace

void ControlSignals::BlockInThisThread() {
  sigset_t set = ControlSet();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  signal(SIGPIPE, SIG_IGN);
  // A write past a file size cap (ulimit -f, LimitFSIZE=) then fails with EFBIG, as one to a
  // full disk fails, instead of ending the process.
  signal(SIGXFSZ, SIG_IGN);
}

bool ControlSignals::Start(std::function<void(Request)> handler) {
  BlockInThisThread();
  done_ = false;
  try {
    thread_ = std::thread([this, handler] {
      sigset_t set = ControlSet();
      timespec step{0, 200 * 1000 * 1000};
      while (!done_) {
        int sig = sigtimedwait(&set, nullptr, &step);
        if (sig == SIGTERM || sig == SIGINT) handler(kStop);
        if (sig == SIGHUP) handler(kInterrogate);
      }
    });
  } catch (...) {
    return false;
  }
  return true;
}

void ControlSignals::Stop() {
  done_ = true;
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

}  // namespace bvk
