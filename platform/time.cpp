/*
 * Packs calendar fields into the 16-bit DOS date and time words and unpacks them. It also reads
 * clocks, and gives the current time, which tests can fix through an atomic shared by Now and
 * SetNowForTesting. It converts instants to local and GMT broken-down time with the thread-safe _r
 * functions.
 */
#include "platform/time.h"

#include <atomic>

namespace bvk {

int64_t ClockNs(clockid_t clock) {
  // The reading stays zero if clock_gettime fails.
  timespec ts{};
  ::clock_gettime(clock, &ts);
  return int64_t{ts.tv_sec} * 1000000000 + ts.tv_nsec;
}

namespace {
std::atomic<std::time_t> g_fixedNow{0};
}  // namespace

uint16_t PackDosDate(int year, int month, int day) {
  int years = year - 1980;
  // Years before 1980 clamp to 0; years past 2107 wrap, because only seven bits are kept.
  if (years < 0) years = 0;
  return static_cast<uint16_t>(((years & 0x7f) << 9) | ((month & 0x0f) << 5) | (day & 0x1f));
}

uint16_t PackDosTime(int hour, int minute, int second) {
  // Odd seconds round down: 59 is stored as 29 and reads back as 58.
  return static_cast<uint16_t>(((hour & 0x1f) << 11) | ((minute & 0x3f) << 5) | ((second / 2) & 0x1f));
}

void UnpackDosDate(uint16_t date, int& year, int& month, int& day) {
  year = 1980 + (date >> 9);
  month = (date >> 5) & 0x0f;
  day = date & 0x1f;
}

void UnpackDosTime(uint16_t time, int& hour, int& minute, int& second) {
  hour = time >> 11;
  minute = (time >> 5) & 0x3f;
  second = (time & 0x1f) * 2;
}

DosDateTime ToDosDateTime(const std::tm& t) {
  DosDateTime dt;
  dt.date = PackDosDate(t.tm_year + 1900, t.tm_mon + 1, t.tm_mday);
  dt.time = PackDosTime(t.tm_hour, t.tm_min, t.tm_sec);
  return dt;
}

std::tm FromDosDateTime(DosDateTime dt) {
  std::tm t{};
  int year, month, day, hour, minute, second;
  UnpackDosDate(dt.date, year, month, day);
  UnpackDosTime(dt.time, hour, minute, second);
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  // -1 lets mktime decide whether daylight saving time applies, since the DOS words do not say.
  t.tm_isdst = -1;
  return t;
}

std::time_t Now() {
  // Zero means nothing is fixed, so a fixed time of 0 itself cannot be set.
  std::time_t fixed = g_fixedNow.load(std::memory_order_relaxed);
  return fixed != 0 ? fixed : std::time(nullptr);
}

void SetNowForTesting(std::time_t t) { g_fixedNow.store(t, std::memory_order_relaxed); }

std::tm LocalTime(std::time_t t) {
  std::tm out{};
  localtime_r(&t, &out);
  return out;
}

std::tm GmtTime(std::time_t t) {
  std::tm out{};
  gmtime_r(&t, &out);
  return out;
}

int LocalMinusGmtMinutes(std::time_t t) {
  std::tm local = LocalTime(t);
  // tm_gmtoff is in seconds east of GMT; for IST-5:30 that is 19800, which gives 330.
  return static_cast<int>(local.tm_gmtoff / 60);
}

}  // namespace bvk
