#include "service/store/grouplist.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <vector>

namespace bvk {

namespace {

constexpr int64_t kRec = static_cast<int64_t>(kArticleRecordSize);
// Records read at a time by a walk over a range.
constexpr int64_t kWalkBlock = 256;

}  // namespace

int32_t NumberOfRecordBytes(const uint8_t* record) {
  uint32_t v = uint32_t{record[0]} | uint32_t{record[1]} << 8 | uint32_t{record[2]} << 16 |
               uint32_t{record[3]} << 24;
  return static_cast<int32_t>(v);
}

GroupList::GroupList(std::shared_ptr<const UniqueFd> fd, int64_t count, int32_t low, int32_t high)
    : fd_(std::move(fd)), count_(count), low_(low), high_(high) {}

GroupList GroupList::OfFile(std::shared_ptr<const UniqueFd> fd) {
  struct stat st {};
  if (!fd || ::fstat(fd->fd, &st) != 0) return GroupList(std::move(fd), 0, 0, 0);
  GroupList list(std::move(fd), st.st_size / kRec, 0, 0);
  uint8_t rec[kArticleRecordSize];
  if (list.count_ > 0 && list.ReadRecords(0, 1, rec)) {
    list.low_ = NumberOfRecordBytes(rec);
    if (list.ReadRecords(list.count_ - 1, 1, rec)) {
      list.high_ = NumberOfRecordBytes(rec);
      return list;
    }
  }
  list.count_ = 0;
  list.low_ = 0;
  return list;
}

bool GroupList::ReadRecords(int64_t first, int64_t n, uint8_t* out) const {
  if (!fd_ || first < 0 || n < 0 || first + n > count_) return false;
  size_t want = static_cast<size_t>(n * kRec);
  size_t done = 0;
  while (done < want) {
    ssize_t got = ::pread(fd_->fd, out + done, want - done, static_cast<off_t>(first * kRec) +
                                                                 static_cast<off_t>(done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;  // a list cut short behind this view (a store taken back)
    done += static_cast<size_t>(got);
  }
  return true;
}

bool GroupList::At(int64_t index, ArticleRecord& out) const {
  uint8_t rec[kArticleRecordSize];
  if (!ReadRecords(index, 1, rec)) return false;
  out = DecodeArticleRecord(rec);
  return true;
}

std::optional<GroupList::Found> GroupList::FirstAtLeast(int32_t number) const {
  bool cut = false;
  auto found = Search(number, cut);
  // The list was cut behind this view (a store taken back): searched again as it is now.
  if (cut) found = OfFile(fd_).Search(number, cut);
  return found;
}

std::optional<GroupList::Found> GroupList::Search(int32_t number, bool& cut) const {
  cut = false;
  if (count_ == 0 || number > high_) return std::nullopt;
  uint8_t block[kSearchBlock * kArticleRecordSize];
  auto found = [&](int64_t index, const uint8_t* rec) {
    return std::optional<Found>(Found{index, DecodeArticleRecord(rec)});
  };
  auto read = [&](int64_t first, int64_t n) {
    if (ReadRecords(first, n, block)) return true;
    cut = true;
    return false;
  };
  if (number <= low_) {
    if (!read(0, 1)) return std::nullopt;
    return found(0, block);
  }
  // The answer lies in (lo, hi]: the record at lo is below the number, the one at hi is not.
  int64_t lo = 0, hi = count_ - 1;
  int64_t atLo = low_, atHi = high_;
  bool interpolate = true;
  for (;;) {
    int64_t start, n;
    if (hi - lo <= kSearchBlock) {
      start = lo + 1;
      n = hi - lo;
    } else {
      // Numbers are given one after the other, so the place of a number is mostly where its
      // share of the range puts it; after a guess that missed, the range is halved instead.
      int64_t guess = interpolate ? lo + static_cast<int64_t>(static_cast<double>(number - atLo) *
                                                              static_cast<double>(hi - lo) /
                                                              static_cast<double>(atHi - atLo))
                                  : lo + (hi - lo) / 2;
      n = kSearchBlock;
      start = std::clamp(guess - n / 2, lo + 1, hi - n + 1);
    }
    if (!read(start, n)) return std::nullopt;
    const int32_t first = NumberOfRecordBytes(block);
    const int32_t last = NumberOfRecordBytes(block + (n - 1) * kRec);
    if (first >= number) {
      if (start == lo + 1) return found(start, block);
      hi = start;
      atHi = first;
    } else if (last < number) {
      lo = start + n - 1;
      atLo = last;
      if (lo + 1 == hi) {
        if (!read(hi, 1)) return std::nullopt;
        return found(hi, block);
      }
    } else {
      for (int64_t i = 1; i < n; ++i) {
        if (NumberOfRecordBytes(block + i * kRec) >= number) return found(start + i, block + i * kRec);
      }
      return std::nullopt;  // not reached: the last record of the block is at least the number
    }
    interpolate = !interpolate;
  }
}

std::optional<ArticleRecord> GroupList::Find(int32_t number) const {
  auto at = FirstAtLeast(number);
  if (!at || at->record.number != number) return std::nullopt;
  return std::move(at->record);
}

std::optional<ArticleRecord> GroupList::After(int64_t number) const {
  if (number >= INT32_MAX) return std::nullopt;
  auto at = FirstAtLeast(static_cast<int32_t>(std::max<int64_t>(number + 1, INT32_MIN)));
  if (!at) return std::nullopt;
  return std::move(at->record);
}

std::optional<ArticleRecord> GroupList::Before(int64_t number) const {
  if (count_ == 0 || number <= INT32_MIN) return std::nullopt;
  int64_t end = count_;  // the first index at or above the number
  if (number <= high_) {
    auto at = FirstAtLeast(static_cast<int32_t>(std::min<int64_t>(number, INT32_MAX)));
    if (!at) return std::nullopt;
    end = at->index;
  }
  if (end == 0) return std::nullopt;
  ArticleRecord below;
  if (!At(end - 1, below)) return std::nullopt;
  // The first record of that number, as a lookup by number finds it.
  return Find(below.number);
}

bool GroupList::ForEachFrom(int64_t from, const std::function<bool(const ArticleRecord&)>& use) const {
  std::vector<uint8_t> block;
  for (int64_t at = std::max<int64_t>(from, 0); at < count_;) {
    int64_t n = std::min(kWalkBlock, count_ - at);
    block.resize(static_cast<size_t>(n * kRec));
    if (!ReadRecords(at, n, block.data())) {
      // Cut behind this view: the records still there are walked, one at a time.
      for (; at < count_ && ReadRecords(at, 1, block.data()); ++at) {
        if (!use(DecodeArticleRecord(block.data()))) return true;
      }
      return true;
    }
    for (int64_t i = 0; i < n; ++i) {
      if (!use(DecodeArticleRecord(block.data() + i * kRec))) return true;
    }
    at += n;
  }
  return true;
}

bool GroupList::ForRange(int64_t low, int64_t high,
                         const std::function<bool(const ArticleRecord&)>& use) const {
  if (count_ == 0 || low > high || low > high_ || high < low_) return true;
  auto first = FirstAtLeast(static_cast<int32_t>(std::max<int64_t>(low, INT32_MIN)));
  if (!first) return true;  // none at or above low (as the file is now)
  return ForEachFrom(first->index, [&](const ArticleRecord& r) {
    return r.number <= high && use(r);
  });
}

}  // namespace bvk
