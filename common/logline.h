#pragma once
// The pure pieces of the event log: file names, the line form, the splitting of entry texts,
// and the fields of an ODBC row.
#include <string>
#include <string_view>
#include <vector>

namespace bvk {

// Longest text line of a log file.
constexpr size_t kMaxLogLine = 255;

// "n980910.txt": prefix, year modulo 100, month, day.
std::string LogFileName(std::string_view prefix, int year, int month, int day);

// The host column: padded with blanks to exactly 15 characters, or cut at 15; an IPv6 address
// (a text holding ":") stands whole, up to its longest form of 45 characters.
std::string LogHostColumn(std::string_view host);

// "%05d  %s  %s   %s %s\r\n" of connection, host column, date text, direction and text line.
std::string FormatLogLine(int connection, std::string_view host, std::string_view date,
                          std::string_view direction, std::string_view line);
// The same appended to `out`, the line masked as MaskLogLine does (common/logmask.h).
void AppendLogLine(std::string& out, int connection, std::string_view host, std::string_view date,
                   std::string_view direction, std::string_view line);

// The lines of an entry text: cut at CR, LF and NUL (a NUL ends the text), empty lines skipped,
// each cut to kMaxLogLine.
std::vector<std::string_view> SplitLogText(std::string_view text);
// The same lines given to `each` in turn, without a list.
template <typename Each>
void ForEachLogLine(std::string_view text, Each&& each);

// The text up to its first NUL.
std::string_view LogTextUpToNul(std::string_view text);

// True for a "<BYTES>" direction (its first seven characters, any case).
bool IsBytesDirection(std::string_view direction);

// The Operation column and the byte columns of an ODBC row.
struct OdbcRowKind {
  std::string operation;
  long bytesReceived = 0;
  long bytesSent = 0;
};
OdbcRowKind ClassifyOdbcEntry(std::string_view direction, size_t length, bool bytesWereSent);

// The Command texts of an entry's rows: one per line for "<DATA>" (up to the first empty line),
// else the whole text without its trailing CR and LF; masked, quotes blanked, empty ones dropped.
std::vector<std::string> OdbcCommands(std::string_view direction, std::string_view text);

std::string_view CutLogLine(std::string_view line);

template <typename Each>
void ForEachLogLine(std::string_view text, Each&& each) {
  // One pass over the text: every reply and command comes through here.
  const char* p = text.data();
  const char* const end = p + text.size();
  while (p < end) {
    const char* line = p;
    while (p < end && *p != '\r' && *p != '\n' && *p != '\0') ++p;
    if (p > line) each(CutLogLine(std::string_view(line, static_cast<size_t>(p - line))));
    if (p < end && *p == '\0') return;  // a NUL ends the text
    ++p;
  }
}

}  // namespace bvk
