// XOVER, XHDR and NEWNEWS of one big group, in the process (no connection): the first command
// of a fresh process (cold: nothing of the group held in memory, only the page cache) against
// the same command repeated (warm), with CPU time and wall time per command and the memory the
// commands leave held.
//
//   overview_bench fill --root DIR [--articles 100000]
//       stores the articles one by one into bench.big (as the store does: list records and
//       whatever the store keeps beside them)
//   overview_bench remake --root DIR
//       makes the group's overview side files anew (where the build has them)
//   overview_bench run --root DIR [--articles 100000] [--repeat 200] [--range 100] [--only XOVER]
//       [--same yes]
//       run it several times: each run's first commands are cold; warm ones ask for other
//       ranges of the group, or (--same yes) for the first one again
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <functional>
#include <random>
#include <string>

#include "common/settings.h"
#include "platform/fs.h"
#include "platform/time.h"
#include "service/reading/listbuilders.h"
#include "service/reading/newsdate.h"
#include "service/store/articlerecord.h"
#if __has_include("service/store/overviewfile.h")
#include "service/store/overviewfile.h"
#define HAVE_OVERVIEW_FILES 1
#endif

namespace {

const char* const kGroup = "bench.big";

std::string Option(int argc, char** argv, const std::string& name, const std::string& fallback) {
  for (int i = 2; i + 1 < argc; ++i) {
    if (name == argv[i]) return argv[i + 1];
  }
  return fallback;
}

void UseRoot(const std::string& root) {
  bvk::ServiceSettings s = *bvk::Settings();
  s.NewsPath = root + "/news";
  s.GroupPath = root + "/groups";
  s.ConfigPath = root + "/etc";
  s.TempPath = root + "/temp";
  for (const auto* d : {&s.NewsPath, &s.GroupPath, &s.ConfigPath, &s.TempPath}) bvk::MakeDirectories(*d);
  bvk::ReplaceSettings(s);
}

int Fill(const std::string& root, int articles) {
  UseRoot(root);
  const std::string dir = bvk::GroupDirectoryPath(kGroup);
  bvk::MakeDirectories(dir);
  bvk::DosDateTime when = bvk::ToDosDateTime(bvk::LocalTime(bvk::Now() - 86400));
  for (int n = 1; n <= articles; ++n) {
    const std::string id = "a" + std::to_string(n) + "@bench";
    std::string text = "From: Bench <bench@example.com>\r\nNewsgroups: bench.big\r\nSubject: bench article " +
                       std::to_string(n) + "\r\nDate: Mon, 01 Jun 2020 12:00:00 GMT\r\nMessage-ID: <" + id +
                       ">\r\nReferences: <a" + std::to_string(n / 2) + "@bench>\r\nPath: bench!not-for-mail" +
                       "\r\nXref: bench bench.big:" + std::to_string(n) + "\r\n\r\n";
    for (int l = 0; l < 20; ++l) text += "body line " + std::to_string(l) + " of a benchmark article\r\n";
    bvk::ArticleRecord r;
    r.number = n;
    r.messageId = id;
    r.fileName = bvk::ArticleFileName(n);
    r.body = 1;
    r.date = when.date;
    r.time = static_cast<uint16_t>(int64_t{n} * 43200 / articles);  // ascending through the day
    if (!bvk::WriteFileAtomic(bvk::JoinPath(dir, r.fileName), text) || !bvk::AppendArticleRecord(kGroup, r)) {
      std::fprintf(stderr, "cannot store article %d\n", n);
      return 1;
    }
  }
  std::printf("stored %d articles in %s under %s\n", articles, kGroup, root.c_str());
  return 0;
}

double ThreadCpuUs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return t.tv_sec * 1e6 + t.tv_nsec / 1e3;
}

long RssKb() {
  std::ifstream f("/proc/self/statm");
  long pages = 0, resident = 0;
  f >> pages >> resident;
  return resident * sysconf(_SC_PAGESIZE) / 1024;
}

