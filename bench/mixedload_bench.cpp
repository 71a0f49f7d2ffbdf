// Readers beside posters in the same groups: how long each kind of reader command and each post
// waited for its answer, as percentiles, and how many articles the posters stored. Run it once
// with --readers 0 for the store rate of the posters alone.
//
//   mixedload_bench --port P [--host H] [--groups perf.g0,perf.g1,perf.g2] [--readers 16]
//                   [--posters 4] [--seconds 30] [--tag mix] [--pids 1,2] [--reader-rate N]
//
// A reader goes round: GROUP of one of the groups, XOVER of its last 100 articles, ARTICLE of
// its last, HEAD of a number between its low and high, NEXT. Without --reader-rate each reader
// sends its next command as soon as it has the answer (closed loop: the readers take what CPU
// they can get); with it each sends N commands a second on a fixed schedule whatever the answers
// took (open loop, like readers with think time), and an answer's time counts from the moment
// its command was due, so a server that falls behind shows in the times. A poster POSTs 2-3 KB
// articles to the groups in turn, closed loop. Output: one line per kind (kind=GROUP count=
// p50_ms= p99_ms= p999_ms= max_ms=), then one line of totals with the store rate, the readers'
// command rate and the server CPU of the given pids.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/benchclient.h"

namespace {

using benchclient::Connection;
using benchclient::Number;
using benchclient::Option;
using Clock = std::chrono::steady_clock;

// Answer times in ms by kind, gathered per thread and merged at the end.
using Times = std::map<std::string, std::vector<float>>;

struct Shared {
  std::atomic<bool> go{false}, stop{false};
  std::atomic<long> posts{0}, bad{0};
  std::mutex mutex;
  Times all;
  std::string firstBad;
  void Merge(const Times& mine) {
    std::lock_guard lock(mutex);
    for (const auto& [kind, times] : mine) all[kind].insert(all[kind].end(), times.begin(), times.end());
  }
  void Bad(const std::string& what) {
    ++bad;
    std::lock_guard lock(mutex);
    if (firstBad.empty()) firstBad = what.substr(0, 120);
  }
};

// When a reader's next command is due: at once (closed loop), or on its fixed schedule.
class Pace {
 public:
  // `rate`: commands a second, 0 for a closed loop; `phase` in [0, 1) spreads the readers' schedules.
  Pace(double rate, double phase) : rate_(rate), phase_(phase) {}
  void Start() {
    if (rate_ > 0) next_ = Clock::now() + std::chrono::duration_cast<Clock::duration>(Period() * phase_);
  }
  // Waits until the next command is due and gives the moment it was due.
  Clock::time_point Due() {
    if (rate_ <= 0) return Clock::now();
    const Clock::time_point due = next_;
    next_ += Period();
    std::this_thread::sleep_until(due);
    return due;
  }

 private:
  Clock::duration Period() const {
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / rate_));
  }
  double rate_, phase_;
  Clock::time_point next_;
};

// Asks when the command is due and records the answer's time from then under `kind`; a
// multi-line answer is read to its end.
bool Timed(Connection& c, Times& times, const std::string& kind, const std::string& command, bool multi,
           std::string& status, const Shared& shared, Pace& pace) {
  const auto asked = pace.Due();
  if (shared.stop) return true;
  if (!c.Ask(command, status)) return false;
  long lines = 0;
  if (multi && status[0] == '2' && !c.Skip(lines)) return false;
  if (!shared.stop) times[kind].push_back(std::chrono::duration<float, std::milli>(Clock::now() - asked).count());
  return true;
}

void Reader(const std::string& host, int port, const std::vector<std::string>& groups, int seed, double rate,
            Shared& shared) {
  Times times;
  Connection c(host, port);
  std::string status;
  if (!c.Ok() || !c.Ask("MODE READER\r\n", status)) return shared.Bad("reader: no connection");
  std::mt19937 random(static_cast<unsigned>(seed));
  Pace pace(rate, static_cast<double>(random() % 1000) / 1000.0);
  while (!shared.go) std::this_thread::yield();
  pace.Start();
  for (size_t k = static_cast<size_t>(seed); !shared.stop; ++k) {
    const std::string& group = groups[k % groups.size()];
    if (!Timed(c, times, "GROUP", "GROUP " + group + "\r\n", false, status, shared, pace)) break;
    if (shared.stop) break;
    long count = 0, low = 0, high = 0;
    if (std::sscanf(status.c_str(), "211 %ld %ld %ld", &count, &low, &high) != 3 || high < 1) {
      shared.Bad("GROUP " + group + " -> " + status);
      continue;
    }
    const std::string last = std::to_string(high);
    const std::string some = std::to_string(low + static_cast<long>(random() % static_cast<unsigned>(high - low + 1)));
    const bool ok = Timed(c, times, "XOVER", "XOVER " + std::to_string(std::max(low, high - 99)) + "-" + last + "\r\n",
                          true, status, shared, pace) &&
                    Timed(c, times, "ARTICLE", "ARTICLE " + last + "\r\n", true, status, shared, pace) &&
                    Timed(c, times, "HEAD", "HEAD " + some + "\r\n", true, status, shared, pace) &&
                    Timed(c, times, "NEXT", "NEXT\r\n", false, status, shared, pace);
    if (!ok) break;
  }
  if (!shared.stop) shared.Bad("reader: connection lost");
  shared.Merge(times);
}

