/*
 * Checks two things. DirectoryStateSettled decides whether a directory's identity, taken as an
 * inode, a size and a nanosecond modification time, is old enough to be relied on. FilesSeen keeps
 * ranges of article numbers noted under such an identity. Covers answers yes only while the
 * directory's current identity equals the one the ranges were noted under. A note made under an
 * unsettled identity is dropped, and a note under a new settled identity replaces the old ranges.
 */
#include "service/store/filesseen.h"

#include <gtest/gtest.h>

#include <vector>

namespace bvk {
namespace {

// Nanoseconds; 10^12 ns is 1000 seconds, so times a few clock steps before it stay positive.
constexpr int64_t kBegan = 1'000'000'000'000;  // when the looks at the files began
constexpr int64_t kStep = kDirectoryClockStepNs;

// The first field is fixed at 1; the defaults make every call with only a time describe the same
// directory.
FileIdentity State(int64_t modifiedNs, ino_t inode = 7, off_t size = 4096) {
  return FileIdentity{1, inode, size, modifiedNs};
}

// The time must lie more than one kClockStepNs before kBegan. A time falling exactly on a whole
// second is taken as coming from a coarser clock and must clear kWholeSecondClockStepNs instead:
// three seconds back is settled, one second back is not. A time one nanosecond off a whole second
// goes back to the finer step. An inode of 0 is never settled.
TEST(FilesSeenTest, ADirectoryTimeIsTrustedOnlyWhenOlderThanTheLooksByAClockStep) {
  const struct {
    FileIdentity state;
    bool settled;
  } kCases[] = {
      {State(kBegan - kStep - 1), true},
      {State(kBegan - 3600 * int64_t{1'000'000'000}), true},
      {State(kBegan - kStep), false},  // a removal in the clock's step could leave this time
      {State(kBegan - 1), false},
      {State(kBegan), false},
      {State(kBegan + kStep * 100), false},  // a clock set back, or a time set by hand
      {State(kBegan - kStep - 1, 0), false},  // no directory looked at
      // whole seconds: perhaps a file system that keeps no finer times
      {State(kBegan - 1'000'000'000), false},
      {State(kBegan - kWholeSecondClockStepNs), false},
      {State(kBegan - 3 * int64_t{1'000'000'000}), true},
      {State(kBegan - 1'000'000'000 + 1), true},
  };
  for (const auto& c : kCases) {
    // On failure this prints the time's offset from kBegan, which identifies the case.
    EXPECT_EQ(DirectoryStateSettled(c.state, kBegan), c.settled) << c.state.modifiedNs - kBegan;
  }
}

TEST(FilesSeenTest, NumbersSeenAreCoveredWhileTheDirectoryStaysAsItWas) {
  const FileIdentity settled = State(kBegan - kStep - 1);
  struct Note {
    FileIdentity state;
    int32_t low, high;
  };
  const struct {
    const char* what;
    std::vector<Note> notes;
    FileIdentity now;
    std::vector<int32_t> covered, notCovered;
  } kCases[] = {
      {"nothing seen", {}, settled, {}, {0, 1}},
      {"one range", {{settled, 10, 20}}, settled, {10, 15, 20}, {9, 21}},
      {"a file removed: a new time", {{settled, 10, 20}}, State(kBegan - kStep), {}, {10, 15}},
      {"the directory replaced", {{settled, 10, 20}}, State(kBegan - kStep - 1, 8), {}, {15}},
      {"its size changed", {{settled, 10, 20}}, State(kBegan - kStep - 1, 7, 8192), {}, {15}},
      {"a recent time is not noted", {{State(kBegan - kStep), 10, 20}}, State(kBegan - kStep), {}, {15}},
      {"a time after the looks began is not noted", {{State(kBegan + 5), 10, 20}}, State(kBegan + 5), {}, {15}},
      {"an unsettled note keeps what was seen", {{settled, 10, 20}, {State(kBegan), 30, 40}}, settled, {15}, {35}},
      {"a new state forgets the old", {{settled, 10, 20}, {State(kBegan - kStep - 2), 30, 40}},
       State(kBegan - kStep - 2), {30, 40}, {15}},
      {"ranges that touch are joined", {{settled, 10, 20}, {settled, 21, 30}, {settled, 5, 9}}, settled,
       {5, 20, 21, 30}, {4, 31}},
      {"ranges apart are kept apart", {{settled, 10, 20}, {settled, 30, 40}}, settled, {10, 20, 30, 40},
       {25, 29, 41}},
      {"a range over others takes them in", {{settled, 10, 20}, {settled, 30, 40}, {settled, 15, 35}}, settled,
       {10, 25, 40}, {9, 41}},
      {"the oldest of too many ranges goes",
       {{settled, 0, 0}, {settled, 10, 10}, {settled, 20, 20}, {settled, 30, 30}, {settled, 40, 40},
        {settled, 50, 50}, {settled, 60, 60}, {settled, 70, 70}, {settled, 80, 80}},
       settled, {10, 40, 80}, {0, 5}},
      {"the ends of the numbers", {{settled, INT32_MIN, INT32_MIN + 1}, {settled, INT32_MAX - 1, INT32_MAX}},
       settled, {INT32_MIN, INT32_MAX}, {0}},
      {"an empty range", {{settled, 20, 10}}, settled, {}, {10, 15, 20}},
  };
  for (const auto& c : kCases) {
    FilesSeen seen;
    // Notes are applied in order, so later cases test merging, replacement and the drop of the
    // earliest range when more than eight are noted.
    for (const Note& n : c.notes) seen.Note(n.state, kBegan, n.low, n.high);
    for (int32_t number : c.covered) EXPECT_TRUE(seen.Covers(c.now, number)) << c.what << " " << number;
    for (int32_t number : c.notCovered) EXPECT_FALSE(seen.Covers(c.now, number)) << c.what << " " << number;
  }
}

}  // namespace
}  // namespace bvk
