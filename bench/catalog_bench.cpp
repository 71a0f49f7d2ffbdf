// Time to find one group in a catalog of 30,000 groups, and to insert a new one.
// Usage: catalog_bench [directory]
#include <chrono>
#include <cstdio>
#include <random>
#include <string>

#include "common/catalog.h"
#include "common/settings.h"
#include "platform/fs.h"
#include "service/store/articledb.h"

using namespace bvk;
using Clock = std::chrono::steady_clock;

int main(int argc, char** argv) {
  std::string dir = argc > 1 ? argv[1] : "/tmp/bvk-catalog-bench";
  MakeDirectories(dir);
  // Both paths point at the bench directory, so the catalog file written below is the one the find
  // and insert calls work on.
  ServiceSettings s = *Settings();
  s.GroupPath = dir;
  s.NewsPath = dir;
  ReplaceSettings(s);
  const int n = 30000;
  std::string bytes;
  char name[64];
  for (int i = 0; i < n; ++i) {
    // Only even numbers are written (comp.g000000 to comp.g059998), in rising order, which keeps
    // the zero-padded names sorted.
    std::snprintf(name, sizeof name, "comp.g%06d", i * 2);
    GroupRecord g;
    g.name = name;
    g.flags = groupflags::kNewsgroup;
    auto enc = EncodeGroupRecord(g);
    bytes.append(reinterpret_cast<const char*>(enc.data()), enc.size());
  }
  WriteFileAtomic(JoinPath(dir, "comp.cat"), bytes);
  std::mt19937 rng(1);
  const int kFinds = 20000, kInserts = 200;
  int found = 0;
  auto t0 = Clock::now();
  for (int i = 0; i < kFinds; ++i) {
    // Picks only even numbers, all of them written above, so a run that works prints "all found".
    std::snprintf(name, sizeof name, "comp.g%06d", int(rng() % n) * 2);
    GroupRecord g;
    found += FindGroup(name, g, false);
  }
  auto t1 = Clock::now();
  for (int i = 0; i < kInserts; ++i) {
    // Picks odd numbers, which the written file never holds. Two inserts can still draw the same
    // name.
    std::snprintf(name, sizeof name, "comp.g%06d", int(rng() % n) * 2 + 1);
    GroupRecord g;
    g.name = name;
    UpdateCatalogGroup(name, g, false);
  }
  auto t2 = Clock::now();
  std::printf("catalog of %d groups: find %.1f us/op (%s), insert %.1f us/op\n", n,
              std::chrono::duration<double, std::micro>(t1 - t0).count() / kFinds,
              found == kFinds ? "all found" : "MISSED",
              std::chrono::duration<double, std::micro>(t2 - t1).count() / kInserts);
  return 0;
}
