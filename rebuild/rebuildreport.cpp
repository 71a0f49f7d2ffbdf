/*
 * Builds the run's report texts: the summary and statistics strings, and the progress marks sent
 * through the print callback. Every formatted piece passes through one fixed snprintf buffer.
 */
#include "rebuild/rebuildreport.h"

#include <cinttypes>
#include <cstdio>

namespace bvk {

namespace {

// snprintf stops at 255 characters and always ends the text, so a longer result comes back cut
// rather than overflowing.
std::string Format(const char* format, auto... values) {
  char buffer[256];
  std::snprintf(buffer, sizeof buffer, format, values...);
  return buffer;
}

}  // namespace

std::string FormatThousands(double number) {
  const std::string digits = Format("%.f", number);
  const size_t sign = !digits.empty() && digits[0] == '-' ? 1 : 0;
  const size_t length = digits.size() - sign;
  // first is the size of the leading group. Take 1234567: there are seven digits and 7 % 3 = 1, so
  // the result is "1", then ".234", then ".567". A minus sign stays in front of the first group.
  size_t first = length % 3 == 0 ? 3 : length % 3;
  std::string out = digits.substr(0, sign + first);
  for (size_t at = sign + first; at < digits.size(); at += 3) out += "." + digits.substr(at, 3);
  return out;
}

std::string SummaryText(const RebuildTotals& t, bool expire, int64_t elapsedMs) {
  std::string out = Format("\n%" PRId64 " articles found in %" PRId64 " groups", t.filesSeen, t.groups);
  if (expire) out += Format("\n%" PRId64 " articles deleted.", t.filesDeleted);
  // One is added to the floored kilobytes. So 2048 bytes shows 3, and an empty run shows 1.
  const int64_t kbytes = (t.articleBytes + t.groupIndexBytes + t.indexBytes) / 1024 + 1;
  const int64_t hours = elapsedMs / 3600000;
  const int minutes = static_cast<int>((elapsedMs / 60000) % 60);
  const int seconds = static_cast<int>((elapsedMs / 1000) % 60);
  // Under an hour the time is m:ss, so 125000 ms gives "2:05 minutes". From an hour on it is
  // h:mm:ss.
  if (hours > 0) {
    out += Format("\n%" PRId64 " KBytes processed in %d:%02d:%02d hours", kbytes,
                  static_cast<int>(hours), minutes, seconds);
  } else {
    out += Format("\n%" PRId64 " KBytes processed in %d:%02d minutes", kbytes, minutes, seconds);
  }
  return out;
}

std::string StatisticsText(const RebuildTotals& t) {
  auto bytes = [](int64_t n) { return FormatThousands(static_cast<double>(n)); };
  std::string out = "\n\nDatabase statistics\n-------------------";
  out += Format("\nNumber of articles:     %" PRId64 " (%s bytes)", t.filesSeen,
                bytes(t.articleBytes).c_str());
  out += Format("\nNumber of newsgroups:   %" PRId64, t.groups);
  out += Format("\nNumber of directories:  %" PRId64, t.directories);
  out += Format("\nSize of group index:    %s bytes", bytes(t.groupIndexBytes).c_str());
  out += Format("\nSize of article index:  %s bytes", bytes(t.indexBytes).c_str());
  out += Format("\nMaximum database size:  %s bytes",
                bytes(t.articleBytes + t.groupIndexBytes + t.indexBytes).c_str());
  return out;
}

void RebuildProgress::Item(std::string_view line) {
  // Verbose lines start with a carriage return and are padded to 79 characters, so a shorter line
  // fully covers the longer one before it.
  if (verbose_) {
    std::string shown(line.substr(0, 79));
    shown.resize(79, ' ');
    print_("\r" + shown);
    return;
  }
  // The dot is printed before counting, so items 1, 11, 21 and so on each get one. At the 501st
  // item a line end follows and the counter restarts at 0.
  if (counter_ % 10 == 0) print_(".");
  if (++counter_ > 500) {
    print_("\n");
    counter_ = 0;
  }
}

}  // namespace bvk
