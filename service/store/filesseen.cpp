/*
 * Decides when a directory's state is old enough to trust, and keeps up to eight disjoint number
 * spans seen under one state, merging each new span with any it overlaps or touches.
 */
#include "service/store/filesseen.h"

#include <algorithm>

namespace bvk {

bool DirectoryStateSettled(const FileIdentity& state, int64_t lookBeganNs) {
  // A time of whole seconds gets the two-second step: modified at 100 s with looks begun at 101 s
  // is not settled, since 100 s is not below 99 s.
  const int64_t step =
      state.modifiedNs % 1'000'000'000 == 0 ? kWholeSecondClockStepNs : kDirectoryClockStepNs;
  return state.inode != 0 && state.modifiedNs < lookBeganNs - step;
}

bool FilesSeen::Covers(const FileIdentity& now, int32_t number) const {
  if (count_ == 0 || !(now == state_)) return false;
  for (size_t i = 0; i < count_; ++i) {
    if (spans_[i].low <= number && number <= spans_[i].high) return true;
  }
  return false;
}

void FilesSeen::Note(const FileIdentity& state, int64_t lookBeganNs, int32_t low, int32_t high) {
  if (low > high || !DirectoryStateSettled(state, lookBeganNs)) return;
  if (!(state == state_)) {
    state_ = state;
    count_ = 0;
  }
  // The new span takes in every span it overlaps or touches.
  Span merged{low, high};
  std::array<Span, kSpans> kept{};
  size_t keptCount = 0;
  for (size_t i = 0; i < count_; ++i) {
    const Span& s = spans_[i];
    // The 64-bit sums keep high + 1 from overflowing at INT32_MAX; [5,9] merges with [10,12]
    // because they touch.
    if (int64_t{s.low} <= int64_t{high} + 1 && int64_t{low} <= int64_t{s.high} + 1) {
      merged.low = std::min(merged.low, s.low);
      merged.high = std::max(merged.high, s.high);
    } else {
      kept[keptCount++] = s;
    }
  }
  spans_[0] = merged;
  count_ = 1;
  for (size_t i = 0; i < keptCount && count_ < kSpans; ++i) spans_[count_++] = kept[i];
}

}  // namespace bvk
