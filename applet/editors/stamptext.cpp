/*
 * Converts the editor's feed stamps between packed DOS date and time words and the texts
 * "dd.mm.yyyy" and "hh:mm". ShowStamp formats a stamp, using yesterday's date when the date word
 * is zero. ParseStampDate and ParseStampTime validate the texts by hand before packing them, so
 * malformed input yields nullopt instead of a stamp.
 */
#include "applet/editors/stamptext.h"

#include <cstdio>

#include "platform/time.h"

namespace bvk::editors {

namespace {

// Zero-pads both numbers to two digits: (5, '.', 3) gives "05.03".
std::string TwoDigits(int a, char separator, int b) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%02d%c%02d", a, separator, b);
  return buffer;
}

// A run of 1..maxDigits digits as a number; nullopt for anything else.
std::optional<int> Digits(std::string_view text, size_t minDigits, size_t maxDigits) {
  // Checks the length range first, so empty text is refused whenever minDigits is at least 1.
  if (text.size() < minDigits || text.size() > maxDigits) return std::nullopt;
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

// Gregorian rule: 2000 is a leap year, 2100 is not.
bool IsLeapYear(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int DaysInMonth(int year, int month) {
  static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Indexes by month, so callers must first ensure it is 1 to 12.
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

}  // namespace

StampText ShowStamp(uint16_t dosDate, uint16_t dosTime, const std::tm& now) {
  // With a zero date the time also comes from `now`, not from dosTime.
  if (dosDate == 0) {
    std::tm yesterday = now;
    yesterday.tm_mday -= 1;
    yesterday.tm_isdst = -1;
    // On the first of a month tm_mday becomes 0, and mktime turns that into the last day of the
    // previous month.
    std::mktime(&yesterday);  // normalises the day before the first of a month
    return {TwoDigits(yesterday.tm_mday, '.', yesterday.tm_mon + 1) + "." + std::to_string(yesterday.tm_year + 1900),
            TwoDigits(now.tm_hour, ':', now.tm_min)};
  }
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  UnpackDosDate(dosDate, year, month, day);
  UnpackDosTime(dosTime, hour, minute, second);
  // Seconds are dropped; DOS time keeps only even seconds anyway.
  return {TwoDigits(day, '.', month) + "." + std::to_string(year), TwoDigits(hour, ':', minute)};
}

std::optional<uint16_t> ParseStampDate(std::string_view text) {
  const size_t first = text.find('.');
  // Without a first dot, second stays npos and the text is refused.
  const size_t second = first == std::string_view::npos ? first : text.find('.', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  auto day = Digits(text.substr(0, first), 1, 2);
  auto month = Digits(text.substr(first + 1, second - first - 1), 1, 2);
  // The year must be exactly four digits, so text with a third dot after the second one fails.
  auto year = Digits(text.substr(second + 1), 4, 4);
  if (!day || !month || !year) return std::nullopt;
  if (*year < 1980 || *year > 2107 || *month < 1 || *month > 12) return std::nullopt;
  // Day 31 of month 4 is refused, and day 29 of month 2 is accepted only in a leap year.
  if (*day < 1 || *day > DaysInMonth(*year, *month)) return std::nullopt;
  return PackDosDate(*year, *month, *day);
}

std::optional<uint16_t> ParseStampTime(std::string_view text) {
  // Exactly two digits, colon and two digits, so "9:05" is refused. Seconds are packed as 0.
  if (text.size() != 5 || text[2] != ':') return std::nullopt;
  auto hour = Digits(text.substr(0, 2), 2, 2);
  auto minute = Digits(text.substr(3), 2, 2);
  if (!hour || !minute || *hour > 23 || *minute > 59) return std::nullopt;
  return PackDosTime(*hour, *minute, 0);
}

}  // namespace bvk::editors
