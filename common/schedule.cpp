/*
 * Converts a feed's schedule entry between its fields and a packed digit string. EncodeTimer
 * writes a bit-packed number E, then five digits of limit, three of day mask and one trigger
 * digit, and DecodeTimer reads those positions counted from the end. DescribeSchedule builds the
 * shown sentence from the fields, FormatClockTime and ParseClockTime convert minutes of the day to
 * and from "hh:mm", and SplitTimerList cuts a ";"-joined list.
 */
#include "common/schedule.h"

#include <cstdio>

namespace bvk {

int EncodeTimer(int periodic, int from, int to, int interval, int days, int limit, int trigger,
                std::string& text) {
  text.clear();
  if (limit < 0 || limit > kMaxTimerLimit || days < 0 || days > 999) return 0;
  uint32_t e = 0;
  if (periodic) {
    uint32_t window = 0;
    if (from < to) {
      // Only a window with from before to is stored; otherwise the from and to bits stay 0, which
      // the decoder reads as no window.
      window = ((static_cast<uint32_t>(to) << 17) & 0x0FFFFFFFu) |
               ((static_cast<uint32_t>(from) << 6) & 0x1FFFFu);
    }
    uint32_t value;
    uint32_t hours;
    // Whole hours above 60 minutes are stored as hours with a flag: 120 gives value 2 and hours 1,
    // decoded back to 120, while 45 and 60 stay minutes.
    if (interval <= 60 || interval % 60 != 0) {
      value = static_cast<uint32_t>(interval);
      hours = 0;
    } else {
      value = static_cast<uint32_t>(interval / 60);
      hours = 1;
    }
    value &= 63;
    // Bit 0 marks periodic, bit 1 the hours flag, bits 2-7 the interval, bits 8-18 from and bits
    // 19-29 to; a once entry keeps bit 0 clear and from in bits 1-11.
    e = ((window | value) * 2 + hours) * 2 + 1;
  } else if (from > 0) {
    e = (static_cast<uint32_t>(from) & 2047) * 2;
  }
  char buf[40];
  // A once entry at 90 minutes with limit 0, day mask 127 and no trigger gives E 180 and
  // "180000001270".
  int n = std::snprintf(buf, sizeof buf, "%lu%05lu%03lu%d", static_cast<unsigned long>(e),
                        static_cast<unsigned long>(limit), static_cast<unsigned long>(days),
                        trigger ? 1 : 0);
  text.assign(buf, n);
  return n;
}

namespace {
bool AllDigits(std::string_view s) {
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return !s.empty();
}
uint64_t Number(std::string_view s) {
  uint64_t v = 0;
  for (char c : s) v = v * 10 + static_cast<uint64_t>(c - '0');
  return v;
}
}  // namespace

bool DecodeTimer(TimerSpec& timer, std::string_view text) {
  timer = TimerSpec{};
  // E is at most 30 bits, i.e. ten digits; anything longer did not come from the encoder.
  if (text.size() < 10 || text.size() > 19 || !AllDigits(text)) return false;
  const size_t n = text.size();
  // E is everything before the last nine digits, so its digit count follows from the string's
  // length.
  const uint64_t e64 = Number(text.substr(0, n - 9));
  if (e64 > 0xFFFFFFFFu) return false;
  const uint32_t e = static_cast<uint32_t>(e64);
  timer.trigger = text[n - 1] != '0' ? 1 : 0;
  timer.days = static_cast<int32_t>(Number(text.substr(n - 4, 3)));
  timer.limit = static_cast<int32_t>(Number(text.substr(n - 9, 5)));
  if (e & 1) {
    timer.periodic = 1;
    timer.interval = static_cast<int32_t>((e >> 2) & 63);
    if (e & 2) timer.interval *= 60;
    if ((e >> 8) & 2047) {
      timer.from = static_cast<int32_t>((e >> 8) & 2047);
      timer.to = static_cast<int32_t>((e >> 19) & 2047);
    }
  } else {
    timer.from = static_cast<int32_t>((e >> 1) & 2047);
  }
  return true;
}

namespace {
std::string DayText(int days) {
  if (days == kAllDays) return "all days";
  static const char* const kNames[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
  std::string out;
  for (int i = 0; i < 7; ++i) {
    if (days & (1 << i)) {
      if (!out.empty()) out += ',';
      out += kNames[i];
    }
  }
  return out;
}

std::string IntervalText(int interval) {
  // Counts up to 60, and any count that is not whole hours, stay in minutes: 60 gives "60
  // Minutes", 120 gives "2 Hours".
  if (interval < 61 || interval % 60 != 0) return std::to_string(interval) + " Minutes";
  return std::to_string(interval / 60) + " Hours";
}

std::string PeriodicText(int from, int to, int interval, int days) {
  if (from < to) {
    return "Every " + IntervalText(interval) + " between " + FormatClockTime(from) + " and " +
           FormatClockTime(to) + " on " + DayText(days);
  }
  return "Every " + IntervalText(interval) + " on " + DayText(days);
}
}  // namespace

int DescribeSchedule(int periodic, int from, int to, int interval, int days, int limit,
                     std::string& text, std::string_view prefix, int form) {
  text.assign(prefix);
  if (form == 1) {
    // For import and export entries an article limit decides the sentence ahead of the periodic or
    // once wording.
    if (limit >= 1) {
      text += "If more than " + std::to_string(limit) + " new articles are available";
    } else if (periodic) {
      text += PeriodicText(from, to, interval, days);
    } else if (from < 1) {
      text += "Immediatelly, when new articles available";
    } else {
      text += "Once at " + FormatClockTime(from) + " on " + DayText(days);
    }
    return 1;
  }
  if (periodic) {
    text += PeriodicText(from, to, interval, days);
  } else {
    text += "Once at " + (from < 1 ? std::string("service startup") : FormatClockTime(from)) +
            " on " + DayText(days);
  }
  // For pull and push entries the limit is a size in KB, added after the timing.
  if (limit > 0) text += ", but only articles less than " + std::to_string(limit) + " KBytes";
  return 1;
}

namespace {
// Leading decimal number as atol reads it: blanks, an optional sign, digits.
long LeadingNumber(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) negative = s[i++] == '-';
  long v = 0;
  // Digits stop being added once the value reaches 100000000, so a long run of digits cannot
  // overflow long.
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9' && v < 100000000; ++i) v = v * 10 + (s[i] - '0');
  return negative ? -v : v;
}
}  // namespace

int ParseClockTime(std::string_view text) {
  size_t sep = text.find(':');
  if (sep == std::string_view::npos) sep = text.find(',');
  if (sep == std::string_view::npos) sep = text.find('/');
  if (sep == std::string_view::npos) return -1;
  long h = LeadingNumber(text.substr(0, sep));
  long m = LeadingNumber(text.substr(sep + 1));
  if (h < 0 || m < 0) return -1;
  // Out-of-range parts wrap: "25:30" gives 90 and "24:00" gives 1440, but "24:15" gives 15, as 24
  // counts as an hour only with 0 minutes.
  if (h > 24) h %= 24;
  if (m >= 60) m %= 60;
  return static_cast<int>(h < 24 || m == 0 ? h * 60 + m : m);
}

std::string FormatClockTime(int minutes) {
  if (minutes < 0) minutes = 0;
  long h = minutes / 60;
  if (h > 24) h %= 24;
  long m = minutes % 60;
  // Matches the parser: 1440 prints "24:00" but 1455 prints "00:15".
  if (h == 24 && m > 0) h = 0;
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02ld:%02ld", h, m);
  return buf;
}

std::vector<std::string> SplitTimerList(std::string_view list) {
  std::vector<std::string> out;
  size_t start = 0;
  // The <= lets text after the last ";" be taken; "a;;b;" gives "a" and "b", and an empty list
  // gives none.
  while (start <= list.size()) {
    size_t end = list.find(';', start);
    if (end == std::string_view::npos) end = list.size();
    if (end > start) out.emplace_back(list.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

}  // namespace bvk
