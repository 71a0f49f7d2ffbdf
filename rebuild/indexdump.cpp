/*
 * Checks the order of index.dat by comparing each record with the one before it. Pending side-list
 * records are folded in first. The file is then read under a shared index lock, one record at a
 * time with pread, and every out-of-order or repeated neighbour is printed.
 */
#include "rebuild/indexdump.h"

#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "common/msgindex.h"
#include "common/pathlock.h"
#include "common/textutil.h"
#include "platform/fs.h"

namespace bvk {

namespace {

std::string Fields(const IndexRecord& r) {
  return r.messageId + ", " + r.group + ", " + r.feed + ", " + r.fileName;
}

}  // namespace

int DumpIndexOrder(const RebuildPrint& print) {
  IndexFlushPending("index.dat");
  const std::string path = IndexFilePath("index.dat");
  IndexFileLock lock(path, PathLock::kShared);
  UniqueFd fd(OpenNoFollow(path, O_RDONLY));
  int count = 0;
  IndexRecord previous;
  uint8_t bytes[kIndexRecordSize];
  // The loop ends at the first short read, so a trailing partial record is not counted. When
  // index.dat cannot be opened, the count is 0.
  for (off_t at = 0; fd.ok() && ::pread(fd.fd, bytes, sizeof bytes, at) ==
                                    static_cast<ssize_t>(sizeof bytes);
       at += static_cast<off_t>(sizeof bytes)) {
    const IndexRecord current = DecodeIndexRecord(bytes);
    // Only a repeat of both id and group counts, with case ignored; the same id in two groups is
    // not reported.
    if (EqualsNoCase(current.messageId, previous.messageId) &&
        EqualsNoCase(current.group, previous.group)) {
      print("Gleich: " + Fields(current) + "\n        " + Fields(previous) + "\n");
    }
    // Case is ignored here too, matching the order the rebuild sorts by.
    if (CompareNoCase(current.messageId, previous.messageId) < 0) {
      print("Kleiner: " + Fields(current) + "\n");
    }
    previous = current;
    ++count;
  }
  print("\nEnde: " + std::to_string(count) + "\n");
  return count;
}

}  // namespace bvk
