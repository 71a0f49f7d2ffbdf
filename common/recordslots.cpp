#include "common/recordslots.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "platform/fs.h"

namespace bvk::recordslots {
namespace {

constexpr int64_t kBlockRecords = 1024;

int64_t Bytes(size_t recordSize, int64_t records) {
  return records * static_cast<int64_t>(recordSize);
}

// Shortens the file; a cut that fails leaves a partial tail, which is no record.
void CutTo(int fd, int64_t size) {
  if (::ftruncate(fd, size) != 0) return;
}

}  // namespace

int64_t Count(int fd, size_t recordSize) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return 0;
  return st.st_size / static_cast<int64_t>(recordSize);
}

bool Append(int fd, size_t recordSize, int64_t n, const uint8_t* record) {
  // A partial tail after the n records (shorter than a record) lies within the new one.
  if (WriteAllAt(fd, record, recordSize, Bytes(recordSize, n))) return true;
  CutTo(fd, Bytes(recordSize, n));
  return false;
}

bool InsertAt(int fd, size_t recordSize, int64_t n, int64_t slot, const uint8_t* record) {
  if (slot >= n) return Append(fd, recordSize, n, record);
  std::vector<uint8_t> buf(static_cast<size_t>(kBlockRecords) * recordSize);
  // Reserve the new last slot with a copy of the last record: the move below then only
  // overwrites space the file already has.
  if (::pread(fd, buf.data(), recordSize, Bytes(recordSize, n - 1)) !=
          static_cast<ssize_t>(recordSize) ||
      !Append(fd, recordSize, n, buf.data())) {
    return false;
  }
  for (int64_t end = n - 1; end > slot;) {
    int64_t begin = std::max(slot, end - kBlockRecords);
    size_t bytes = static_cast<size_t>(Bytes(recordSize, end - begin));
    if (::pread(fd, buf.data(), bytes, Bytes(recordSize, begin)) != static_cast<ssize_t>(bytes)) {
      return false;
    }
    if (!WriteAllAt(fd, buf.data(), bytes, Bytes(recordSize, begin + 1))) return false;
    end = begin;
  }
  return WriteAllAt(fd, record, recordSize, Bytes(recordSize, slot));
}

bool RemoveRange(int fd, size_t recordSize, int64_t n, int64_t first, int64_t end) {
  if (first < 0 || end > n || first >= end) return false;
  std::vector<uint8_t> buf(static_cast<size_t>(kBlockRecords) * recordSize);
  int64_t to = first;
  for (int64_t from = end; from < n;) {
    int64_t count = std::min(kBlockRecords, n - from);
    size_t bytes = static_cast<size_t>(Bytes(recordSize, count));
    if (::pread(fd, buf.data(), bytes, Bytes(recordSize, from)) != static_cast<ssize_t>(bytes)) {
      return false;
    }
    if (!WriteAllAt(fd, buf.data(), bytes, Bytes(recordSize, to))) return false;
    from += count;
    to += count;
  }
  return ::ftruncate(fd, Bytes(recordSize, to)) == 0;
}

bool FinishCutRemoval(int fd, size_t recordSize, int64_t from) {
  const int64_t n = Count(fd, recordSize);
  from = std::max<int64_t>(0, from);
  if (from + 1 >= n) return true;
  std::vector<uint8_t> buf(static_cast<size_t>(kBlockRecords + 1) * recordSize);
  // Blocks overlap by one record, so a pair across their border is seen.
  for (int64_t at = from; at + 1 < n; at += kBlockRecords) {
    const int64_t count = std::min(kBlockRecords + 1, n - at);
    const size_t bytes = static_cast<size_t>(Bytes(recordSize, count));
    if (::pread(fd, buf.data(), bytes, Bytes(recordSize, at)) != static_cast<ssize_t>(bytes)) {
      return false;
    }
    for (int64_t i = 0; i + 1 < count; ++i) {
      const uint8_t* a = buf.data() + static_cast<size_t>(i) * recordSize;
      if (std::equal(a, a + recordSize, a + recordSize)) {
        return RemoveRange(fd, recordSize, n, at + i + 1, at + i + 2);
      }
    }
  }
  return true;
}

}  // namespace bvk::recordslots
