/*
 * Builds the lines of the event log and the fields of its ODBC rows. An entry's text is broken
 * into lines by ForEachLogLine or SplitLogText. Each line is then cut to kMaxLogLine by
 * CutLogLine, has its passwords masked by the logmask functions, has its control bytes escaped,
 * and is laid out in fixed columns by AppendLine. FormatLogLine lays out a line without cutting,
 * masking or escaping it. ClassifyOdbcEntry turns a direction into an operation name and byte
 * counts, and OdbcCommands turns an entry's text into masked command strings with their quotes
 * blanked. No state is kept between calls.
 */
#include "common/logline.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/logmask.h"
#include "common/recordcodec.h"
#include "common/textutil.h"

namespace bvk {

namespace {
constexpr size_t kHostWidth = 15;
constexpr size_t kLongestIpv6Text = 45;
}

std::string LogFileName(std::string_view prefix, int year, int month, int day) {
  char digits[16];
  // Example: prefix "n", year 1998, month 9, day 10 gives "n980910.txt"; the modulo keeps each
  // non-negative field to two digits.
  std::snprintf(digits, sizeof digits, "%02d%02d%02d", year % 100, month % 100, day % 100);
  return std::string(prefix) + digits + ".txt";
}

namespace {

// The host's text in its column; an IPv6 address is shown whole: cut, it would name another host.
std::string_view HostText(std::string_view host) {
  // Any colon marks the host as IPv6, so it keeps up to 45 bytes instead of 15.
  const bool ipv6 = host.find(':') != std::string_view::npos;
  return CutUtf8(host, ipv6 ? kLongestIpv6Text : kHostWidth);
}

// "%05d  %s  %s   %s %s\r\n" appended, laid out in room made once: every command and reply comes
// here.
void AppendLine(std::string& out, int connection, std::string_view host, std::string_view date,
                std::string_view direction, std::string_view text) {
  char number[16];
  size_t digits = 5;
  // Writes five digits right to left, so 42 becomes "00042". A negative number or one above 99999
  // goes through snprintf instead, and a failed snprintf gives no digits at all.
  if (connection >= 0 && connection <= 99999) {  // spared the printf machinery
    for (int i = 4, n = connection; i >= 0; --i, n /= 10) number[i] = static_cast<char>('0' + n % 10);
  } else {
    const int n = std::snprintf(number, sizeof number, "%05d", connection);
    digits = n > 0 ? static_cast<size_t>(n) : 0;
  }
  const std::string_view column = HostText(host);
  // The column is never narrower than 15; only a long IPv6 text widens it.
  const size_t width = std::max(column.size(), kHostWidth);
  const size_t at = out.size();
  // The string grows once and is filled with blanks, so `put` only skips over the gaps. The two
  // bytes at the end are for CR LF.
  out.resize(at + digits + 2 + width + 2 + date.size() + 3 + direction.size() + 1 + text.size() + 2, ' ');
  char* p = out.data() + at;
  auto put = [&p](std::string_view piece, size_t blanksAfter) {
    std::memcpy(p, piece.data(), piece.size());
    p += piece.size() + blanksAfter;
  };
  put(std::string_view(number, digits), 2);
  put(column, width - column.size() + 2);
  put(date, 3);
  put(direction, 1);
  put(text, 0);
  put("\r\n", 0);
}

// The line masked as the command the service reads (the password runs to the line's end), else
// piece by piece between its CRs and LFs: a client that ends its lines so may have sent a
// password line there.
std::string MaskPieces(std::string_view direction, std::string_view line) {
  // The whole line is masked first; only when that leaves it unchanged is it masked piece by
  // piece.
  if (MayMaskLogLine(direction, line)) {
    std::string whole = MaskLogLine(direction, line);
    if (whole != line) return whole;
  }
  std::string out;
  size_t at = 0;
  for (;;) {
    // `stop` is the next CR or LF, or the line's end. Each CR or LF is copied as it stands between
    // the pieces.
    const size_t stop = std::min(line.find_first_of("\r\n", at), line.size());
    const std::string_view piece = line.substr(at, stop - at);
    if (MayMaskLogLine(direction, piece)) out += MaskLogLine(direction, piece);
    else out += piece;
    if (stop == line.size()) return out;
    out += line[stop];
    at = stop + 1;
  }
}

}  // namespace

std::string LogHostColumn(std::string_view host) {
  std::string column(HostText(host));
  // An IPv6 text longer than 15 bytes is left unpadded.
  if (column.size() < kHostWidth) column.resize(kHostWidth, ' ');
  return column;
}

std::string FormatLogLine(int connection, std::string_view host, std::string_view date,
                          std::string_view direction, std::string_view line) {
  std::string out;
  AppendLine(out, connection, host, date, direction, line);
  return out;
}

void AppendLogLine(std::string& out, int connection, std::string_view host, std::string_view date,
                   std::string_view direction, std::string_view line, bool controls) {
  // The cut comes before masking and escaping. Escaping can lengthen the line, but
  // EscapeLogControls cuts again to its default limit.
  line = CutLogLine(line);
  // Here the line may still hold a lone CR or LF, so it is masked piece by piece before it is
  // escaped.
  if (controls) return AppendLine(out, connection, host, date, direction, EscapeLogControls(MaskPieces(direction, line)));
  if (MayMaskLogLine(direction, line)) AppendLine(out, connection, host, date, direction, MaskLogLine(direction, line));
  else AppendLine(out, connection, host, date, direction, line);  // nearly always
}

std::string_view CutLogLine(std::string_view line) { return CutUtf8(line, kMaxLogLine); }

std::string EscapeLogControls(std::string_view line, size_t limit) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(std::min(limit, line.size() + 12));
  size_t i = 0;
  for (; i < line.size(); ++i) {
    const auto c = static_cast<unsigned char>(line[i]);
    const bool control = (c < 0x20 && c != '\t') || c == 0x7F;
    // An escape needs four bytes and is added whole or not at all, so a cut never splits one.
    if (out.size() + (control ? 4 : 1) > limit) break;
    if (!control) {
      out += line[i];
      continue;
    }
    out += "\\x";
    out += kHex[c >> 4];
    out += kHex[c & 0xF];
  }
  // Cut short: not inside a UTF-8 character (its bytes went out one for one).
  if (i < line.size()) {
    // Bytes of 0x80 and up are copied one for one. Stepping back over the continuation bytes pops
    // the partly copied character, lead byte included: with limit 1, "é" (C3 A9) copies C3, stops
    // at A9, then drops C3 and returns empty.
    while (i > 0 && (static_cast<unsigned char>(line[i]) & 0xC0) == 0x80) {
      --i;
      out.pop_back();
    }
  }
  return out;
}

