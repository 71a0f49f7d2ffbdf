#pragma once
// The parsed header of an article file, and header lookups. The header ends at the first empty
// line; a header that runs past 64 KiB is taken as no header. Scrambled files (first byte 0)
// are read as their plain text.
#include <cstdint>
#include <string>
#include <string_view>

namespace bvk {

constexpr size_t kHeaderRecordSize = 3766;
constexpr size_t kMaxHeaderBytes = 64 * 1024;

struct HeaderRecord {
  std::string From;             // 128
  std::string To;               // 128
  std::string Date;             // 42
  std::string Newsgroups;       // 1024
  std::string Subject;          // 128
  std::string MessageId;        // 128, without angle brackets
  std::string Path;             // 1024
  std::string Xref;             // 1024
  std::string NntpPostingHost;  // 128
  int32_t Size = 0;
  int32_t Lines = 0;
  int32_t BodyLength = 0;  // or the body indicator
};

// True when at least four lines among From, Date, Newsgroups and Subject were found.
bool ParseArticleHeader(const std::string& path, HeaderRecord& header);
// The Size and Lines that ParseArticleHeader gives a file holding `text` (the plain text, as the
// store writes it), without the file: false, and nothing set, where that takes the file (a header
// that does not end within the first 16 KiB, or begins with its empty line).
bool ArticleSizeAndLinesOfText(std::string_view text, int32_t& size, int32_t& lines);
// Value of the first header line "name:" (ignoring case), blanks after the colon skipped,
// up to 4095 bytes.
bool GetArticleHeader(const std::string& path, std::string_view name, std::string& value);

// Gives `each` every field of a header part (lines ending in CR LF), unfolded: a line that begins
// with a blank or tab continues the field before it (its line break dropped), so it is never a
// field of its own; one before the first field belongs to none. CR and LF at a line's start are
// skipped. The view is valid during the call only.
template <typename Each>
void ForEachHeaderField(std::string_view header, Each&& each) {
  std::string unfolded;  // the field, when it runs over several lines
  std::string_view field;
  bool have = false, folded = false;
  auto flush = [&] {
    if (have) each(folded ? std::string_view(unfolded) : field);
    have = folded = false;
  };
  size_t pos = 0;
  while (pos < header.size()) {
    while (pos < header.size() && (header[pos] == '\r' || header[pos] == '\n')) ++pos;
    if (pos >= header.size()) break;
    const size_t eol = header.find("\r\n", pos);
    const std::string_view line = header.substr(pos, eol == std::string_view::npos ? eol : eol - pos);
    pos = eol == std::string_view::npos ? header.size() : eol + 2;
    if (line.front() == ' ' || line.front() == '\t') {
      if (!have) continue;
      if (!folded) unfolded.assign(field);
      folded = true;
      unfolded.append(line);
      continue;
    }
    flush();
    field = line;
    have = true;
  }
  flush();
}

}  // namespace bvk
