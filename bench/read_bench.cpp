// Reader load on any NNTP server: ARTICLE and STAT by number, ARTICLE by message-id, GROUP and
// XOVER of ranges of --xover numbers (1,000) from 1, 8 and 64 concurrent clients; commands per
// second and CPU per command (the client's, and the server's when its pid is given).
//
//   read_bench fill --root DIR [--articles 100000] [--groups 100]
//       writes a database of bench.g<N> groups under DIR's default paths (the service reads it
//       with BRANTOVIK_ROOT=DIR); other servers get the same articles by posting them
//   read_bench run --host H --port P [--groups 100] [--articles 100000] [--seconds 5]
//       [--clients 1,8,64] [--xover 1000] [--pid SERVERPID] [--only WORKLOAD]
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/benchclient.h"
#include "common/catalog.h"
#include "common/msgindex.h"
#include "common/textutil.h"
#include "platform/fs.h"
#include "platform/net.h"
#include "platform/time.h"
#include "service/store/articlerecord.h"

namespace {

using benchclient::Option;

// Fill and Run both derive names from the group index and article number, so the two modes agree
// on what exists: g=3, n=17 gives the group "bench.g3" and the id "a17.g3@bench".
std::string GroupName(int g) { return "bench.g" + std::to_string(g); }
std::string MessageId(int g, int n) { return "a" + std::to_string(n) + ".g" + std::to_string(g) + "@bench"; }

// Creates or truncates the file and returns the stream state after the write, so a failed open or
// a failed write both give false.
bool WriteBytes(const std::string& path, const std::string& data) {
  std::ofstream f(path, std::ios::binary);
  f.write(data.data(), static_cast<std::streamsize>(data.size()));
  return static_cast<bool>(f);
}

// Writes, for each group, a directory of article files and a group.dat of encoded article records.
// It then writes a catalog of group records sorted by name and an index of every message id sorted
// by id, both ignoring case. The first failed write returns 1, leaving whatever was already
// written.
int Fill(const std::string& root, int articles, int groups) {
  const std::string news = root + "/var/lib/brantovik/news";
  const std::string catalogs = root + "/var/lib/brantovik/groups";
  bvk::MakeDirectories(catalogs);
  // Integer division, with groups at least 1 from main: 1050 articles over 100 groups gives 10
  // each, so 1000 are written and the summary line prints 1000.
  int perGroup = articles / groups;
  // Every article record carries this one date and time.
  bvk::DosDateTime now = bvk::ToDosDateTime(bvk::LocalTime(bvk::Now()));
  std::vector<bvk::IndexRecord> index;
  std::vector<bvk::GroupRecord> records;
  for (int g = 0; g < groups; ++g) {
    std::string name = GroupName(g);
    std::string dir = news + "/bench/g" + std::to_string(g);
    bvk::MakeDirectories(dir);
    std::string list;
    for (int n = 1; n <= perGroup; ++n) {
      std::string id = MessageId(g, n);
      // The Xref header repeats the group and the article number that the file name and record
      // use.
      std::string text = "From: Bench <bench@example.com>\r\nNewsgroups: " + name +
                         "\r\nSubject: bench article " + std::to_string(n) +
                         "\r\nDate: Mon, 01 Jun 2020 12:00:00 GMT\r\nMessage-ID: <" + id +
                         ">\r\nPath: bench!not-for-mail\r\nXref: bench " + name + ":" +
                         std::to_string(n) + "\r\n\r\n";
      // Twenty body lines follow the headers, and the last line "-- end" has no CRLF after it.
      for (int l = 0; l < 20; ++l) text += "body line " + std::to_string(l) + " of a benchmark article\r\n";
      text += "-- end";
      std::string file = bvk::ArticleFileName(n);
      if (!WriteBytes(dir + "/" + file, text)) return 1;
      bvk::ArticleRecord r;
      r.number = n;
      r.messageId = id;
      r.fileName = file;
      r.body = 1;
      r.date = now.date;
      r.time = now.time;
      auto enc = bvk::EncodeArticleRecord(r);
      list.append(enc.begin(), enc.end());
      // Each index entry is the message id, its group and its file name, with the third field left
      // empty.
      index.push_back({id, name, "", file});
    }
    if (!WriteBytes(dir + "/group.dat", list)) return 1;
    bvk::GroupRecord rec;
    rec.name = name;
    rec.description = "Benchmark group " + std::to_string(g);
    // The group covers exactly 1..perGroup. With perGroup 0 the group has count 0, low 1 and high
    // 0.
    rec.lastNumber = rec.high = rec.count = perGroup;
    rec.low = 1;
    rec.flags = bvk::groupflags::kNewsgroup | bvk::groupflags::kPosting;
    records.push_back(rec);
  }
  // The catalog is ordered by group name and the index by message id, both with the same
  // case-ignoring comparison.
  auto byName = [](const auto& a, const auto& b) { return bvk::CompareNoCase(a, b) < 0; };
  std::sort(records.begin(), records.end(),
            [&](const auto& a, const auto& b) { return byName(a.name, b.name); });
  std::string cat;
  for (const auto& r : records) {
    auto enc = bvk::EncodeGroupRecord(r);
    cat.append(enc.begin(), enc.end());
  }
  // stable_sort keeps the fill order, by group and then number, among ids that compare equal
  // without case.
  std::stable_sort(index.begin(), index.end(),
                   [&](const auto& a, const auto& b) { return byName(a.messageId, b.messageId); });
  std::string idx;
  idx.reserve(index.size() * bvk::kIndexRecordSize);
  for (const auto& r : index) {
    auto enc = bvk::EncodeIndexRecord(r);
    idx.append(enc.begin(), enc.end());
  }
  // The catalog and index are written last, after every article file and group.dat exists.
  if (!WriteBytes(catalogs + "/bench.cat", cat) || !WriteBytes(news + "/index.dat", idx)) return 1;
  std::printf("filled %d articles in %d groups under %s\n", perGroup * groups, groups, root.c_str());
  return 0;
}

// A blocking client that reads replies and multi-line answers to their terminator.
class Client {
 public:
  // The Connection opens the socket here, and Ok reports whether that worked.
  Client(const std::string& host, int port) : c_(host, port) {}
  bool Ok() const { return c_.Ok(); }
  // Sends the command and reads its whole answer; false on a broken connection or an error.
  bool Run(const std::string& command, bool multiLine) {
    std::string status;
    long lines = 0;
    // Any status not starting with '2' counts as a failure, a 3xx or 4xx reply included, for
    // example "423" for a missing article. An empty status line counts the same way.
    if (!c_.Ask(command + "\r\n", status) || status.empty() || status[0] != '2') return false;
    // Skip consumes the multi-line answer up to its terminator, so the next command reads its own
    // reply. The line count it returns is not used.
    return !multiLine || c_.Skip(lines);
  }

