#pragma once
// The one rule by which the caches of the reading path look at a cached file again: once this
// process let go of an exclusive lock of the file (its writers all hold it; WriteGenerationOf), or
// once the outside bound has passed since the last look, so that another program's change is seen
// within the bound. A bound of 0 makes every use look.
#include <atomic>
#include <cstdint>
#include <string>

#include "common/pathlock.h"

namespace bvk {

class CheckStamp {
 public:
  // The file's write generation now, to be read before the file is looked at (a write after it is
  // a later generation).
  uint64_t Generation(const std::string& path) {
    const std::atomic<uint64_t>* writes = writes_.load(std::memory_order_acquire);
    if (!writes) {
      writes = &WriteGenerationOf(path);  // the counter lives as long as the process
      writes_.store(writes, std::memory_order_release);
    }
    return writes->load(std::memory_order_acquire);
  }
  // After a look at the file that began at `generation`.
  void Note(uint64_t generation, int64_t nowNs) {
    generation_.store(generation, std::memory_order_relaxed);
    ns_.store(nowNs, std::memory_order_relaxed);
  }
  // Whether the last look still holds.
  bool Recent(uint64_t generation, int64_t nowNs, int64_t boundNs) const {
    return generation_.load(std::memory_order_relaxed) == generation &&
           nowNs - ns_.load(std::memory_order_relaxed) < boundNs;
  }

 private:
  std::atomic<const std::atomic<uint64_t>*> writes_{nullptr};
  std::atomic<int64_t> ns_{0};
  std::atomic<uint64_t> generation_{~uint64_t{0}};
};

}  // namespace bvk
