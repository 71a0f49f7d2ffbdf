/*
 * Converts the date and time words of NEWGROUPS and NEWNEWS into packed 16-bit DOS date and time
 * values, and compares stored DOS stamps against them. Digits reads fixed slices of a word the way
 * atoi would.
 */
#include "service/reading/newsdate.h"

#include <string>

#include "common/timeutil.h"

namespace bvk {

namespace {

// The digits of a piece of the word as atoi reads them; missing text reads as 0.
int Digits(std::string_view word, size_t from, size_t count) {
  // A slice that starts past the end reads as 0.
  if (from >= word.size()) return 0;
  std::string_view piece = word.substr(from, count);
  int value = 0;
  for (char c : piece) {
    if (c < '0' || c > '9') break;
    value = value * 10 + (c - '0');
    // Stops once the value passes 100000, so the int cannot overflow on a long run of digits.
    if (value > 100000) break;
  }
  return value;
}

}  // namespace

NewsDate ParseNewsDate(std::string_view dateWord, std::string_view timeWord, bool gmt) {
  int year, month, day;
  if (dateWord.size() == 8) {
    year = Digits(dateWord, 0, 4);
    month = Digits(dateWord, 4, 2);
    day = Digits(dateWord, 6, std::string_view::npos);
  } else {
    // Two-digit years: 49 reads as 1949 and is raised to 2049, while 50 stays 1950.
    year = Digits(dateWord, 0, 2) % 128 + 1900;
    if (year < 1950) year += 100;
    month = Digits(dateWord, 2, 2);
    day = Digits(dateWord, 4, std::string_view::npos);
  }
  int hour = Digits(timeWord, 0, 2), minute = Digits(timeWord, 2, 2), second = Digits(timeWord, 4, 2);
  NewsDate out;
  if (year < 1980) {
    // Everything since the scale's start; no zone shift can move it earlier.
    out.date = static_cast<uint16_t>((1 << 5) | 1);
    out.time = 0;
    return out;
  }
  // DOS packing: years since 1980 go in bits 9-15, the month in 5-8 and the day in 0-4. In the
  // time, hours take bits 11-15, minutes 5-10, and halved seconds 0-4, so odd seconds round down.
  out.date = static_cast<uint16_t>(((year - 1980) % 128) * 512 + (month % 16) * 32 + day % 32);
  out.time = static_cast<uint16_t>((hour % 32) * 2048 + (minute % 64) * 32 + second / 2 % 32);
  if (gmt) GmtToLocalDosTime(out.date, out.time);
  return out;
}

bool DosStampAfter(uint16_t date, uint16_t time, const NewsDate& since, bool atOrAfter) {
  // A packed date orders by time, so the dates are compared first and the times only break ties.
  if (date != since.date) return date > since.date;
  return atOrAfter ? time >= since.time : time > since.time;
}

}  // namespace bvk
