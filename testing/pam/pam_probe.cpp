// A PAM module for the tests: it notes each check in a file, can hold the check while a file
// exists (a PAM service that hangs), and can record the remote host the service gave. Unlike a
// helper program run by the check, it never forks: a fork in a service with many threads can
// leave the child waiting forever on a lock another thread held (the sanitizers' allocator is not
// kept safe across fork). Always answers PAM_IGNORE; the modules after it decide.
//
// Arguments: entered=<file> (a line "in" per check), hold=<file> (waits while it exists),
// rhost=<file> (a line with PAM_RHOST per check).
#include <fcntl.h>
#include <security/pam_modules.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace {

const char* Argument(int argc, const char** argv, const char* name) {
  const size_t n = std::strlen(name);
  for (int i = 0; i < argc; ++i) {
    if (std::strncmp(argv[i], name, n) == 0 && argv[i][n] == '=') return argv[i] + n + 1;
  }
  return nullptr;
}

void AppendLine(const char* path, const char* text) {
  const int fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  char line[512];
  const size_t n = std::min(std::strlen(text), sizeof line - 1);
  std::memcpy(line, text, n);
  line[n] = '\n';
  (void)!::write(fd, line, n + 1);  // one write: lines of checks at once stay whole
  ::close(fd);
}

}  // namespace

extern "C" {

PAM_EXTERN int pam_sm_authenticate(pam_handle_t* pamh, int, int argc, const char** argv) {
  if (const char* rhostFile = Argument(argc, argv, "rhost")) {
    const void* item = nullptr;
    pam_get_item(pamh, PAM_RHOST, &item);
    AppendLine(rhostFile, item ? static_cast<const char*>(item) : "");
  }
  if (const char* entered = Argument(argc, argv, "entered")) AppendLine(entered, "in");
  if (const char* hold = Argument(argc, argv, "hold")) {
    const timespec pause{0, 50 * 1000 * 1000};
    while (::access(hold, F_OK) == 0) nanosleep(&pause, nullptr);
  }
  return PAM_IGNORE;
}

PAM_EXTERN int pam_sm_setcred(pam_handle_t*, int, int, const char**) { return PAM_IGNORE; }

}  // extern "C"
