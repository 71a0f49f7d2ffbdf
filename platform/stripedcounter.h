#pragma once
// A count that many threads add to without all writing one cache line: each thread adds on a
// stripe of its own line (threads share stripes only beyond kStripes); the value is the sum.
// Relaxed: for statistics, not for synchronisation.
#include <atomic>
#include <cstddef>
#include <cstdint>

namespace bvk {

class StripedCounter {
 public:
  void Add(uint64_t n = 1) { stripes_[ThreadStripe()].count.fetch_add(n, std::memory_order_relaxed); }
  uint64_t Sum() const {
    uint64_t sum = 0;
    for (const Stripe& s : stripes_) sum += s.count.load(std::memory_order_relaxed);
    return sum;
  }

 private:
  static constexpr size_t kStripes = 16;
  struct alignas(64) Stripe {
    std::atomic<uint64_t> count{0};
  };
  static size_t ThreadStripe() {
    static std::atomic<size_t> next{0};
    thread_local const size_t stripe = next.fetch_add(1, std::memory_order_relaxed) % kStripes;
    return stripe;
  }
  Stripe stripes_[kStripes];
};

}  // namespace bvk
