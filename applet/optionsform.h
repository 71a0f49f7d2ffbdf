#pragma once
// The Options card's numbers apart from its view: the update interval in a unit (shown in Hours
// or Days only when the minutes divide exactly, so that saving unchanged fields never changes
// the setting) and the defaults of fields left empty or below 1.
#include <cstdint>
#include <string_view>

namespace bvk::applet {

enum IntervalUnit { kUnitMinutes = 0, kUnitHours = 1, kUnitDays = 2 };

struct Interval {
  uint32_t number;
  IntervalUnit unit;
  bool operator==(const Interval&) const = default;
};

Interval IntervalOf(uint32_t minutes);
// The minutes of the field and unit; below 1 gives 180.
uint32_t SavedInterval(std::string_view number, IntervalUnit unit);

// The leading decimal number of a field ("12abc" 12, "abc" 0), capped at UINT32_MAX.
uint32_t FieldNumber(std::string_view text);
// The field's number, or the fallback when it is below 1.
uint32_t NumberOr(std::string_view text, uint32_t fallback);

}  // namespace bvk::applet
