#pragma once
// The date and time words of NEWGROUPS and NEWNEWS as the DOS date and time in which the
// catalogs and article lists keep their dates.
#include <cstdint>
#include <string_view>

namespace bvk {

struct NewsDate {
  uint16_t date = 0;
  uint16_t time = 0;
};

// dateWord yymmdd (00-49: 2000-2049, 50-99: 1950-1999) or yyyymmdd; timeWord hhmmss. A date
// before 1980 means the start of 1980-01-01. With gmt the result is turned into local time.
NewsDate ParseNewsDate(std::string_view dateWord, std::string_view timeWord, bool gmt);

// Later: a later date, or the same date with a time at or after (atOrAfter) / strictly after.
bool DosStampAfter(uint16_t date, uint16_t time, const NewsDate& since, bool atOrAfter);

}  // namespace bvk
