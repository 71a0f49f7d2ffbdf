#pragma once
// An open file of fixed-size records kept sorted by a text key in the one name order
// (CompareNoCase); records of equal keys lie together. The group catalogs (key: the name) and
// the message-id index files (key: the id) are such files. The caller holds the file's lock.
//
// Offsets are record numbers; a trailing partial record is not a record. Inserts and removals go
// through recordslots, so a failed write never leaves the file torn or shifted.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace bvk {

// The key of an encoded record; a view into the record's bytes.
using RecordKeyFn = std::string_view (*)(const uint8_t* record);

class SortedRecords {
 public:
  SortedRecords(int fd, size_t recordSize, RecordKeyFn key);

  int64_t Count() const;
  bool Read(int64_t index, uint8_t* record) const;
  bool Write(int64_t index, const uint8_t* record) const;
  std::string_view KeyOf(const uint8_t* record) const { return key_(record); }

  // First record of the key: halves the window while it holds more than 15 records, then scans
  // it (read in one piece); -1 when absent or at a failed read. `lo` and `hi` receive the window
  // that was scanned; `lowerBound` the first record whose key does not compare below the key
  // (as LowerBound gives it; -1 after a failed read).
  int64_t FindFirst(std::string_view key, int64_t* lo = nullptr, int64_t* hi = nullptr,
                    int64_t* lowerBound = nullptr) const;
  // First of the n records whose key does not compare below `key`; n when none.
  int64_t LowerBound(int64_t n, std::string_view key) const;
  // One past the run of records of the key that begins at `first`.
  int64_t RunEnd(int64_t n, int64_t first, std::string_view key) const;
  // Where a record of the key goes among n: the hint slot while it keeps the order, the end when
  // the last key compares less than or equal to it, otherwise the lower bound.
  int64_t SortedSlot(int64_t n, std::string_view key, int64_t hintSlot = -1) const;

  bool Append(int64_t n, const uint8_t* record) const;
  // Moves records [slot, n) up by one and writes the record at slot.
  bool InsertAt(int64_t n, int64_t slot, const uint8_t* record) const;
  // Inserts at the sorted slot: that slot, or -1 with the file as it was.
  int64_t InsertSorted(const uint8_t* record, int64_t hintSlot = -1) const;
  // Removes records [first, end) of n.
  bool RemoveRange(int64_t n, int64_t first, int64_t end) const;

 private:
  // The slot p keeps the order when the key before it is <= key and the one at it is >= key.
  bool FitsAt(int64_t n, int64_t p, std::string_view key) const;
  // Room for kWindow records for the searches; plain reads and writes need none.
  uint8_t* Scratch() const;
  // Reads records [first, first + count) into the scratch room; false unless all were read.
  bool ReadWindow(int64_t first, int64_t count) const;
  static constexpr int64_t kWindow = 16;

  int fd_;
  size_t size_;
  RecordKeyFn key_;
  mutable std::vector<uint8_t> scratch_;
};

}  // namespace bvk
