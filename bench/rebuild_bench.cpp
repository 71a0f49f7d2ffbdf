// Articles per second of "brebuild -i -c" over databases of 10,000 and 100,000 articles (50
// groups, an old index.dat that holds every id, some with origin feeds). The chunked index
// build should keep the time per article flat as the database grows.
// The files are in the page cache when the rebuild starts (they were just written).
// Usage: rebuild_bench [directory] (default: a fresh directory under /tmp; removed afterwards)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "common/catalog.h"
#include "common/msgindex.h"
#include "common/settings.h"
#include "platform/fs.h"
#include "rebuild/indexchunks.h"
#include "rebuild/rebuildmain.h"
#include "service/store/articlerecord.h"

using namespace bvk;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kGroups = 50;

// Without the flush of WriteFileAtomic: the database is only the bench's input.
void WritePlain(const std::string& path, const std::string& text) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return;
  std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);
}

void WriteDatabase(const std::string& root, long articles) {
  std::filesystem::remove_all(root);
  MakeDirectories(root + "/etc/brantovik");
  WriteFileAtomic(root + "/etc/brantovik/registry.reg",
                  "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Services\\"
                  "BrantovikNntp\\Parameters]\n\"ExpirationTime\"=dword:00000005\n");
  setenv("BRANTOVIK_ROOT", root.c_str(), 1);
  ReadParameters();
  std::string index;
  char id[64];
  for (int g = 0; g < kGroups; ++g) {
    const std::string group = "bench.group" + std::to_string(g);
    GroupRecord record;
    record.name = group;
    record.flags = groupflags::kNewsgroup | groupflags::kPosting;
    CatalogStoreGroup(record, false);
    MakeDirectories(GroupDirectoryPath(group));
  }
  for (long i = 0; i < articles; ++i) {
    const std::string group = "bench.group" + std::to_string(i % kGroups);
    const int32_t number = static_cast<int32_t>(i / kGroups + 1);
    // Ids in an order unlike the walk's, so the chunks really sort.
    std::snprintf(id, sizeof id, "%08lx.%ld@bench.example", (i * 2654435761L) & 0xffffffffL, i);
    const std::string text = "From: bench@example.com\r\nDate: Mon, 01 Jun 2020 12:00:00 GMT\r\n"
                             "Newsgroups: " + group + "\r\nSubject: article " + std::to_string(i) +
                             "\r\nMessage-ID: <" + id + ">\r\nPath: bench!not-for-mail\r\n\r\n" +
                             std::string(400, 'x') + "\r\n";
    WritePlain(JoinPath(GroupDirectoryPath(group), ArticleFileName(number)), text);
    const auto enc = EncodeIndexRecord(
        IndexRecord{id, group, i % 3 == 0 ? "peer.example.com" : "", ArticleFileName(number)});
    index.append(enc.begin(), enc.end());
  }
  SortIndexRecords(index);
  WriteFileAtomic(IndexFilePath("index.dat"), index);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string dir = argc > 1 ? argv[1] : "/tmp/bvk-rebuild-bench";
  std::printf("%10s %12s %14s %14s\n", "articles", "seconds", "articles/s", "us/article");
  for (long n : {10000L, 100000L}) {
    const std::string root = JoinPath(dir, std::to_string(n));
    WriteDatabase(root, n);
    std::string output;
    const auto t0 = Clock::now();
    const int code = RebuildMain({"-i", "-c"}, [&](std::string_view t) { output += t; });
    const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    const auto size = FileSize(IndexFilePath("index.dat")).value_or(0);
    if (code != 0 || size != static_cast<uint64_t>(n) * kIndexRecordSize) {
      std::printf("rebuild of %ld articles failed (exit %d, index %llu bytes):\n%s\n", n, code,
                  static_cast<unsigned long long>(size), output.c_str());
      return 1;
    }
    std::printf("%10ld %12.2f %14.0f %14.1f\n", n, seconds, n / seconds, seconds * 1e6 / n);
    std::filesystem::remove_all(root);
  }
  return 0;
}
