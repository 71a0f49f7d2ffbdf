#pragma once
// What the load programs share: options, a blocking NNTP connection and the CPU of the server
// processes under load.
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/fs.h"
#include "platform/net.h"

namespace benchclient {

// The value after `name` among the arguments from `first` on (after the program and its mode).
inline std::string Option(int argc, char** argv, const std::string& name, const std::string& fallback,
                          int first = 2) {
  for (int i = first; i + 1 < argc; ++i) {
    if (name == argv[i]) return argv[i + 1];
  }
  return fallback;
}

inline long Number(int argc, char** argv, const std::string& name, long fallback, int first = 2) {
  return std::atol(Option(argc, argv, name, std::to_string(fallback), first).c_str());
}

// The words of a comma list (pids, group names).
inline std::vector<std::string> CommaList(const std::string& list) {
  std::vector<std::string> pids;
  for (size_t pos = 0; pos < list.size();) {
    size_t comma = list.find(',', pos);
    if (comma == std::string::npos) comma = list.size();
    if (comma > pos) pids.push_back(list.substr(pos, comma - pos));
    pos = comma + 1;
  }
  return pids;
}

inline std::string MessageId(long i, const std::string& tag) { return "<" + std::to_string(i) + "." + tag + "@perf.test>"; }

// One Date for the whole run, an hour back, so that no server thinks the article is from the future.
inline const std::string& DateText() {
  static const std::string text = [] {
    time_t t = time(nullptr) - 3600;
    tm parts{};
    gmtime_r(&t, &parts);
    char out[64];
    strftime(out, sizeof out, "%a, %d %b %Y %H:%M:%S +0000", &parts);
    return std::string(out);
  }();
  return text;
}

// The wire form of article i for the group, dot-stuffed, with the terminating line.
inline std::string ArticleText(long i, const std::string& group, const std::string& tag) {
  std::string a = "Path: feeder.perf.test!not-for-mail\r\nFrom: Perf Tester <perf@perf.test>\r\nNewsgroups: " + group +
                  "\r\nSubject: perf article " + std::to_string(i) +
                  "\r\nMessage-ID: " + MessageId(i, tag) + "\r\nDate: " + DateText() + "\r\nOrganization: perf\r\n\r\n";
  unsigned x = static_cast<unsigned>(i) * 2654435761u;
  int lines = 30 + static_cast<int>(x % 20);
  for (int l = 0; l < lines; ++l) {
    std::string s = "line " + std::to_string(l) + " of article " + std::to_string(i) + " ";
    while (s.size() < 64) {
      x = x * 1103515245u + 12345u;
      s += static_cast<char>('a' + (x >> 16) % 26);
    }
    a += s + "\r\n";
  }
  return a + ".\r\n";
}

// A blocking connection with a receive time-out, so that a stuck server ends the run.
class Connection {
 public:
  Connection(const std::string& host, int port) : fd_(bvk::ConnectWithTimeout(host, port, 5000)) {
    if (fd_ < 0) return;
    bvk::SetNoDelay(fd_);
    timeval limit{10, 0};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    std::string greeting;
    ok_ = Line(greeting) && greeting[0] == '2';
  }
  ~Connection() {
    if (fd_ < 0) return;
    bvk::SendAllBytes(fd_, "QUIT\r\n");
    ::close(fd_);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  bool Ok() const { return ok_; }

  // Sends text and reads the status line; false on a broken connection.
  bool Ask(const std::string& text, std::string& status) {
    ok_ = ok_ && bvk::SendAllBytes(fd_, text) && Line(status);
    return ok_;
  }
  // Reads a multi-line answer to its terminator; the count of its lines.
  bool Skip(long& lines) {
    lines = 0;
    std::string line;
    while (Line(line)) {
      if (line == ".") return true;
      ++lines;
    }
    return ok_ = false;
  }

 private:
  bool Line(std::string& out) {
    for (;;) {
      size_t eol = buffer_.find("\r\n", start_);
      if (eol != std::string::npos) {
        out.assign(buffer_, start_, eol - start_);
        start_ = eol + 2;
        return true;
      }
      buffer_.erase(0, start_);
      start_ = 0;
      char piece[65536];
      ssize_t n = ::recv(fd_, piece, sizeof piece, 0);
      if (n <= 0) return false;
      buffer_.append(piece, static_cast<size_t>(n));
    }
  }
  int fd_;
  bool ok_ = false;
  std::string buffer_;
  size_t start_ = 0;
};

// /proc/PID/stat, or empty: a process that ends between the open and the read fails the read
// (ESRCH), and it then counts as gone.
inline std::string ProcStat(const std::string& pid) { return bvk::ReadWholeFile("/proc/" + pid + "/stat").value_or(""); }

inline long Ticks(const std::string& pid, bool withChildrenReaped) {
  const std::string text = ProcStat(pid);
  size_t close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::vector<long> fields;  // from field 3 (state) on; the state itself reads as 0
  for (size_t pos = close + 2; pos < text.size();) {
    size_t end = text.find(' ', pos);
    fields.push_back(std::atol(text.c_str() + pos));
    if (end == std::string::npos) break;
    pos = end + 1;
  }
  if (fields.size() < 15) return 0;
  long ticks = fields[11] + fields[12];  // utime + stime
  if (withChildrenReaped) ticks += fields[13] + fields[14];  // cutime + cstime
  return ticks;
}

inline long ParentOf(const std::string& pid) {
  const std::string text = ProcStat(pid);
  size_t close = text.rfind(')');
  return close == std::string::npos ? 0 : std::atol(text.c_str() + close + 4);
}

// CPU seconds of the given processes, their reaped children and their live children.
inline double ServerCpuSeconds(const std::vector<std::string>& pids) {
  long ticks = 0;
  for (const auto& p : pids) ticks += Ticks(p, true);
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string parent = std::to_string(ParentOf(name));
    for (const auto& p : pids) {
      if (p == parent) ticks += Ticks(name, true);
    }
  }
  return static_cast<double>(ticks) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

}  // namespace benchclient
