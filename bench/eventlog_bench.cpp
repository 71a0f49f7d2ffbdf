// Commands logged per second by many threads at once, each a command held back and its reply
// (two entries, one append), as the workers log at LogLevel 4, and the CPU each costs.
// Usage: eventlog_bench [threads] [seconds] [directory]
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "common/eventlog.h"
#include "common/settings.h"
#include "platform/fs.h"

using namespace bvk;

namespace {
double CpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}
}  // namespace

int main(int argc, char** argv) {
  const int threads = argc > 1 ? std::atoi(argv[1]) : 32;
  const double seconds = argc > 2 ? std::atof(argv[2]) : 3.0;
  const std::string dir = argc > 3 ? argv[3] : "/tmp/bvk-eventlog-bench";
  MakeDirectories(dir);
  ServiceSettings s = *Settings();
  s.LogPath = dir;
  s.LogLevel = kLogDebug;
  ReplaceSettings(s);
  std::atomic<bool> stop{false};
  std::atomic<long> commands{0};
  std::vector<std::thread> pool;
  const double cpu0 = CpuSeconds();
  const auto t0 = std::chrono::steady_clock::now();
  for (int t = 0; t < threads; ++t) {
    pool.emplace_back([&, t] {
      long n = 0;
      while (!stop.load(std::memory_order_relaxed)) {
        HoldLog(kLogDebug, 100 + t, "127.0.0.1", "-->", "STAT 17");
        WriteLog(kLogDebug, 100 + t, "127.0.0.1", "<--", "223 17 <a.17@bench> status");
        ++n;
      }
      commands.fetch_add(n);
    });
  }
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  stop = true;
  for (auto& th : pool) th.join();
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const double cpu = CpuSeconds() - cpu0;
  std::printf("threads=%d commands=%ld rate=%.0f cpu_us=%.2f\n", threads, commands.load(),
              commands.load() / wall, cpu * 1e6 / std::max(1L, commands.load()));
  for (const auto& e : ListDirectory(dir)) std::remove(JoinPath(dir, e.name).c_str());
  return 0;
}