struct Figure {
  double cpu = 0, wall = 0;
  size_t bytes = 0;
};

Figure Measure(const std::function<size_t()>& command) {
  const double cpu = ThreadCpuUs();
  const auto start = std::chrono::steady_clock::now();
  Figure f;
  f.bytes = command();
  f.cpu = ThreadCpuUs() - cpu;
  f.wall = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
  return f;
}

int Run(const std::string& root, int articles, int repeat, int range, const std::string& only, bool same) {
  UseRoot(root);
  std::mt19937 random(static_cast<unsigned>(::getpid()));
  // With `same`, every command asks for the range the first one asked for.
  const int first = 1 + static_cast<int>(random() % std::max(1, articles - range));
  auto place = [&] { return same ? first : 1 + static_cast<int>(random() % std::max(1, articles - range)); };
  auto xover = [&] {
    const int low = place();
    bvk::ListFile list;
    bvk::WriteOverview(kGroup, std::to_string(low) + "-" + std::to_string(low + range - 1), std::nullopt, list);
    return list.Data().size();
  };
  auto xhdr = [&] {
    const int low = place();
    bvk::ListFile list;
    bvk::WriteOverview(kGroup, std::to_string(low) + "-" + std::to_string(low + range - 1), std::string("Subject"),
                       list);
    return list.Data().size();
  };
  // The articles of about the last `range` two-second steps of yesterday.
  auto newnews = [&] {
    bvk::DosDateTime when = bvk::ToDosDateTime(bvk::LocalTime(bvk::Now() - 86400));
    bvk::NewsDate since{when.date, static_cast<uint16_t>(43200 - int64_t{range} * 43200 / articles)};
    bvk::ListFile list;
    std::string last;
    bvk::WriteNewNews(list, kGroup, since, {}, last);
    return list.Data().size();
  };
  const long rssStart = RssKb();
  std::printf("%-14s %12s %12s %12s %12s %10s\n", "command", "cold cpu us", "cold wall us", "warm cpu us",
              "warm wall us", "bytes");
  const std::pair<const char*, std::function<size_t()>> commands[] = {
      {"XOVER", xover}, {"XHDR Subject", xhdr}, {"NEWNEWS", newnews}};
  for (const auto& [name, command] : commands) {
    if (!only.empty() && only != name) continue;
    const Figure cold = Measure(command);
    Figure warm;
    for (int i = 0; i < repeat; ++i) {
      const Figure f = Measure(command);
      warm.cpu += f.cpu / repeat;
      warm.wall += f.wall / repeat;
      warm.bytes = f.bytes;
    }
    std::printf("%-14s %12.0f %12.0f %12.1f %12.1f %10zu\n", name, cold.cpu, cold.wall, warm.cpu, warm.wall,
                cold.bytes);
  }
  std::printf("memory held after the commands: %ld KB\n", RssKb() - rssStart);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  const std::string root = Option(argc, argv, "--root", "");
  const int articles = std::atoi(Option(argc, argv, "--articles", "100000").c_str());
  if (mode == "fill" && !root.empty()) return Fill(root, articles);
#ifdef HAVE_OVERVIEW_FILES
  if (mode == "remake" && !root.empty()) {
    UseRoot(root);
    return bvk::BuildOverviewFiles(kGroup) ? 0 : 1;
  }
#endif
  if (mode == "run" && !root.empty()) {
    return Run(root, articles, std::atoi(Option(argc, argv, "--repeat", "200").c_str()),
               std::atoi(Option(argc, argv, "--range", "100").c_str()), Option(argc, argv, "--only", ""),
               Option(argc, argv, "--same", "no") == "yes");
  }
  std::fprintf(stderr,
               "usage: overview_bench fill --root DIR [--articles N]\n"
               "       overview_bench run --root DIR [--articles N] [--repeat N] [--range N] [--only COMMAND] [--same yes]\n");
  return 1;
}
