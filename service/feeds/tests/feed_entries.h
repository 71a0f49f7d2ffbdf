#pragma once
// Feed records for tests: a name (for a client entry its address patterns), the flags and a
// description to tell the deciding record by; feed-table entries with their schedules.
#include <cstdint>
#include <string>

#include "common/feedrecord.h"
#include "common/schedule.h"
#include "service/feeds/feedtable.h"

namespace bvk {

inline FeedRecord FeedEntry(std::string name, uint32_t flags, std::string description = {}) {
  FeedRecord f;
  f.name = std::move(name);
  f.flags = flags;
  f.description = std::move(description);
  return f;
}

// The table entry of one feed of that kind with the timer strings as its schedule.
inline FeedTableEntry Entry(std::string name, uint32_t kind, std::string timers) {
  FeedRecord r;
  r.name = std::move(name);
  r.flags = kind;
  r.schedule = std::move(timers);
  return BuildFeedTable({r}).at(0);
}

// The timer string of "every N minutes, every day".
inline std::string Every(int minutes) {
  std::string s;
  EncodeTimer(1, 0, 0, minutes, kAllDays, 0, 0, s);
  return s;
}

}  // namespace bvk
