#include "common/timeutil.h"

#include "platform/time.h"

namespace bvk {

namespace {

// Every fourth year from 1980 is a leap year on this scale (2000 is one; 2100 lies beyond it).
bool LeapYear(int year) { return year % 4 == 0; }

}  // namespace

int DaysInMonth(int month, int year) {
  static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12) return 0;
  if (month == 2 && LeapYear(year)) return 29;
  return kDays[month - 1];
}

uint32_t SecondsSince1980(int yearsSince1980, int month, int day, int hour, int minute, int second) {
  if (yearsSince1980 < 0) yearsSince1980 = 0;
  uint32_t days = 365u * static_cast<uint32_t>(yearsSince1980) +
                  static_cast<uint32_t>((yearsSince1980 + 3) / 4);
  for (int m = 1; m < month && m <= 12; ++m) days += static_cast<uint32_t>(DaysInMonth(m, yearsSince1980));
  days += static_cast<uint32_t>(day - 1);
  return days * 86400u + static_cast<uint32_t>(hour * 3600 + minute * 60 + second);
}

uint32_t LocalSecondsSince1980(std::time_t t) {
  std::tm local = LocalTime(t);
  return SecondsSince1980(local.tm_year + 1900 - 1980, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                          local.tm_min, local.tm_sec);
}

void ShiftHours(std::tm& t, int hours) {
  // Minutes and seconds stay; the hour carries into day, month and year in either direction.
  int hour = t.tm_hour - hours;
  int year = t.tm_year + 1900;
  int month = t.tm_mon + 1;
  int day = t.tm_mday;
  while (hour < 0) {
    hour += 24;
    if (--day < 1) {
      if (--month < 1) {
        month = 12;
        --year;
      }
      day = DaysInMonth(month, year);
    }
  }
  while (hour >= 24) {
    hour -= 24;
    if (++day > DaysInMonth(month, year)) {
      day = 1;
      if (++month > 12) {
        month = 1;
        ++year;
      }
    }
  }
  t.tm_hour = hour;
  t.tm_mday = day;
  t.tm_mon = month - 1;
  t.tm_year = year - 1900;
}

void GmtToLocalDosTime(uint16_t& dosDate, uint16_t& dosTime) {
  // The zone is taken in minutes, so zones with a half hour convert correctly.
  int offset = LocalMinusGmtMinutes(Now());
  std::tm t = FromDosDateTime(DosDateTime{dosDate, dosTime});
  int minutes = t.tm_min + offset;
  int hours = minutes >= 0 ? minutes / 60 : -((59 - minutes) / 60);
  t.tm_min = minutes - hours * 60;
  ShiftHours(t, -hours);
  if (t.tm_year < 80) {  // nothing before the scale's start fits the packed form
    t = std::tm{};
    t.tm_year = 80;
    t.tm_mday = 1;
  }
  DosDateTime out = ToDosDateTime(t);
  dosDate = out.date;
  dosTime = out.time;
}

}  // namespace bvk
