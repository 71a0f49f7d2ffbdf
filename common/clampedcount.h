#pragma once
// Counters held in the signed 32-bit fields of the records (a group's byte count and totals, an
// article's size, the byte columns of the event-log table): a value past the field's range stops
// at its limit, and a count taken below zero stops at zero, instead of wrapping into a negative
// or a small number.
#include <cstdint>
#include <limits>

namespace bvk {

constexpr int64_t kMaxFieldCount = std::numeric_limits<int32_t>::max();

constexpr int32_t ClampedCount(int64_t value) {
  return value < 0 ? 0 : value > kMaxFieldCount ? static_cast<int32_t>(kMaxFieldCount)
                                                : static_cast<int32_t>(value);
}

// field := field + amount (amount may be negative), clamped.
constexpr void AddClamped(int32_t& field, int64_t amount) {
  field = ClampedCount(int64_t{field} + amount);
}

}  // namespace bvk
