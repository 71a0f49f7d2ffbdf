// Throughput of storing articles through the NNTP port: POST and IHAVE of 2 KB and 20 KB articles
// from 1, 8 and 64 connections, measured once on a small database and again after it has grown
// to --total articles, so that a cost that grows with the database shows as a falling rate.
//
//   store_bench HOST PORT [--total N] [--per-case N] [--groups N] [--pid SERVER_PID]
//               [--only POST|IHAVE] [--sizes 2,20] [--conns 1,8,64]
//
// The server's client entry must let the bench post (and create the groups bench.g0, ...,
// unless they exist). With --pid the server's CPU time per article is reported too.
#include <netdb.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// --per-case is the number of articles attempted in each case of a matrix.
struct Options {
  std::string host;
  std::string port;
  long total = 100000;
  long perCase = 400;
  int groups = 10;
  long pid = 0;
  std::string only;  // POST or IHAVE; empty: both
  std::vector<long> sizesKb{2, 20};
  std::vector<long> conns{1, 8, 64};
};

// "2,20" gives {2, 20}. Items that are zero, negative or non-numeric are dropped, so "--conns 0"
// gives no cases at all.
std::vector<long> NumberList(const std::string& text) {
  std::vector<long> out;
  std::stringstream in(text);
  for (std::string item; std::getline(in, item, ',');) {
    if (long v = std::atol(item.c_str()); v > 0) out.push_back(v);
  }
  return out;
}

class Connection {
 public:
  // Tries each resolved address, IPv4 or IPv6, until one connects. It then requires a 2xx
  // greeting.
  bool Open(const Options& o) {
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    if (getaddrinfo(o.host.c_str(), o.port.c_str(), &hints, &res) != 0) return false;
    for (addrinfo* a = res; a && fd_ < 0; a = a->ai_next) {
      fd_ = socket(a->ai_family, a->ai_socktype, a->ai_protocol);
      if (fd_ >= 0 && connect(fd_, a->ai_addr, a->ai_addrlen) != 0) {
        close(fd_);
        fd_ = -1;
      }
    }
    freeaddrinfo(res);
    // Line returns "-" on failure, so [0] is always within the string.
    return fd_ >= 0 && Line()[0] == '2';
  }
  // Only an opened connection sends QUIT, and it waits for the reply before closing.
  ~Connection() {
    if (fd_ >= 0) {
      Send("QUIT\r\n");
      Line();
      close(fd_);
    }
  }
  // Loops over partial sends. MSG_NOSIGNAL makes a closed peer return false instead of raising
  // SIGPIPE.
  bool Send(const std::string& data) {
    size_t off = 0;
    while (off < data.size()) {
      ssize_t n = send(fd_, data.data() + off, data.size() - off, MSG_NOSIGNAL);
      if (n <= 0) return false;
      off += static_cast<size_t>(n);
    }
    return true;
  }
  // Returns one line without its CRLF and keeps any following bytes in buffer_ for the next call.
  // On close or error it returns "-".
  std::string Line() {
    for (;;) {
      size_t end = buffer_.find("\r\n");
      if (end != std::string::npos) {
        std::string line = buffer_.substr(0, end);
        buffer_.erase(0, end + 2);
        return line;
      }
      char chunk[4096];
      ssize_t n = recv(fd_, chunk, sizeof chunk, 0);
      if (n <= 0) return "-";
      buffer_.append(chunk, static_cast<size_t>(n));
    }
  }

 private:
  int fd_ = -1;
  std::string buffer_;
};

// Adds 72-byte lines of 'x' while one more would stay below size, then "end" and the dot
// terminator. The length therefore stays under size plus those 10 closing bytes.
std::string MakeArticle(const std::string& id, const std::string& group, size_t size) {
  std::string a = "From: bench@example.com\r\nNewsgroups: " + group + "\r\nSubject: bench " + id +
                  "\r\nMessage-ID: <" + id + ">\r\n\r\n";
  static const std::string line = std::string(70, 'x') + "\r\n";
  while (a.size() + line.size() < size) a += line;
  a += "end\r\n.\r\n";
  return a;
}

// Shared by every thread and every run, so ids never repeat within one process. The pid in the id
// separates processes.
std::atomic<long> gSerial{0};

std::string NextId() {
  // Spread ids over the index the way real ones are: not in ascending order.
  unsigned long n = static_cast<unsigned long>(gSerial.fetch_add(1));
  // Multiplies the serial and keeps the low 32 bits, scattering consecutive serials. The serial in
  // the id keeps each id unique.
  unsigned long h = (n * 2654435761UL) & 0xffffffffUL;
  char id[64];
  std::snprintf(id, sizeof id, "%08lx.%lu.%d@bench.example", h, n, getpid());
  return id;
}