void Poster(const std::string& host, int port, const std::vector<std::string>& groups, const std::string& tag,
            long first, Shared& shared) {
  Times times;
  Connection c(host, port);
  std::string status;
  if (!c.Ok()) return shared.Bad("poster: no connection");
  while (!shared.go) std::this_thread::yield();
  for (long i = first; !shared.stop; ++i) {
    const auto asked = Clock::now();
    if (!c.Ask("POST\r\n", status)) break;
    if (status.rfind("340", 0) != 0) {
      shared.Bad("POST -> " + status);
      break;
    }
    if (!c.Ask(benchclient::ArticleText(i, groups[static_cast<size_t>(i) % groups.size()], tag), status)) break;
    if (status.rfind("240", 0) != 0) {
      shared.Bad("POST article -> " + status);
      continue;
    }
    if (shared.stop) break;
    ++shared.posts;
    times["POST"].push_back(std::chrono::duration<float, std::milli>(Clock::now() - asked).count());
  }
  shared.Merge(times);
}

double Percentile(const std::vector<float>& sorted, double p) {
  if (sorted.empty()) return 0;
  return sorted[std::min(sorted.size() - 1, static_cast<size_t>(p * static_cast<double>(sorted.size())))];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || std::string(argv[1]) == "--help") {
    std::fprintf(stderr, "usage: mixedload_bench --port P [--host H] [--groups A,B] [--readers R] [--posters W]"
                         " [--seconds S] [--tag T] [--pids P1,P2] [--reader-rate N]\n");
    return 2;
  }
  const int n = argc;
  char** a = argv;
  auto option = [&](const char* name, const char* fallback) { return Option(n, a, name, fallback, 1); };
  auto number = [&](const char* name, long fallback) { return Number(n, a, name, fallback, 1); };
  const std::string host = option("--host", "127.0.0.1"), tag = option("--tag", "mix");
  const int port = static_cast<int>(number("--port", 119));
  const std::vector<std::string> groups = benchclient::CommaList(option("--groups", "perf.g0,perf.g1,perf.g2"));
  const int readers = static_cast<int>(number("--readers", 16));
  const int posters = static_cast<int>(number("--posters", 4));
  const double seconds = std::atof(option("--seconds", "30").c_str());
  const std::vector<std::string> pids = benchclient::CommaList(option("--pids", ""));
  const double readerRate = std::atof(option("--reader-rate", "0").c_str());
  if (groups.empty()) return 2;

  Shared shared;
  std::vector<std::thread> threads;
  for (int r = 0; r < readers; ++r) threads.emplace_back([&, r] { Reader(host, port, groups, 7919 * r + 1, readerRate, shared); });
  // Ids of each poster's own range, and of each run's: a run never offers an id stored before.
  const long base = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
                        .count() % 100000 * 10000000L;
  for (int p = 0; p < posters; ++p) {
    threads.emplace_back([&, p] { Poster(host, port, groups, tag, base + p * 1000000L, shared); });
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // connections made
  const double cpuStart = benchclient::ServerCpuSeconds(pids);
  const auto start = Clock::now();
  shared.go = true;
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  shared.stop = true;
  const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  const double cpu = benchclient::ServerCpuSeconds(pids) - cpuStart;
  for (auto& t : threads) t.join();

  long answers = 0, readerAnswers = 0;
  for (auto& [kind, times] : shared.all) {
    std::sort(times.begin(), times.end());
    answers += static_cast<long>(times.size());
    if (kind != "POST") readerAnswers += static_cast<long>(times.size());
    std::printf("kind=%s count=%zu p50_ms=%.2f p99_ms=%.2f p999_ms=%.2f max_ms=%.2f\n", kind.c_str(), times.size(),
                Percentile(times, 0.5), Percentile(times, 0.99), Percentile(times, 0.999),
                times.empty() ? 0.0 : static_cast<double>(times.back()));
  }
  std::printf("readers=%d reader_rate=%s posters=%d seconds=%.2f answers=%ld read_rate=%.1f posts=%ld post_rate=%.1f"
              " cpu=%.2f bad=%ld firstbad=[%s]\n",
              readers, readerRate > 0 ? option("--reader-rate", "0").c_str() : "closed", posters, elapsed, answers,
              static_cast<double>(readerAnswers) / elapsed, shared.posts.load(),
              static_cast<double>(shared.posts) / elapsed, cpu, shared.bad.load(), shared.firstBad.c_str());
  return shared.bad ? 1 : 0;
}
