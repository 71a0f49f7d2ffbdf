#pragma once
// A group's article list (group.dat) as one reader sees it: the whole records of one open file up
// to its size when it was looked at, in ascending number order. Every writer keeps that order:
// the store appends in number order (its list turns), an append below the last number is put in
// its place by a rewrite, expiry and the rebuild utility write the list anew sorted by number, body
// completion changes one record in place, and a record taken back goes by truncation or a rewrite.
//
// A lookup reads only what it needs, with pread: a number is found by an interpolation search
// (numbers are mostly dense) that halves the range when a guess misses, one block of records per
// step, so it costs O(log n) reads and mostly one. A range is read in blocks from its first record.
// Nothing is locked: an append only extends the file (a torn last record is not yet a record), a
// rewrite replaces the file by a rename and leaves the open one as it was. (A last record taken
// back by a cut may have the next store's record in its place, a later number than the view's
// high: the order holds.)
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "platform/fs.h"
#include "service/store/articlerecord.h"

namespace bvk {

class GroupList {
 public:
  // No list (the group has no group.dat).
  GroupList() = default;
  // `fd` open for reading; the first `count` records are whole, `low` and `high` their numbers
  // at the ends.
  GroupList(std::shared_ptr<const UniqueFd> fd, int64_t count, int32_t low, int32_t high);
  // Looks at the open file: its whole records now, and the numbers at their ends. An empty list
  // when the file cannot be read.
  static GroupList OfFile(std::shared_ptr<const UniqueFd> fd);

  bool Exists() const { return fd_ != nullptr; }
  const std::shared_ptr<const UniqueFd>& File() const { return fd_; }
  int64_t Count() const { return count_; }
  // Both 0 without records.
  int32_t Low() const { return low_; }
  int32_t High() const { return high_; }

  // The record at `index` (< Count()); false when it cannot be read.
  bool At(int64_t index, ArticleRecord& out) const;
  // The first record whose number is at least `number`, with its index; nullopt when none is
  // (or a read failed).
  struct Found {
    int64_t index = 0;
    ArticleRecord record;
  };
  std::optional<Found> FirstAtLeast(int32_t number) const;
  // The first record of the number.
  std::optional<ArticleRecord> Find(int32_t number) const;
  // The nearest record above `number` / the first record of the nearest number below it.
  std::optional<ArticleRecord> After(int64_t number) const;
  std::optional<ArticleRecord> Before(int64_t number) const;
  // Calls `use` for the records from index `from` on, in file (number) order, until it returns
  // false or the list ends (a list cut behind the view ends where it is cut).
  bool ForEachFrom(int64_t from, const std::function<bool(const ArticleRecord&)>& use) const;
  // The records whose numbers lie in [low, high], ascending.
  bool ForRange(int64_t low, int64_t high, const std::function<bool(const ArticleRecord&)>& use) const;

  // Records read in one step of a search: one page.
  static constexpr int64_t kSearchBlock = 4096 / kArticleRecordSize;

 private:
  // `cut`: a read found the file shorter than this view.
  std::optional<Found> Search(int32_t number, bool& cut) const;
  // Reads records [first, first + n) into `out` (n * record size bytes); false on a short read.
  bool ReadRecords(int64_t first, int64_t n, uint8_t* out) const;

  std::shared_ptr<const UniqueFd> fd_;
  int64_t count_ = 0;
  int32_t low_ = 0;
  int32_t high_ = 0;
};

// The number of an article record as it lies in the file.
int32_t NumberOfRecordBytes(const uint8_t* record);

}  // namespace bvk