// pid 0 means this process, through getrusage. Otherwise fields 14 and 15 of /proc/PID/stat (utime
// and stime, in clock ticks) are summed, counting from 3 after the last ')'.
double CpuSeconds(long pid) {
  if (pid == 0) {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
  }
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  size_t close = stat.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream rest(stat.substr(close + 2));
  std::string field;
  double utime = 0, stime = 0;
  for (int i = 3; rest >> field; ++i) {
    if (i == 14) utime = std::atof(field.c_str());
    if (i == 15) {
      stime = std::atof(field.c_str());
      break;
    }
  }
  return (utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

struct Result {
  long stored = 0;
  long failed = 0;
  double seconds = 0;
  double serverCpu = 0;
  double clientCpu = 0;
};

// Threads share next, so exactly `articles` attempts are spread over the connections. A failed
// connect counts one failure. The measured time includes connecting and QUIT.
Result Run(const Options& o, bool ihave, size_t size, int connections, long articles) {
  std::atomic<long> next{0}, stored{0}, failed{0};
  const double server0 = o.pid ? CpuSeconds(o.pid) : 0, client0 = CpuSeconds(0);
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> threads;
  for (int c = 0; c < connections; ++c) {
    threads.emplace_back([&, c] {
      Connection conn;
      if (!conn.Open(o)) {
        failed += 1;
        return;
      }
      // One fetch_add per article: each index below `articles` is taken by exactly one thread.
      for (long i; (i = next.fetch_add(1)) < articles;) {
        const std::string id = NextId();
        // (i + c) spreads articles over bench.g0 to bench.g(groups-1).
        const std::string group = "bench.g" + std::to_string((i + c) % o.groups);
        conn.Send(ihave ? "IHAVE <" + id + ">\r\n" : "POST\r\n");
        // Expects a 3xx asking for the article; any other reply, such as an IHAVE refusal, is one
        // failure. Send results are ignored, so a dead connection fails every article it still
        // takes.
        if (conn.Line()[0] != '3') {
          failed += 1;
          continue;
        }
        conn.Send(MakeArticle(id, group, size));
        (conn.Line()[0] == '2' ? stored : failed) += 1;
      }
    });
  }
  for (auto& t : threads) t.join();
  Result r;
  r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  r.stored = stored;
  r.failed = failed;
  r.serverCpu = o.pid ? CpuSeconds(o.pid) - server0 : 0;
  r.clientCpu = CpuSeconds(0) - client0;
  return r;
}

// CPU per article is divided by stored articles and printed only when some were stored.
void Report(const char* phase, bool ihave, size_t size, int connections, const Result& r, const Options& o) {
  std::printf("%-5s %-5s %3zu KB %2d conn: %7ld stored %5ld failed %9.1f art/s", phase,
              ihave ? "IHAVE" : "POST", size / 1024, connections, r.stored, r.failed,
              r.seconds > 0 ? r.stored / r.seconds : 0.0);
  if (r.stored > 0) {
    if (o.pid) std::printf("  server CPU %7.1f us/art", 1e6 * r.serverCpu / r.stored);
    std::printf("  client CPU %6.1f us/art", 1e6 * r.clientCpu / r.stored);
  }
  std::printf("\n");
  std::fflush(stdout);
}

// Runs POST before IHAVE, then each size and each connection count. --only "IHAVE" keeps only
// IHAVE, and any other non-empty value keeps only POST. Returns the total stored.
long Matrix(const Options& o, const char* phase) {
  long stored = 0;
  for (bool ihave : {false, true}) {
    if (!o.only.empty() && (o.only == "IHAVE") != ihave) continue;
    for (long kb : o.sizesKb) {
      const size_t size = static_cast<size_t>(kb) * 1024;
      for (long c : o.conns) {
        const int connections = static_cast<int>(c);
        Result r = Run(o, ihave, size, connections, o.perCase);
        Report(phase, ihave, size, connections, r, o);
        stored += r.stored;
      }
    }
  }
  return stored;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr,
                 "usage: %s HOST PORT [--total N] [--per-case N] [--groups N] [--pid PID]\n"
                 "       [--only POST|IHAVE] [--sizes 2,20] [--conns 1,8,64]\n",
                 argv[0]);
    return 2;
  }
  Options o;
  o.host = argv[1];
  o.port = argv[2];
  // Flags are taken in pairs, and unknown flags are skipped with their value. A final flag with no
  // value is ignored.
  for (int i = 3; i + 1 < argc; i += 2) {
    std::string flag = argv[i];
    long value = std::atol(argv[i + 1]);
    if (flag == "--total") o.total = value;
    else if (flag == "--per-case") o.perCase = value;
    else if (flag == "--groups") o.groups = static_cast<int>(value > 0 ? value : 1);
    else if (flag == "--pid") o.pid = value;
    else if (flag == "--only") o.only = argv[i + 1];
    else if (flag == "--sizes") o.sizesKb = NumberList(argv[i + 1]);
    else if (flag == "--conns") o.conns = NumberList(argv[i + 1]);
  }
  long stored = Matrix(o, "start");
  // Counts the end matrix as storing as many as the start one: total 100,000 and 4,800 stored
  // gives a fill of 90,400 IHAVE articles of 2 KB, even under --only POST.
  const long fill = o.total - 2 * stored;
  if (fill > 0) {
    Result r = Run(o, true, 2048, 8, fill);
    Report("fill", true, 2048, 8, r, o);
  }
  Matrix(o, "end");
  return 0;
}
