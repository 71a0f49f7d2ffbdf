#pragma once
// The feed stamps as the feed editor shows and reads them: the DOS date as "dd.mm.yyyy" and the
// time as "hh:mm", without any time-zone conversion. Reading is strict: a date that is no day of
// the calendar between 1980 and 2107, or a time that is not two digits, ":" and two digits, is
// refused, because a garbage or zero stamp would make the feed fetch everything.
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace bvk::editors {

struct StampText {
  std::string date;
  std::string time;
};

// The texts of a stamp; a stamp whose date is 0 shows yesterday's date of `now` (local broken-
// down time) at its hour and minute.
StampText ShowStamp(uint16_t dosDate, uint16_t dosTime, const std::tm& now);

std::optional<uint16_t> ParseStampDate(std::string_view text);
std::optional<uint16_t> ParseStampTime(std::string_view text);

}  // namespace bvk::editors
