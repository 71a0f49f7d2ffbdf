// Connection load: opens N connections to an NNTP server, reads each greeting, optionally sends
// a command on every connection and reads one reply line, and reports the time taken and, given
// the server's pid, the server's resident memory per idle connection (from /proc).
//
//   connload_bench --port 1119 --count 10000 [--host 127.0.0.1] [--command DATE] [--pid PID]
//                  [--hold SECONDS]
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/net.h"

namespace {

// Takes the number after "VmRSS:" in /proc/PID/status, in kB; atol skips the spaces before it.
// Gives -1 when the file or the line is missing.
long ResidentKiB(long pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return -1;
}

// One line from a blocking socket, at most 5 s.
bool ReadLine(int fd, std::string& line) {
  // Reads one byte per recv, so nothing after the newline is taken off the socket. The line keeps
  // its CR and LF. Each byte waits at most 5 s, and 4096 bytes without a newline count as a
  // failure.
  line.clear();
  char c;
  pollfd p{fd, POLLIN, 0};
  while (line.size() < 4096) {
    if (poll(&p, 1, 5000) != 1) return false;
    if (recv(fd, &c, 1, 0) != 1) return false;
    line += c;
    if (c == '\n') return true;
  }
  return false;
}

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

}  // namespace

int main(int argc, char** argv) {
  std::string host = "127.0.0.1";
  std::string command;
  int port = 1119;
  int count = 1000;
  long pid = 0;
  int hold = 0;
  // Options come as name-value pairs. A last name with no value after it is dropped by the i + 1 <
  // argc test, and any other unknown name ends the run with 2.
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string a = argv[i];
    if (a == "--host") host = argv[i + 1];
    else if (a == "--port") port = std::atoi(argv[i + 1]);
    else if (a == "--count") count = std::atoi(argv[i + 1]);
    else if (a == "--command") command = argv[i + 1];
    else if (a == "--pid") pid = std::atol(argv[i + 1]);
    else if (a == "--hold") hold = std::atoi(argv[i + 1]);
    else {
      std::fprintf(stderr, "unknown option %s\n", a.c_str());
      return 2;
    }
  }
  // Each connection needs one descriptor, and 16 more are kept spare. For example, --count 10000
  // needs a limit of at least 10016.
  uint64_t limit = bvk::RaiseOpenFileLimit();
  if (limit < static_cast<uint64_t>(count) + 16) {
    std::fprintf(stderr, "open-file limit %llu is below %d connections\n",
                 static_cast<unsigned long long>(limit), count);
    return 2;
  }
  long before = pid ? ResidentKiB(pid) : -1;
  std::vector<int> fds;
  fds.reserve(static_cast<size_t>(count));
  auto start = std::chrono::steady_clock::now();
  int refused = 0;
  std::string line;
  for (int i = 0; i < count; ++i) {
    int fd = bvk::ConnectWithTimeout(host, port, 5000);
    // A connection counts only if its greeting starts with '2'. A failed one is closed when it has
    // a descriptor, counted in refused, and the loop goes on.
    if (fd < 0 || !ReadLine(fd, line) || line.compare(0, 1, "2") != 0) {
      if (fd >= 0) close(fd);
      ++refused;
      continue;
    }
    fds.push_back(fd);
  }
  double connectTime = Seconds(start);
  std::printf("connections   %zu open, %d failed, %.2f s (%.0f/s)\n", fds.size(), refused,
              connectTime, static_cast<double>(fds.size()) / connectTime);
  if (!command.empty()) {
    start = std::chrono::steady_clock::now();
    std::string text = command + "\r\n";
    int answered = 0;
    // Every command is sent before any reply is read, so the replies are awaited together rather
    // than one round trip at a time.
    for (int fd : fds) bvk::SendAllBytes(fd, text);
    for (int fd : fds) answered += ReadLine(fd, line) ? 1 : 0;
    double t = Seconds(start);
    std::printf("command       \"%s\" answered on %d, %.2f s (%.0f/s)\n", command.c_str(), answered,
                t, answered / t);
  }
  if (pid) {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    long after = ResidentKiB(pid);
    std::printf("server RSS    %ld KiB before, %ld KiB with the connections\n", before, after);
    // The growth is divided over the open connections only. For example, 12000 KiB more over 10000
    // connections gives 1.20 KiB each.
    if (!fds.empty() && before >= 0 && after >= 0) {
      std::printf("per idle connection  %.2f KiB\n",
                  static_cast<double>(after - before) / static_cast<double>(fds.size()));
    }
  }
  if (hold > 0) std::this_thread::sleep_for(std::chrono::seconds(hold));
  for (int fd : fds) close(fd);
  // Returns 1 when any connection failed its connect or greeting, even if the rest worked.
  return refused == 0 ? 0 : 1;
}
