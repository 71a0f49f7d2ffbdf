#pragma once
// The pure pieces of the event log: file names, the line form, the splitting of entry texts,
// and the fields of an ODBC row.
#include <cstdint>
#include <cstring>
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
// The same appended to `out`: the line cut to kMaxLogLine, masked as MaskLogLine does
// (common/logmask.h), its control bytes shown as EscapeLogControls does. `controls` false says
// that the line holds none (ForEachLogLine knows), which spares the look.
void AppendLogLine(std::string& out, int connection, std::string_view host, std::string_view date,
                   std::string_view direction, std::string_view line, bool controls = true);

// The lines of an entry text, as the log makes them: the text ends at a NUL, CR and LF at its
// start and end are skipped, and its lines end at CR LF; empty lines are skipped. Any other byte
// below 0x20 but TAB, and 0x7F, came from outside (a CR or LF alone, an ESC in a user name): it
// stays in its line, which the log shows with it escaped, so that one line of an entry is one
// line of the file and no outside byte moves the cursor of a terminal that shows the file.
// Each line cut to kMaxLogLine and escaped, as it goes to the file (unmasked).
std::vector<std::string> SplitLogText(std::string_view text);
// The raw lines given to `each(line, controls)` in turn, without a list; `controls`: the line
// holds a byte to escape.
template <typename Each>
void ForEachLogLine(std::string_view text, Each&& each);

// `line` with every byte below 0x20 but TAB, and 0x7F, written "\x1B" (two hex digits, upper
// case), cut to at most `limit` bytes without splitting an escape or a UTF-8 character.
std::string EscapeLogControls(std::string_view line, size_t limit = kMaxLogLine);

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

// Whether one of the eight bytes may be below 0x20 or 0x7F (exact: no false answer either way
// about the word as a whole).
inline bool MayHoldLogControl(uint64_t w) {
  constexpr uint64_t kOnes = 0x0101010101010101ULL, kHighs = 0x8080808080808080ULL;
  const uint64_t del = w ^ (0x7F * kOnes);
  return ((((w - 0x20 * kOnes) & ~w) | ((del - kOnes) & ~del)) & kHighs) != 0;
}

template <typename Each>
void ForEachLogLine(std::string_view text, Each&& each) {
  // One pass over the text, eight bytes at a time: every reply and command comes through here.
  text = LogTextUpToNul(text);
  const char* p = text.data();
  const char* end = p + text.size();
  while (p < end && (*p == '\r' || *p == '\n')) ++p;
  while (end > p && (end[-1] == '\r' || end[-1] == '\n')) --end;
  while (p < end) {
    const char* line = p;
    bool controls = false;
    while (p < end) {
      if (end - p >= 8) {
        uint64_t w;
        std::memcpy(&w, p, sizeof w);
        if (!MayHoldLogControl(w)) {
          p += 8;
          continue;
        }
      }
      const auto c = static_cast<unsigned char>(*p);
      if (c >= 0x20 && c != 0x7F) {
        ++p;
        continue;
      }
      if (c == '\r' && p + 1 < end && p[1] == '\n') break;
      if (c != '\t') controls = true;
      ++p;
    }
    if (p > line) each(std::string_view(line, static_cast<size_t>(p - line)), controls);
    if (p == end) return;
    p += 2;  // the line's CR LF
  }
}

}  // namespace bvk
