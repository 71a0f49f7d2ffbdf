#pragma once
// When a cached file was last found as the cache holds it, and the process's write generation
// read just before. While that generation stays and less than the outside bound has passed, the
// file need not be looked at again: this process has not written it, and another program's
// change is seen within the bound. A bound of 0 makes every use look.
#include <atomic>
#include <cstdint>

namespace bvk {

class CheckStamp {
 public:
  void Note(uint64_t writes, int64_t nowNs) {
    writes_.store(writes, std::memory_order_relaxed);
    ns_.store(nowNs, std::memory_order_relaxed);
  }
  bool Recent(uint64_t writes, int64_t nowNs, int64_t boundNs) const {
    return writes_.load(std::memory_order_relaxed) == writes &&
           nowNs - ns_.load(std::memory_order_relaxed) < boundNs;
  }

 private:
  std::atomic<int64_t> ns_{0};
  std::atomic<uint64_t> writes_{~uint64_t{0}};
};

}  // namespace bvk
