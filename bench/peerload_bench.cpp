// Load for comparing two NNTP servers the same way: fills a server by IHAVE with a deterministic
// article set, then drives one command from N connections for a fixed time and counts only the
// replies that carry the expected code (and, for XOVER, every expected line), so a server that
// answers fast with errors does not look fast. Given server pids it reports their CPU time in the
// measured window: each pid's and its children's (nnrpd forks one process per reader).
//
//   peerload_bench fill --port P --count N [--from 0] [--groups 20] [--conns 8] [--tag perf]
//   peerload_bench run  --port P --work W --per-group N [--groups 20] [--conns 1] [--seconds 3]
//                       [--tag perf] [--pids 1,2]
//     W: article-number, article-id, xover100, xover1000, stat, group, ihave
//
// Article i goes to perf.g<i % groups> with Message-ID <i.TAG@perf.test> (2-3 KB), so a server
// filled with --count groups*N holds N articles in each group, numbered 1..N. Output is one line
// of key=value pairs; `run` gives the latency of the counted replies as p50_ms and p99_ms. Everything goes to --host (default 127.0.0.1).
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/fs.h"
#include "platform/net.h"

namespace {

std::string Option(int argc, char** argv, const std::string& name, const std::string& fallback) {
  for (int i = 2; i + 1 < argc; ++i) {
    if (name == argv[i]) return argv[i + 1];
  }
  return fallback;
}

long Number(int argc, char** argv, const std::string& name, long fallback) {
  return std::atol(Option(argc, argv, name, std::to_string(fallback)).c_str());
}

std::string MessageId(long i, const std::string& tag) { return "<" + std::to_string(i) + "." + tag + "@perf.test>"; }

// One Date for the whole run, an hour back, so that no server thinks the article is from the future.
const std::string& DateText() {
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

// The wire form of article i, dot-stuffed, with the terminating line.
std::string Article(long i, int groups, const std::string& tag) {
  std::string a = "Path: feeder.perf.test!not-for-mail\r\nFrom: Perf Tester <perf@perf.test>\r\nNewsgroups: perf.g" +
                  std::to_string(i % groups) + "\r\nSubject: perf article " + std::to_string(i) +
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

// Reply counts shared by the connections of one run; the first unexpected reply is kept.
struct Tally {
  std::atomic<long> good{0}, bad{0};
  std::mutex mutex;
  std::string firstBad;
  void Bad(const std::string& what) {
    ++bad;
    std::lock_guard lock(mutex);
    if (firstBad.empty()) firstBad = what.substr(0, 120);
  }
};

// Offers article i by IHAVE; true when it was stored.
bool Offer(Connection& c, long i, int groups, const std::string& tag, Tally& tally) {
  std::string status;
  if (!c.Ask("IHAVE " + MessageId(i, tag) + "\r\n", status)) return tally.Bad("connection lost"), false;
  if (status.rfind("335", 0) != 0) return tally.Bad(status), false;
  if (!c.Ask(Article(i, groups, tag), status)) return tally.Bad("connection lost"), false;
  if (status.rfind("235", 0) != 0) return tally.Bad(status), false;
  return true;
}

// /proc/PID/stat, or empty: a process that ends between the open and the read fails the read
// (ESRCH), and it then counts as gone.
std::string ProcStat(const std::string& pid) { return bvk::ReadWholeFile("/proc/" + pid + "/stat").value_or(""); }

long Ticks(const std::string& pid, bool withChildrenReaped) {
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

long ParentOf(const std::string& pid) {
  const std::string text = ProcStat(pid);
  size_t close = text.rfind(')');
  return close == std::string::npos ? 0 : std::atol(text.c_str() + close + 4);
}

// CPU seconds of the given processes, their reaped children and their live children.
double ServerCpuSeconds(const std::vector<std::string>& pids) {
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

int Fill(int argc, char** argv) {
  const std::string host = Option(argc, argv, "--host", "127.0.0.1"), tag = Option(argc, argv, "--tag", "perf");
  const int port = static_cast<int>(Number(argc, argv, "--port", 119));
  const int groups = static_cast<int>(std::max(1L, Number(argc, argv, "--groups", 20)));
  const int conns = static_cast<int>(std::max(1L, Number(argc, argv, "--conns", 8)));
  const long from = Number(argc, argv, "--from", 0), end = from + Number(argc, argv, "--count", 0);
  std::atomic<long> next{from};
  Tally tally;
  auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> threads;
  for (int t = 0; t < conns; ++t) {
    threads.emplace_back([&] {
      Connection c(host, port);
      if (!c.Ok()) return tally.Bad("no connection");
      for (long i = next++; i < end; i = next++) {
        if (Offer(c, i, groups, tag, tally)) ++tally.good;
        if (!c.Ok()) return;
      }
    });
  }
  for (auto& t : threads) t.join();
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("stored=%ld bad=%ld seconds=%.2f rate=%.1f firstbad=[%s]\n", tally.good.load(), tally.bad.load(), seconds,
              tally.good / seconds, tally.firstBad.c_str());
  return tally.bad ? 1 : 0;
}

int Run(int argc, char** argv) {
  const std::string host = Option(argc, argv, "--host", "127.0.0.1"), tag = Option(argc, argv, "--tag", "perf");
  const std::string work = Option(argc, argv, "--work", "");
  const int port = static_cast<int>(Number(argc, argv, "--port", 119));
  const int groups = static_cast<int>(std::max(1L, Number(argc, argv, "--groups", 20)));
  const int conns = static_cast<int>(std::max(1L, Number(argc, argv, "--conns", 1)));
  const long perGroup = std::max(1L, Number(argc, argv, "--per-group", 1000));
  const double seconds = std::atof(Option(argc, argv, "--seconds", "3").c_str());
  std::vector<std::string> pids;
  const std::string pidList = Option(argc, argv, "--pids", "");
  for (size_t pos = 0; pos < pidList.size();) {
    size_t comma = pidList.find(',', pos);
    if (comma == std::string::npos) comma = pidList.size();
    if (comma > pos) pids.push_back(pidList.substr(pos, comma - pos));
    pos = comma + 1;
  }
  const bool ihave = work == "ihave";
  const bool inGroup = work == "article-number" || work == "stat" || work == "xover100" || work == "xover1000";
  const long span = work == "xover1000" ? 1000 : 100;  // articles per XOVER
  const long windows = std::max(1L, perGroup / span);
  if (!ihave && !inGroup && work != "article-id" && work != "group") {
    std::fprintf(stderr, "peerload_bench: unknown --work %s\n", work.c_str());
    return 2;
  }

  Tally tally;
  std::atomic<int> ready{0};
  std::atomic<bool> go{false}, stop{false};
  std::atomic<long> nextArticle{0};
  std::vector<std::vector<float>> latencies(static_cast<size_t>(conns));  // ms, per connection
  std::vector<std::thread> threads;
  for (int t = 0; t < conns; ++t) {
    threads.emplace_back([&, t] {
      std::vector<float>& took = latencies[static_cast<size_t>(t)];
      Connection c(host, port);
      std::string status;
      bool set = c.Ok() && (ihave || (c.Ask("MODE READER\r\n", status) && status[0] == '2'));
      const std::string group = "perf.g" + std::to_string(t % groups);
      if (set && inGroup) set = c.Ask("GROUP " + group + "\r\n", status) && status.rfind("211", 0) == 0;
      ++ready;
      if (!set) return tally.Bad(c.Ok() ? "setup: " + status : "no connection");
      while (!go) std::this_thread::yield();
      // Each connection starts at its own place so that the connections do not ask in step.
      for (long k = t * 7919L; !stop; ++k) {
        const auto asked = std::chrono::steady_clock::now();
        auto counted = [&] {
          ++tally.good;
          took.push_back(std::chrono::duration<float, std::milli>(std::chrono::steady_clock::now() - asked).count());
        };
        if (ihave) {
          if (Offer(c, nextArticle++, groups, tag, tally) && !stop) counted();
          if (!c.Ok()) return;
          continue;
        }
        std::string command, expect;
        long lines = -1;  // expected lines of a multi-line answer, -1 for any
        bool multi = false;
        if (work == "article-number") {
          command = "ARTICLE " + std::to_string(k % perGroup + 1), expect = "220", multi = true;
        } else if (work == "stat") {
          command = "STAT " + std::to_string(k % perGroup + 1), expect = "223";
        } else if (work == "article-id") {
          command = "ARTICLE " + MessageId(k % (perGroup * groups), tag), expect = "220", multi = true;
        } else if (work == "group") {
          command = "GROUP perf.g" + std::to_string(k % groups), expect = "211";
        } else {
          long low = (k % windows) * span + 1;
          command = "XOVER " + std::to_string(low) + "-" + std::to_string(low + span - 1), expect = "224", multi = true;
          lines = std::min(span, perGroup);
        }
        if (!c.Ask(command + "\r\n", status)) return tally.Bad("connection lost");
        long got = 0;
        bool ok = status.rfind(expect, 0) == 0;
        if (ok && multi && !c.Skip(got)) return tally.Bad("connection lost");
        if (!ok) {
          tally.Bad(command + " -> " + status);
        } else if (lines >= 0 && got != lines) {
          tally.Bad(command + " -> " + std::to_string(got) + " lines");
        } else if (!stop) {
          counted();
        }
      }
    });
  }
  while (ready < conns) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // forked readers settle
  const double cpuStart = ServerCpuSeconds(pids);
  const long badStart = tally.bad;
  const auto start = std::chrono::steady_clock::now();
  go = true;
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  const long replies = tally.good;
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double cpu = ServerCpuSeconds(pids) - cpuStart;
  stop = true;
  for (auto& t : threads) t.join();
  std::vector<float> all;
  for (const auto& l : latencies) all.insert(all.end(), l.begin(), l.end());
  std::sort(all.begin(), all.end());
  auto percentile = [&](double p) {
    return all.empty() ? 0.0 : static_cast<double>(all[std::min(all.size() - 1, static_cast<size_t>(p * all.size()))]);
  };
  std::printf("work=%s conns=%d replies=%ld seconds=%.3f rate=%.1f cpu=%.3f cpu_us=%.1f p50_ms=%.2f p99_ms=%.2f bad=%ld "
              "setup_bad=%ld firstbad=[%s]\n",
              work.c_str(), conns, replies, elapsed, replies / elapsed, cpu,
              replies ? 1e6 * cpu / static_cast<double>(replies) : 0.0, percentile(0.5), percentile(0.99),
              tally.bad.load(), badStart, tally.firstBad.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "fill") return Fill(argc, argv);
  if (mode == "run") return Run(argc, argv);
  std::fprintf(stderr,
               "usage: peerload_bench fill --port P --count N [--from I] [--groups G] [--conns C] [--tag T]\n"
               "       peerload_bench run --port P --work W --per-group N [--groups G] [--conns C]"
               " [--seconds S] [--tag T] [--pids P1,P2]\n");
  return 2;
}
