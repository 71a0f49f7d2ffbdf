#pragma once
// What readers learned of a group's article files by looking at each one (XOVER and XHDR leave out
// an article whose file was removed by hand): the numbers whose files were all there while the
// group's directory was in one state. A file removed or added changes the directory's time, so
// while a look at the directory finds the state noted, the files of those numbers need no look of
// their own.
//
// A state is noted only when the directory's time is older than the start of the looks at the
// files by more than a step of the file system's clock (kDirectoryClockStepNs): a change gets the
// time of a coarse clock, so a removal just after the looks could leave a time that recent as it
// was. Pure: the caller reads the directory's state before the looks and the wall clock between
// the two, and keeps a FilesSeen per group (service/store/groupcache.h).
#include <array>
#include <cstddef>
#include <cstdint>

#include "platform/fs.h"

namespace bvk {

// More than the coarse clock's tick (a few ms) that file times come from; a time of whole seconds
// may come from a file system that keeps no more (two seconds, at the coarsest).
constexpr int64_t kDirectoryClockStepNs = 20'000'000;
constexpr int64_t kWholeSecondClockStepNs = 2'000'000'000;

// Whether looks at the files that began at `lookBeganNs` (CLOCK_REALTIME), the directory found in
// `state` just before, may be trusted for as long as it stays in that state.
bool DirectoryStateSettled(const FileIdentity& state, int64_t lookBeganNs);

class FilesSeen {
 public:
  // Whether the file of `number` was seen while the directory was in `now`.
  bool Covers(const FileIdentity& now, int32_t number) const;
  // The files of the listed numbers in [low, high] were all there at looks that began at
  // `lookBeganNs`, the directory found in `state` just before. Ignored unless the state is
  // settled; a new state forgets what was seen in the old one.
  void Note(const FileIdentity& state, int64_t lookBeganNs, int32_t low, int32_t high);

 private:
  struct Span {
    int32_t low = 0, high = -1;
  };
  static constexpr size_t kSpans = 8;  // ranges read apart are kept apart, the oldest dropped
  FileIdentity state_;
  std::array<Span, kSpans> spans_{};  // disjoint, most recently noted first
  size_t count_ = 0;
};

}  // namespace bvk