std::string_view LogTextUpToNul(std::string_view text) {
  size_t nul = text.find('\0');
  return nul == std::string_view::npos ? text : text.substr(0, nul);
}

std::vector<std::string> SplitLogText(std::string_view text) {
  std::vector<std::string> lines;
  // `controls` says whether the line needs escaping. These lines are cut but not masked.
  ForEachLogLine(text, [&](std::string_view line, bool controls) {
    line = CutLogLine(line);
    lines.push_back(controls ? EscapeLogControls(line) : std::string(line));
  });
  return lines;
}

bool IsBytesDirection(std::string_view direction) {
  return StartsWithNoCase(direction, "<BYTES>");
}

OdbcRowKind ClassifyOdbcEntry(std::string_view direction, size_t length, bool bytesWereSent) {
  OdbcRowKind kind;
  if (direction == "<--") {
    kind.operation = "SEND";
    kind.bytesSent = static_cast<long>(length);
  } else if (direction == "-->") {
    kind.operation = "RECEIVE";
    kind.bytesReceived = static_cast<long>(length);
  } else if (direction == "<DATA>") {
    kind.operation = "DATA";
  } else if (IsBytesDirection(direction)) {
    kind.operation = "TRANSFER";
    // The text after "<BYTES>" is the count; strtol gives 0 when no digits follow.
    std::string count(direction.substr(7));
    long n = std::strtol(count.c_str(), nullptr, 10);
    (bytesWereSent ? kind.bytesSent : kind.bytesReceived) = n;
  } else {
    std::string_view op = direction;
    // Drops one leading '<' and every trailing '>': "<QUIT>" becomes "QUIT".
    if (!op.empty() && op.front() == '<') op.remove_prefix(1);
    while (!op.empty() && op.back() == '>') op.remove_suffix(1);
    kind.operation = std::string(op);
  }
  return kind;
}

namespace {

std::string BlankQuotes(std::string text) {
  for (char& c : text) {
    if (c == '\'' || c == '"') c = ' ';
  }
  return text;
}

}  // namespace

std::vector<std::string> OdbcCommands(std::string_view direction, std::string_view text) {
  std::vector<std::string> commands;
  text = LogTextUpToNul(text);
  if (direction == "<DATA>") {
    size_t pos = 0;
    while (pos < text.size()) {
      size_t end = text.find_first_of("\r\n", pos);
      if (end == std::string_view::npos) end = text.size();
      // A CR LF is consumed as a pair, so "a\r\n\r\nb" yields only "a".
      if (end == pos) break;  // the first empty line ends the entry
      commands.push_back(BlankQuotes(std::string(text.substr(pos, end - pos))));
      pos = end;
      if (pos < text.size() && text[pos] == '\r') ++pos;
      if (pos < text.size() && text[pos] == '\n') ++pos;
    }
    return commands;
  }
  // Trailing CRs and LFs are dropped; an empty text, or one of nothing but line ends, yields no
  // command.
  size_t end = text.find_last_not_of("\r\n");
  if (end == std::string_view::npos) return commands;
  std::string command = BlankQuotes(MaskLogText(direction, text.substr(0, end + 1)));
  commands.push_back(std::move(command));
  return commands;
}

}  // namespace bvk
