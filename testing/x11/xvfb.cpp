/*
 * Starts Xvfb with -displayfd so that the server picks a free display and writes its number,
 * followed by a newline, into a pipe; the constructor blocks reading it, and the destructor stops
 * the process.
 */
#include "testing/x11/xvfb.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace bvk::testing {

Xvfb::Xvfb() {
  const char* program = "/usr/bin/Xvfb";
  if (::access(program, X_OK) != 0) {
    why_ = "Xvfb is not installed (apt-get install xvfb)";
    return;
  }
  int fds[2];
  if (::pipe(fds) != 0) {
    why_ = "no pipe for Xvfb";
    return;
  }
  pid_ = ::fork();
  // The child keeps only the write end, and the parent closes its copy, so the read loop sees
  // end-of-file once the child ends.
  if (pid_ == 0) {
    ::close(fds[0]);
    const std::string fd = std::to_string(fds[1]);
    const int devnull = ::open("/dev/null", O_WRONLY);
    ::dup2(devnull, 2);
    ::execl(program, program, "-displayfd", fd.c_str(), "-screen", "0", "800x600x24", "-nolisten", "tcp",
            "-noreset", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(fds[1]);
  std::string number;
  char c;
  while (::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
  ::close(fds[0]);
  // Empty when the child exits before writing, for example when execl fails; pid_ stays set, so
  // the destructor still reaps the child.
  if (number.empty()) {
    why_ = "Xvfb did not start";
    return;
  }
  display_ = ":" + number;
}

Xvfb::~Xvfb() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
}

}  // namespace bvk::testing
