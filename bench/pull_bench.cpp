// Throughput of the pull feed client: one run pulls --articles articles (2-3 KB, spread over
// --groups groups) from a loopback peer held in memory, once asking NEWNEWS and once walking
// the numbers with LISTGROUP and STAT, each into a fresh article database. Reports articles per
// second and the pulling thread's CPU time per article (the peer runs on a thread of its own).
//
//   pull_bench [--articles N] [--groups N] [--keep]
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "common/settings.h"
#include "platform/fs.h"
#include "platform/time.h"
#include "service/feeds/pullfeed.h"

namespace {

// One article of the peer. The text ends without a line break and is never dot-stuffed, because
// every header and body line starts with a letter. Session adds the final CRLF and the terminating
// dot when it sends it.
struct Article {
  std::string id;
  std::string text;  // stored form, no terminator
};

// An NNTP reader server that holds the articles; numbered 1.. within each group.
class MemoryPeer {
 public:
  // Article i goes to group i % groups and gets the next number there. With 20 groups, articles 5,
  // 25 and 45 become numbers 1, 2 and 3 of bench.g5. groups must be at least 1, since the modulo
  // divides by it.
  MemoryPeer(int articles, int groups) : groups_(groups) {
    byGroup_.resize(static_cast<size_t>(groups));
    for (int i = 0; i < articles; ++i) {
      const int g = i % groups;
      Article a;
      a.id = std::to_string(i) + ".pull@bench.test";
      std::string body;
      // 30 to 44 lines of about 60 bytes each keep an article at roughly 2-3 KB with the headers.
      const int lines = 30 + (i % 15);
      for (int l = 0; l < lines; ++l) body += "Line " + std::to_string(l) + " of a benchmark article, some words to fill it up.\r\n";
      // Drops the last CRLF so the stored form has no trailing line break.
      body.resize(body.size() - 2);
      a.text = "Path: peer!not-for-mail\r\nFrom: bench@bench.test\r\nNewsgroups: " + Group(g) +
               "\r\nSubject: article " + std::to_string(i) + "\r\nDate: Mon, 01 Jun 2020 12:00:00 GMT\r\n"
               "Message-ID: <" + a.id + ">\r\nNNTP-Posting-Host: peer.test\r\n\r\n" + body;
      // The number is taken before push_back, so size() + 1 is this article's 1-based number in
      // its group.
      numbers_[a.id] = byGroup_[static_cast<size_t>(g)].size() + 1;
      byGroup_[static_cast<size_t>(g)].push_back(std::move(a));
    }
    // The address is all zero apart from the loopback host, so the kernel picks a free port at
    // bind.
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(listener_, 4);
    socklen_t len = sizeof addr;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
    // getsockname reads back the port the kernel chose; clients must connect to Port(), not to a
    // fixed number.
    port_ = ntohs(addr.sin_port);
  }
  ~MemoryPeer() { ::close(listener_); }
  int Port() const { return port_; }
  std::string Group(int g) const { return "bench.g" + std::to_string(g); }

  // Serves one session on a thread of its own.
  std::thread ServeOne() {
    // Accepts exactly one connection, so each client connection needs its own ServeOne. The
    // returned thread must be joined, which waits until the session ends.
    return std::thread([this] {
      int fd = ::accept(listener_, nullptr, nullptr);
      if (fd < 0) return;
      Session(fd);
      ::close(fd);
    });
  }

 private:
  // Loops because send may write only part of the buffer. MSG_NOSIGNAL turns a closed socket into
  // an error return instead of SIGPIPE, and the rest of the reply is then dropped silently.
  void Send(int fd, const std::string& s) {
    size_t off = 0;
    while (off < s.size()) {
      ssize_t n = ::send(fd, s.data() + off, s.size() - off, MSG_NOSIGNAL);
      if (n <= 0) return;
      off += static_cast<size_t>(n);
    }
  }
  // current holds the group index chosen by the last GROUP. NEWNEWS, LISTGROUP, STAT and ARTICLE
  // all read that group.
  void Session(int fd) {
    Send(fd, "200 bench peer\r\n");
    std::string in;
    char buf[4096];
    int current = -1;
    for (;;) {
      size_t lf;
      // Collects received bytes until a whole line is present; any bytes after it stay in `in` for
      // the next command. A closed or failed recv ends the session.
      while ((lf = in.find('\n')) == std::string::npos) {
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) return;
        in.append(buf, static_cast<size_t>(n));
      }
      std::string line = in.substr(0, lf);
      in.erase(0, lf + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      // The command word is everything up to the first space, and arg is the rest of the line.
      const std::string word = line.substr(0, line.find(' '));
      const std::string arg = line.size() > word.size() ? line.substr(word.size() + 1) : "";
      if (word == "MODE") {
        Send(fd, "200 ok\r\n");
      } else if (word == "LIST") {
        std::string out = "215 list\r\n";
        for (int g = 0; g < groups_; ++g) {
          out += Group(g) + " " + std::to_string(byGroup_[static_cast<size_t>(g)].size()) + " 1 y\r\n";
        }
        Send(fd, out + ".\r\n");
      } else if (word == "GROUP") {
        // The group index is the digits after the last 'g' of the name, so "bench.g12" selects
        // byGroup_[12].
        current = std::atoi(arg.substr(arg.rfind('g') + 1).c_str());
        const size_t n = byGroup_[static_cast<size_t>(current)].size();
        // The 211 reply gives count, low 1, high n and the name, matching the numbering 1..n.
        Send(fd, "211 " + std::to_string(n) + " 1 " + std::to_string(n) + " " + arg + "\r\n");
      } else if (word == "NEWNEWS") {
        std::string out = "230 new\r\n";
        // Answers with every Message-ID of the current group, whatever date the command carries.
        for (const auto& a : byGroup_[static_cast<size_t>(current)]) out += "<" + a.id + ">\r\n";
        Send(fd, out + ".\r\n");
      } else if (word == "LISTGROUP") {
        std::string out = "211 list\r\n";
        for (size_t n = 1; n <= byGroup_[static_cast<size_t>(current)].size(); ++n) out += std::to_string(n) + "\r\n";
        Send(fd, out + ".\r\n");
      } else if (word == "STAT" || word == "ARTICLE") {
        const auto& list = byGroup_[static_cast<size_t>(current)];
        size_t n = 0;
        // For "<id>", the angle brackets are cut off and the number is looked up in numbers_. An
        // unknown id leaves n at 0.
        if (!arg.empty() && arg[0] == '<') {
          auto it = numbers_.find(arg.substr(1, arg.size() - 2));
          if (it != numbers_.end()) n = it->second;
        } else {
          n = static_cast<size_t>(std::atol(arg.c_str()));
        }
        // A 0 from an unknown id or a non-numeric argument falls into this range check, so both
        // get 423.
        if (n < 1 || n > list.size()) {
          Send(fd, "423 no such article\r\n");
        } else if (word == "STAT") {
          Send(fd, "223 " + std::to_string(n) + " <" + list[n - 1].id + "> status\r\n");
        } else {
          Send(fd, "220 " + std::to_string(n) + " <" + list[n - 1].id + ">\r\n" + list[n - 1].text + "\r\n.\r\n");
        }
      } else if (word == "QUIT") {
        Send(fd, "205 bye\r\n");
        return;
      } else {
        Send(fd, "500 unknown\r\n");
      }
    }
  }

