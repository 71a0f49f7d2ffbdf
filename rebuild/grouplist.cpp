/*
 * Lists every record of every catalog in GroupPath as one tab-separated line each. Each catalog
 * file is opened without following links and read record by record under a shared path lock,
 * decoded with DecodeGroupRecord, and reported to the progress display after each line.
 */
#include "rebuild/grouplist.h"

#include <fcntl.h>

#include <string>

#include "common/catalog.h"
#include "common/pathlock.h"
#include "common/settings.h"
#include "platform/fs.h"

namespace bvk {

int WriteGroupList(std::FILE* file, RebuildProgress& progress) {
  std::fputs("Name\tTitle\tNumber of articles\tDatabase size\r\n", file);
  progress.Print("\n");
  const std::string dir = Settings()->GroupPath;
  int lines = 0;
  std::vector<uint8_t> bytes(kGroupRecordSize);
  for (const DirEntry& e : ListDirectory(dir, "*.cat")) {
    if (e.isDirectory) continue;
    const std::string path = JoinPath(dir, e.name);
    // The shared lock is held for the whole loop over this file, so the count and all reads happen
    // under one lock.
    PathLock lock(path, PathLock::kShared);
    UniqueFd fd(OpenNoFollow(path, O_RDONLY));
    if (!fd.ok()) continue;
    const int64_t n = catalogfile::Records(fd.fd);
    // The loop stops at the first record that cannot be read, so only the records before it are
    // listed.
    for (int64_t i = 0; i < n && catalogfile::Read(fd.fd, i, bytes.data()); ++i) {
      const GroupRecord r = DecodeGroupRecord(bytes.data());
      // The byte total is cast to long to match %ld whatever its declared width.
      std::fprintf(file, "%s\t%s\t%d\t%ld\r\n", r.name.c_str(), r.description.c_str(), r.count,
                   static_cast<long>(r.bytes));
      ++lines;
      progress.Item("Distribution: " + e.name + "\tCount: " + std::to_string(lines));
    }
  }
  return lines;
}

}  // namespace bvk