 private:
  benchclient::Connection c_;
};

// Returns the user plus system CPU seconds of the given process from /proc/PID/stat. It returns 0
// when the file cannot be read or has too few fields.
double ProcessCpuSeconds(long pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  // The command name in parentheses may hold spaces, so fields are counted only after the last
  // ')'.
  size_t close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::vector<std::string> fields;
  // Skips ") ". fields[0] is then stat field 3, so fields[11] and fields[12] are fields 14 and 15,
  // utime and stime, in clock ticks.
  size_t pos = close + 2;
  while (pos < text.size()) {
    size_t end = text.find(' ', pos);
    fields.push_back(text.substr(pos, end - pos));
    if (end == std::string::npos) break;
    pos = end + 1;
  }
  if (fields.size() < 13) return 0;
  return (std::atof(fields[11].c_str()) + std::atof(fields[12].c_str())) / sysconf(_SC_CLK_TCK);
}

// Returns the CPU time of the whole bench process, all client threads included.
double OwnCpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

enum class Work { kArticleNumber, kArticleId, kStatNumber, kGroup, kXover };

// Each workload is run once per client count. A round starts one connected thread per client, lets
// connections settle, then counts finished iterations over --seconds. It prints commands per
// second and microseconds of CPU per command.
int Run(int argc, char** argv) {
  std::string host = Option(argc, argv, "--host", "127.0.0.1");
  int port = std::atoi(Option(argc, argv, "--port", "119").c_str());
  int groups = std::atoi(Option(argc, argv, "--groups", "100").c_str());
  // Must be given the same --articles and --groups as fill so that every random number names an
  // existing article.
  int perGroup = std::atoi(Option(argc, argv, "--articles", "100000").c_str()) / groups;
  double seconds = std::atof(Option(argc, argv, "--seconds", "5").c_str());
  long pid = std::atol(Option(argc, argv, "--pid", "0").c_str());
  const int span = std::max(1, std::atoi(Option(argc, argv, "--xover", "1000").c_str()));
  const std::string xoverLabel = "XOVER " + std::to_string(span);
  const std::string only = Option(argc, argv, "--only", "");  // one workload's label, say "GROUP"
  std::vector<int> counts;
  std::string list = Option(argc, argv, "--clients", "1,8,64");
  // "1,8,64" gives {1, 8, 64}. A non-numeric item gives 0, which is a round with no threads.
  for (size_t pos = 0; pos < list.size();) {
    size_t end = list.find(',', pos);
    counts.push_back(std::atoi(list.substr(pos, end - pos).c_str()));
    pos = end == std::string::npos ? list.size() : end + 1;
  }
  std::printf("%-18s %7s %12s %14s %14s %7s\n", "workload", "clients", "commands/s",
              "server cpu us", "client cpu us", "errors");
  // The XOVER label points into xoverLabel, which lives until Run returns.
  const std::pair<Work, const char*> works[] = {{Work::kArticleNumber, "ARTICLE number"},
                                                {Work::kArticleId, "ARTICLE <id>"},
                                                {Work::kStatNumber, "STAT number"},
                                                {Work::kGroup, "GROUP"},
                                                {Work::kXover, xoverLabel.c_str()}};
  for (const auto& [work, label] : works) {
    // --only must equal a label exactly; with the default span that is "XOVER 1000".
    if (!only.empty() && only != label) continue;
    for (int clients : counts) {
      std::atomic<long> done{0}, errors{0};
      std::atomic<bool> go{false}, stop{false};
      std::vector<std::thread> threads;
      for (int t = 0; t < clients; ++t) {
        // work and t are copied into each thread; counters, flags and options are shared by
        // reference.
        threads.emplace_back([&, t, work = work] {
          Client c(host, port);
          // A failed connect counts one error, and the thread ends before the timed window.
          if (!c.Ok()) {
            ++errors;
            return;
          }
          // The seed depends only on the thread index, so each run replays the same command
          // sequence.
          std::mt19937 random(static_cast<unsigned>(t * 7919 + 1));
          // Tracks the group currently selected on this connection; -1 means none yet.
          int current = -1;
          while (!go) std::this_thread::yield();
          while (!stop) {
            int g = static_cast<int>(random() % groups);
            int n = 1 + static_cast<int>(random() % perGroup);
            bool ok = true;
            // The GROUP workload selects a group every iteration. Number-based workloads send
            // GROUP only when the random group differs from the current one, which with 100 groups
            // is nearly every iteration. ARTICLE by id needs no selected group. The extra GROUP is
            // not counted separately.
            if (work == Work::kGroup) {
              ok = c.Run("GROUP " + GroupName(g), false);
            } else if (work != Work::kArticleId && g != current) {
              ok = c.Run("GROUP " + GroupName(g), false);
              current = g;
            }
            if (ok && work == Work::kArticleNumber) ok = c.Run("ARTICLE " + std::to_string(n), true);
            if (ok && work == Work::kStatNumber) ok = c.Run("STAT " + std::to_string(n), false);
            if (ok && work == Work::kArticleId) ok = c.Run("ARTICLE <" + MessageId(g, n) + ">", true);
            if (ok && work == Work::kXover) {
              // Keeps the range inside 1..perGroup. With perGroup 1000 and span 100, low falls in
              // 1..901. With span 1000, low is always 1, giving 1-1000.
              int low = 1 + static_cast<int>(random() % std::max(1, perGroup - span + 1));
              ok = c.Run("XOVER " + std::to_string(low) + "-" + std::to_string(low + span - 1), true);
            }
            // The first failure ends this thread, and the rest run on.
            if (!ok) {
              ++errors;
              return;
            }
            ++done;
          }
        });
      }
      // Lets connections settle before the window starts.
      std::this_thread::sleep_for(std::chrono::milliseconds(200));  // connections settle
      double serverStart = pid ? ProcessCpuSeconds(pid) : 0, clientStart = OwnCpuSeconds();
      auto start = std::chrono::steady_clock::now();
      go = true;
      std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
      // Counts are read at the end of the window, before stop. Iterations finished while the
      // threads wind down are not counted.
      long commands = done.load();
      double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      double serverCpu = pid ? ProcessCpuSeconds(pid) - serverStart : 0;
      double clientCpu = OwnCpuSeconds() - clientStart;
      stop = true;
      for (auto& th : threads) th.join();
      // Microseconds per command: 50,000 commands and 2.5 CPU seconds give 2.5 × 1e6 / 50,000 = 50
      // us. Zero commands print 0.
      double perCommand = commands ? 1e6 / static_cast<double>(commands) : 0;
      char serverText[32] = "-";
      // Without --pid the server column shows "-".
      if (pid) std::snprintf(serverText, sizeof serverText, "%.1f", serverCpu * perCommand);
      std::printf("%-18s %7d %12.0f %14s %14.1f %7ld\n", label, clients, commands / elapsed,
                  serverText,
                  clientCpu * perCommand, errors.load());
      std::fflush(stdout);
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  // fill needs a non-empty --root, and --groups is raised to at least 1. Anything else prints the
  // usage and exits with 1.
  if (mode == "fill" && !Option(argc, argv, "--root", "").empty()) {
    return Fill(Option(argc, argv, "--root", ""), std::atoi(Option(argc, argv, "--articles", "100000").c_str()),
                std::max(1, std::atoi(Option(argc, argv, "--groups", "100").c_str())));
  }
  if (mode == "run") return Run(argc, argv);
  std::fprintf(stderr,
               "usage: read_bench fill --root DIR [--articles N] [--groups N]\n"
               "       read_bench run --host H --port P [--groups N] [--articles N] [--seconds S]"
               " [--clients 1,8,64] [--xover N] [--pid SERVERPID]\n");
  return 1;
}
