// Articles per second and CPU per article of the import feed (one rnews batch of 20,000
// articles of 2-3 KB in 20 groups, LF line ends) and of the push feed (the same 20,000 articles
// offered by IHAVE to a loopback peer that takes each one). The peer is a minimal sink on its own
// thread, so the figures are the client's; CPU is the feed thread's own.
// Usage: feed_bench [articles] (default 20000); works in a fresh directory under /tmp.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <thread>
#include <utime.h>

#include "common/catalog.h"
#include "common/settings.h"
#include "platform/fs.h"
#include "service/feeds/importfeed.h"
#include "service/feeds/pushfeed.h"

using namespace bvk;
using Clock = std::chrono::steady_clock;

namespace {

// Article i goes to group bench.g(i % kGroups), so the articles are spread round-robin over
// bench.g0 to bench.g19.
constexpr int kGroups = 20;

// Measures only the calling thread's CPU, so the sink thread's work stays out of the per-article
// figures.
double ThreadCpuSeconds() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// Each article follows a "#! rnews SIZE" line holding its byte count, with LF line ends. The body
// starts with a line beginning with '.'. The 40-line body is cut at 2000 + (i % 7) * 120
// characters, or at its end if that is shorter.
std::string Batch(long articles) {
  std::string batch;
  std::string body;
  for (int i = 0; i < 40; ++i) body += "A line of body text that is long enough to look like prose " + std::to_string(i) + "\n";
  for (long i = 0; i < articles; ++i) {
    const std::string article = "From: bench@example.com\nDate: Mon, 01 Jun 2020 12:00:00 GMT\nNewsgroups: bench.g" +
                                std::to_string(i % kGroups) + "\nSubject: article " + std::to_string(i) +
                                "\nMessage-ID: <" + std::to_string(i) + ".feed@bench.example>\nPath: far!away\n\n" +
                                ".dotted first line\n" + body.substr(0, 2000 + (i % 7) * 120);
    batch += "#! rnews " + std::to_string(article.size()) + "\n" + article;
  }
  return batch;
}

// Takes every offer and every article.
void Sink(int listener) {
  // Serves a single accepted connection. It answers 335 to each IHAVE, 235 at the article's lone
  // "." line, 205 to QUIT, and 200 to anything else, so every offer and every article is taken.
  int fd = accept(listener, nullptr, nullptr);
  if (fd < 0) return;
  auto say = [&](const char* s) { return send(fd, s, strlen(s), MSG_NOSIGNAL) >= 0; };
  say("200 sink\r\n");
  std::string buf;
  bool inArticle = false;
  char chunk[65536];
  for (;;) {
    size_t eol;
    // Handles each complete CRLF line in the buffer before the next recv; a partial line waits for
    // more bytes. While inArticle is set, only "." is looked at, so article lines are never taken
    // as commands.
    while ((eol = buf.find("\r\n")) != std::string::npos) {
      std::string line = buf.substr(0, eol);
      buf.erase(0, eol + 2);
      if (inArticle) {
        if (line == ".") {
          inArticle = false;
          say("235 ok\r\n");
        }
      } else if (line.rfind("IHAVE", 0) == 0) {
        inArticle = true;
        say("335 go\r\n");
      } else if (line.rfind("QUIT", 0) == 0) {
        say("205 bye\r\n");
        close(fd);
        return;
      } else {
        say("200 ok\r\n");
      }
    }
    ssize_t n = recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) break;
    buf.append(chunk, static_cast<size_t>(n));
  }
  close(fd);
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const long articles = argc > 1 ? std::atol(argv[1]) : 20000;
  // The directory is named by the pid and removed first, so a run starts from empty and runs at
  // the same time keep apart.
  const std::string root = "/tmp/feed_bench." + std::to_string(getpid());
  std::filesystem::remove_all(root);
  ServiceSettings s = *Settings();
  s.HostName = "bench.example";
  s.NewsPath = root + "/news";
  s.GroupPath = root + "/groups";
  s.TempPath = root + "/temp";
  s.LogPath = root + "/log";
  s.ConfigPath = root + "/etc";
  s.LogLevel = 3;
  s.Flags = 0;
  for (const auto* dir : {&s.NewsPath, &s.GroupPath, &s.TempPath, &s.LogPath, &s.ConfigPath}) MakeDirectories(*dir);
  ReplaceSettings(s);
  for (int g = 0; g < kGroups; ++g) {
    GroupRecord record;
    record.name = "bench.g" + std::to_string(g);
    record.flags = groupflags::kNewsgroup | groupflags::kPosting;
    // Each of the 20 groups is stored with the newsgroup and posting flags before the import runs.
    CatalogStoreGroup(record, false);
  }

  const std::string drop = root + "/drop";
  MakeDirectories(drop);
  const std::string batch = drop + "/bench.bat";
  WriteFileAtomic(batch, Batch(articles));
  // Sets both the access and the modification time of the batch one hour back before it is
  // imported.
  utimbuf old{std::time(nullptr) - 3600, std::time(nullptr) - 3600};
  utime(batch.c_str(), &old);
  FeedRecord import;
  import.name = "bench import";
  import.flags = feedflags::kImport | feedflags::kDialUp;
  import.list = drop;
  import.dialEntry = "*.bat";
  auto t0 = Clock::now();
  double c0 = ThreadCpuSeconds();
  const long imported = ImportFeedFiles(import);
  double importWall = std::chrono::duration<double>(Clock::now() - t0).count();
  double importCpu = ThreadCpuSeconds() - c0;
  std::printf("import: %ld articles in %.2f s: %.0f articles/s, %.3f ms CPU per article\n", imported, importWall,
              imported / importWall, importCpu * 1000 / double(imported ? imported : 1));

  // The address is zeroed, so the port is 0 and the system picks a free loopback port. getsockname
  // then reads that port back into addr for the connect below.
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  listen(listener, 1);
  socklen_t len = sizeof addr;
  getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
  std::thread sink(Sink, listener);
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  // The connect can finish from the listen backlog even before the sink thread calls accept.
  connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  FeedRecord push;
  push.name = "127.0.0.1";
  push.flags = feedflags::kPush | feedflags::kIhave;
  // The pattern matches all 20 groups, so the articles just imported are the ones offered.
  push.list = "bench.*";
  t0 = Clock::now();
  c0 = ThreadCpuSeconds();
  PushResult r = PushFeed(fd, "127.0.0.1", push);
  double pushWall = std::chrono::duration<double>(Clock::now() - t0).count();
  double pushCpu = ThreadCpuSeconds() - c0;
  // Joins the sink, which returns after QUIT or when the connection closes or fails.
  sink.join();
  close(listener);
  std::printf("push:   %ld articles in %.2f s: %.0f articles/s, %.3f ms CPU per article (complete: %s)\n",
              r.accepted, pushWall, r.accepted / pushWall, pushCpu * 1000 / double(r.accepted ? r.accepted : 1),
              r.complete ? "yes" : "no");
  std::filesystem::remove_all(root);
  // Exit 0 only when the import stored every article and the sink accepted every one.
  return imported == articles && r.accepted == articles ? 0 : 1;
}
