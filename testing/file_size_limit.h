#pragma once
// Caps the size any file of this process may grow to (RLIMIT_FSIZE) for one test: a write past
// the cap fails with EFBIG, as a write to a full disk fails with ENOSPC. SIGXFSZ is ignored
// meanwhile so the failure comes back as an error instead of ending the process.
#include <signal.h>
#include <sys/resource.h>

namespace bvk::testing {

class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &old_);
    oldHandler_ = signal(SIGXFSZ, SIG_IGN);
    rlimit capped = old_;
    capped.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &capped);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &old_);
    signal(SIGXFSZ, oldHandler_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit old_{};
  sighandler_t oldHandler_ = SIG_DFL;
};

}  // namespace bvk::testing
