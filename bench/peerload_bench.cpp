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

#include "bench/benchclient.h"

namespace {

using benchclient::Connection;
using benchclient::Number;
using benchclient::Option;
using benchclient::ServerCpuSeconds;

std::string MessageId(long i, const std::string& tag) { return benchclient::MessageId(i, tag); }

// The wire form of article i, dot-stuffed, with the terminating line.
std::string Article(long i, int groups, const std::string& tag) {
  return benchclient::ArticleText(i, "perf.g" + std::to_string(i % groups), tag);
}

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
  const std::vector<std::string> pids = benchclient::CommaList(Option(argc, argv, "--pids", ""));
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