  int groups_;
  std::vector<std::vector<Article>> byGroup_;
  std::unordered_map<std::string, size_t> numbers_;  // id -> number in its group
  int listener_ = -1;
  int port_ = 0;
};

// RUSAGE_THREAD counts only the calling thread's user and system time, so the peer's serving
// thread is left out.
double ThreadCpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_THREAD, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Each mode gets its own directory tree under base, and the global settings are replaced to point
// at it. The second pull therefore starts from an empty database rather than finding the first
// pull's articles.
std::string FreshDatabase(const std::string& base, const char* name) {
  const std::string root = base + "/" + name;
  bvk::ServiceSettings s = *bvk::Settings();
  s.GroupPath = root + "/groups";
  s.NewsPath = root + "/news";
  s.TempPath = root + "/temp";
  s.LogPath = root + "/log";
  s.ConfigPath = root + "/etc";
  s.LogLevel = 1;
  s.HostName = "bench.local";
  for (const auto& d : {s.GroupPath, s.NewsPath, s.TempPath, s.LogPath, s.ConfigPath}) bvk::MakeDirectories(d);
  bvk::ReplaceSettings(s);
  return root;
}

}  // namespace

int main(int argc, char** argv) {
  int articles = 20000, groups = 20;
  bool keep = false;
  // Unknown arguments are ignored, and a flag with no value after it keeps its default.
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--articles") && i + 1 < argc) articles = std::atoi(argv[++i]);
    else if (!std::strcmp(argv[i], "--groups") && i + 1 < argc) groups = std::atoi(argv[++i]);
    else if (!std::strcmp(argv[i], "--keep")) keep = true;
  }
  // mkdtemp rewrites the XXXXXX in place, so the pattern must be a writable array.
  char pattern[] = "/tmp/pull-bench-XXXXXX";
  const std::string base = ::mkdtemp(pattern);
  MemoryPeer peer(articles, groups);
  std::printf("pull of %d articles in %d groups from a loopback peer\n", articles, groups);
  for (const char* mode : {"NEWNEWS", "number walk"}) {
    FreshDatabase(base, mode[0] == 'N' ? "newnews" : "numbers");
    bvk::FeedRecord feed;
    feed.name = "127.0.0.1";
    feed.flags = 0x1;
    bvk::PullRun run;
    run.peerAddress = "127.0.0.1";
    // NEWNEWS is asked once an article stamp is set; the group list is asked in full either way.
    if (mode[0] == 'N') run.articleStamp = {bvk::PackDosDate(2020, 1, 1), 0};
    // The serving thread is started before connecting, so its accept takes this connection.
    std::thread server = peer.ServeOne();
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(peer.Port()));
    run.socket = ::socket(AF_INET, SOCK_STREAM, 0);
    if (::connect(run.socket, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return 1;
    // Only the main thread, which runs PullFeed, is timed for CPU.
    const double cpu0 = ThreadCpuSeconds();
    const auto t0 = std::chrono::steady_clock::now();
    const bvk::PullResult result = bvk::PullFeed(feed, run);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const double cpu = ThreadCpuSeconds() - cpu0;
    server.join();
    // For example, 20000 articles in 4 s of wall time give 5000 articles/s, and 2 s of CPU gives 2
    // * 1000 / 20000 = 0.1 ms per article.
    std::printf("  %-12s %6ld articles  %8.0f articles/s  %6.3f ms CPU/article  (%s)\n", mode,
                result.articles, static_cast<double>(result.articles) / wall,
                result.articles ? cpu * 1000 / static_cast<double>(result.articles) : 0.0,
                result.complete ? "complete" : "not complete");
  }
  // Without --keep, both databases are removed together with the temporary base directory.
  if (!keep) std::filesystem::remove_all(base);
  else std::printf("databases kept in %s\n", base.c_str());
  return 0;
}
