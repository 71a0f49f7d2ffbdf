// Insert and find times of one message-id in index files of 10^4, 10^5 and 10^6 records.
// Usage: index_bench [directory] (default: a fresh directory under /tmp)
#include <chrono>
#include <cstdio>
#include <random>
#include <string>

#include "common/msgindex.h"
#include "common/settings.h"
#include "platform/fs.h"

using namespace bvk;
using Clock = std::chrono::steady_clock;

int main(int argc, char** argv) {
  std::string dir = argc > 1 ? argv[1] : "/tmp/bvk-index-bench";
  MakeDirectories(dir);
  ServiceSettings s = *Settings();
  s.NewsPath = dir;
  ReplaceSettings(s);
  std::printf("%10s %14s %14s %14s\n", "records", "insert us/op", "find us/op", "finds");
  for (long n : {10000L, 100000L, 1000000L}) {
    // A sorted file written in one pass.
    std::string bytes;
    // Reserves the full file size up front: n records of kIndexRecordSize bytes each.
    bytes.reserve(n * kIndexRecordSize);
    char id[32];
    for (long i = 0; i < n; ++i) {
      // Ids are even numbers, zero-padded to 12 digits, so the records are written already sorted
      // by id.
      std::snprintf(id, sizeof id, "%012ld@bench", i * 2);
      auto enc = EncodeIndexRecord(IndexRecord{id, "comp.bench", "", "00000001.in"});
      bytes.append(reinterpret_cast<const char*>(enc.data()), enc.size());
    }
    // The side files of index.dat are dropped before the file is replaced for each size.
    IndexDropSideFiles("index.dat");
    WriteFileAtomic(JoinPath(dir, "index.dat"), bytes);
    // Seeding with n makes each size's picks the same on every run.
    std::mt19937_64 rng(n);
    const int kInserts = 3000, kFinds = 3000;
    auto t0 = Clock::now();
    for (int i = 0; i < kInserts; ++i) {
      // The "| 1" makes every inserted id odd, and the written file holds none of those. A
      // repeated pick can insert the same id twice.
      std::snprintf(id, sizeof id, "%012ld@bench", long(rng() % (2 * n)) | 1);
      IndexRecord r{id, "comp.bench", "", "00000002.in"};
      IndexInsert("index.dat", r, -1);
    }
    auto t1 = Clock::now();
    IndexRecord out;
    int found = 0;
    for (int i = 0; i < kFinds; ++i) {
      // Only even ids below 2n are looked up, all of them written above, so "all found" is
      // expected. The odd inserts do not change this.
      std::snprintf(id, sizeof id, "%012ld@bench", long(rng() % n) * 2);
      found += IndexFind(id, "index.dat", out, -1) >= 0;
    }
    auto t2 = Clock::now();
    double insertUs = std::chrono::duration<double, std::micro>(t1 - t0).count() / kInserts;
    double findUs = std::chrono::duration<double, std::micro>(t2 - t1).count() / kFinds;
    std::printf("%10ld %14.1f %14.1f %14s\n", n, insertUs, findUs, found == kFinds ? "all found" : "MISSED");
  }
  return 0;
}
