/*
 * Converts the update interval between minutes and a number with a unit, and turns edit text into
 * numbers with defaults.
 */
#include "applet/optionsform.h"

#include <limits>

namespace bvk::applet {

Interval IntervalOf(uint32_t minutes) {
  if (minutes > 60) {
    const uint32_t hours = minutes / 60;
    // Hours up to 24 only: 120 gives 2 hours, 2880 gives 2 days, 1500 stays minutes; 60 stays
    // minutes since the test is above 60.
    if (hours < 25 && minutes % 60 == 0) return {hours, kUnitHours};
    if (hours >= 25 && minutes % 1440 == 0) return {minutes / 1440, kUnitDays};
  }
  return {minutes, kUnitMinutes};
}

uint32_t FieldNumber(std::string_view text) {
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') break;
    value = value * 10 + static_cast<uint64_t>(c - '0');
    // Checked after each digit, so the 64-bit value never gets far past the 32-bit maximum.
    if (value > std::numeric_limits<uint32_t>::max()) return std::numeric_limits<uint32_t>::max();
  }
  return static_cast<uint32_t>(value);
}

uint32_t NumberOr(std::string_view text, uint32_t fallback) {
  const uint32_t n = FieldNumber(text);
  return n < 1 ? fallback : n;
}

uint32_t SavedInterval(std::string_view number, IntervalUnit unit) {
  uint64_t minutes = FieldNumber(number);
  if (unit == kUnitHours) minutes *= 60;
  if (unit == kUnitDays) minutes *= 1440;
  // Days times 1440 can exceed 32 bits, so the product is capped before narrowing.
  if (minutes > std::numeric_limits<uint32_t>::max()) minutes = std::numeric_limits<uint32_t>::max();
  return minutes < 1 ? 180 : static_cast<uint32_t>(minutes);
}

}  // namespace bvk::applet
