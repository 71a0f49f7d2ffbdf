#pragma once
// Feed records for tests: a name (for a client entry its address patterns), the flags and a
// description to tell the deciding record by.
#include <cstdint>
#include <string>

#include "common/feedrecord.h"

namespace bvk {

inline FeedRecord FeedEntry(std::string name, uint32_t flags, std::string description = {}) {
  FeedRecord f;
  f.name = std::move(name);
  f.flags = flags;
  f.description = std::move(description);
  return f;
}

}  // namespace bvk
