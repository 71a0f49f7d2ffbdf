#pragma once
// Schedule entries of a feed: the packed timer string, its decoded form, clock texts and the
// English sentence the editors, feed lists and support report show.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace bvk {

struct TimerSpec {
  int32_t periodic = 0;  // 1 periodic; 0 once a day (from 0: at service start)
  int32_t from = 0;      // minutes of the day
  int32_t to = 0;
  int32_t interval = 0;  // minutes
  int32_t days = 0;      // bit 0 Monday ... bit 6 Sunday; 127 every day
  int32_t limit = 0;     // KB for pull/push entries, article count for import/export entries
  uint8_t trigger = 0;
};

constexpr int32_t kAllDays = 127;
constexpr int32_t kMaxTimerLimit = 99999;  // five digits in the timer string

// Writes "%lu%05lu%03lu%d"; returns the length, or 0 (text emptied) when limit or day mask
// do not fit their fixed-width digits, since every later field would be misread.
int EncodeTimer(int periodic, int from, int to, int interval, int days, int limit, int trigger,
                std::string& text);
// False (timer zeroed) for a string that is too short or holds anything but digits.
bool DecodeTimer(TimerSpec& timer, std::string_view text);

// Form 0: pull and push feed entries; form 1: import and export feed entries. Returns 1.
int DescribeSchedule(int periodic, int from, int to, int interval, int days, int limit,
                     std::string& text, std::string_view prefix, int form);

// Minutes of the day from "h:m" (or "h,m", "h/m"); -1 without a separator or with a negative part.
int ParseClockTime(std::string_view text);
std::string FormatClockTime(int minutes);

// The ";"-joined entries of a schedule list, empty ones left out.
std::vector<std::string> SplitTimerList(std::string_view list);

}  // namespace bvk
