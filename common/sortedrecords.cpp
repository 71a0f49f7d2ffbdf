/*
 * Searches and edits a file of fixed-size records kept sorted by a case-insensitive key that key_
 * takes from each record. Searches bisect with single-record reads until the range is small, then
 * read the rest into one scratch window and scan it. Insertion finds a slot through SortedSlot,
 * and recordslots does the shifting, as it does for Append and RemoveRange.
 */
#include "common/sortedrecords.h"

#include <unistd.h>

#include "common/recordslots.h"
#include "common/textutil.h"
#include "platform/fs.h"

namespace bvk {

SortedRecords::SortedRecords(int fd, size_t recordSize, RecordKeyFn key)
    : fd_(fd), size_(recordSize), key_(key) {}

// Allocated on first use and shared by every method, so each read overwrites what the previous one
// left there.
uint8_t* SortedRecords::Scratch() const {
  if (scratch_.empty()) scratch_.resize(size_ * kWindow);
  return scratch_.data();
}

bool SortedRecords::ReadWindow(int64_t first, int64_t count) const {
  if (count <= 0) return true;
  const size_t bytes = static_cast<size_t>(count) * size_;
  return ::pread(fd_, Scratch(), bytes, first * static_cast<int64_t>(size_)) ==
         static_cast<ssize_t>(bytes);
}

int64_t SortedRecords::Count() const { return recordslots::Count(fd_, size_); }

bool SortedRecords::Read(int64_t index, uint8_t* record) const {
  return index >= 0 &&
         ::pread(fd_, record, size_, index * static_cast<int64_t>(size_)) ==
             static_cast<ssize_t>(size_);
}

bool SortedRecords::Write(int64_t index, const uint8_t* record) const {
  return index >= 0 && WriteAllAt(fd_, record, size_, index * static_cast<int64_t>(size_));
}

int64_t SortedRecords::FindFirst(std::string_view key, int64_t* loOut, int64_t* hiOut,
                                 int64_t* lowerOut) const {
  if (lowerOut) *lowerOut = -1;
  uint8_t* rec = Scratch();
  // lo and hi are inclusive; an empty file gives hi = -1, reads an empty window and reports
  // lowerOut 0.
  int64_t lo = 0, hi = Count() - 1;
  while (hi - lo >= 15) {
    int64_t mid = (lo + hi) / 2;
    if (!Read(mid, rec)) return -1;
    int c = CompareNoCase(key, key_(rec));
    if (c == 0) {
      while (mid > 0 && Read(mid - 1, rec) && EqualsNoCase(key_(rec), key)) --mid;
      if (lowerOut) *lowerOut = mid;
      return mid;
    }
    if (c < 0) {
      hi = mid;
    } else {
      lo = mid;
    }
  }
  // Set only when the search reaches the window; a hit or a failed read above leaves them
  // untouched.
  if (loOut) *loOut = lo;
  if (hiOut) *hiOut = hi;
  // The window holds the lower bound: lo moved only past smaller keys, hi only to greater ones.
  if (!ReadWindow(lo, hi - lo + 1)) return -1;
  for (int64_t i = lo; i <= hi; ++i) {
    const int c = CompareNoCase(key_(rec + (i - lo) * size_), key);
    if (c < 0) continue;
    if (lowerOut) *lowerOut = i;
    return c == 0 ? i : -1;
  }
  if (lowerOut) *lowerOut = hi + 1;
  return -1;
}

int64_t SortedRecords::LowerBound(int64_t n, std::string_view key) const {
  uint8_t* rec = Scratch();
  int64_t lo = 0, hi = n;
  // Half-open range over the first n records; a failed read returns the position reached rather
  // than an error.
  while (hi - lo > kWindow) {
    int64_t mid = (lo + hi) / 2;
    if (!Read(mid, rec)) return mid;
    if (CompareNoCase(key_(rec), key) < 0) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  if (!ReadWindow(lo, hi - lo)) return lo;
  for (int64_t i = lo; i < hi; ++i) {
    if (CompareNoCase(key_(rec + (i - lo) * size_), key) >= 0) return i;
  }
  return hi;
}

int64_t SortedRecords::RunEnd(int64_t n, int64_t first, std::string_view key) const {
  uint8_t* rec = Scratch();
  // first is taken as a match; the run ends at the first different key or failed read.
  int64_t end = first + 1;
  while (end < n && Read(end, rec) && EqualsNoCase(key_(rec), key)) ++end;
  return end;
}

bool SortedRecords::FitsAt(int64_t n, int64_t p, std::string_view key) const {
  // Slot 0 never fits through a hint, so a hint of 0 always falls through to the fuller search.
  if (p < 1 || p > n) return false;
  uint8_t* rec = Scratch();
  if (!Read(p - 1, rec) || CompareNoCase(key_(rec), key) > 0) return false;
  if (p == n) return true;
  return Read(p, rec) && CompareNoCase(key_(rec), key) >= 0;
}

int64_t SortedRecords::SortedSlot(int64_t n, std::string_view key, int64_t hintSlot) const {
  if (n <= 0) return 0;
  if (hintSlot >= 0 && FitsAt(n, hintSlot, key)) return hintSlot;
  uint8_t* rec = Scratch();
  // A key not below the last one is appended after it, ties included, at the cost of one read;
  // LowerBound instead places a key before its equals.
  if (Read(n - 1, rec) && CompareNoCase(key_(rec), key) <= 0) return n;
  return LowerBound(n, key);
}

bool SortedRecords::Append(int64_t n, const uint8_t* record) const {
  return recordslots::Append(fd_, size_, n, record);
}

bool SortedRecords::InsertAt(int64_t n, int64_t slot, const uint8_t* record) const {
  return recordslots::InsertAt(fd_, size_, n, slot, record);
}

int64_t SortedRecords::InsertSorted(const uint8_t* record, int64_t hintSlot) const {
  const int64_t n = Count();
  // The key is a view into the caller's record, which the search below does not touch.
  const int64_t slot = SortedSlot(n, key_(record), hintSlot);
  return InsertAt(n, slot, record) ? slot : -1;
}

bool SortedRecords::RemoveRange(int64_t n, int64_t first, int64_t end) const {
  return recordslots::RemoveRange(fd_, size_, n, first, end);
}

}  // namespace bvk
