/*
 * Reads the XOVER field list and pulls header values out of article text. ParseOverviewFormat
 * splits text into trimmed lines, each giving a field name and a full flag. LoadOverviewFormat
 * feeds it the file under ConfigPath, or the built-in list when the file cannot be opened.
 * OverviewHeaderValue finds a field case-insensitively and unfolds it into one line.
 * ReadArticleHeaderText reads an article in pieces, unscrambling them if needed, until the blank
 * line that ends the header.
 */
#include "service/store/overview.h"

#include <fcntl.h>
#include <unistd.h>

#include "common/scramble.h"
#include "common/settings.h"
#include "common/textutil.h"
#include "platform/fs.h"
#include "service/store/articleheader.h"

namespace bvk {

std::vector<OverviewField> ParseOverviewFormat(std::string_view text) {
  std::vector<OverviewField> fields;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find_first_of("\r\n", pos);
    // A CR LF pair ends the line at CR and leaves an empty line at LF, which the blank check below
    // skips.
    std::string_view line = text.substr(pos, end == std::string_view::npos ? end : end - pos);
    pos = end == std::string_view::npos ? text.size() : end + 1;
    size_t start = line.find_first_not_of(" \t");
    if (start == std::string_view::npos) continue;
    line = line.substr(start);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
    OverviewField field;
    size_t colon = line.find(':');
    field.name = std::string(line.substr(0, colon));
    // Only the text right after the colon counts: "Xref:full" is full, while "Xref: full" is not.
    if (colon != std::string_view::npos) field.full = StartsWithNoCase(line.substr(colon + 1), "full");
    if (!field.name.empty()) fields.push_back(std::move(field));
  }
  return fields;
}

std::string OverviewFormatPath() { return JoinPath(Settings()->ConfigPath, "overview.fmt"); }

std::vector<OverviewField> LoadOverviewFormat() {
  int fd = ::open(OverviewFormatPath().c_str(), O_RDONLY | O_CLOEXEC);
  // A read error below leaves empty text, and so no fields at all.
  if (fd < 0) return ParseOverviewFormat(kBuiltInOverviewFormat);
  std::string text(kOverviewFormatLimit, '\0');
  ssize_t n = ::read(fd, text.data(), text.size());
  ::close(fd);
  text.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return ParseOverviewFormat(text);
}

std::optional<std::string> OverviewHeaderValue(std::string_view header, std::string_view name) {
  if (!name.empty() && name.back() == ':') name.remove_suffix(1);
  if (name.empty()) return std::nullopt;
  size_t pos = 0;
  while (pos < header.size()) {
    size_t eol = header.find('\n', pos);
    size_t next = eol == std::string_view::npos ? header.size() : eol + 1;
    std::string_view line = header.substr(pos, next - pos);
    // The size check puts the colon right after the name, so "Subject" does not match "Subjects:".
    if (line.size() > name.size() && line[name.size()] == ':' && StartsWithNoCase(line, name)) {
      // The field runs on over every following line that begins with a blank.
      size_t end = next;
      while (end < header.size() && (header[end] == ' ' || header[end] == '\t')) {
        size_t e = header.find('\n', end);
        end = e == std::string_view::npos ? header.size() : e + 1;
      }
      std::string_view raw = header.substr(pos + name.size() + 1, end - pos - name.size() - 1);
      std::string value;
      value.reserve(raw.size());
      for (size_t i = 0; i < raw.size(); ++i) {
        char c = raw[i];
        if (c == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n') continue;
        if (c == '\n') {
          // The final LF ends the value; a CR before it was already skipped.
          if (i + 1 == raw.size()) break;
          continue;  // unfolding removes the line break before the continuation's blank
        }
        value += (c == '\t' || c == '\r') ? ' ' : c;
      }
      size_t start = value.find_first_not_of(' ');
      value.erase(0, start == std::string::npos ? value.size() : start);
      return value;
    }
    pos = next;
  }
  return std::nullopt;
}

bool ReadArticleHeaderText(const std::string& path, std::string& header) {
  header.clear();
  int fd = OpenNoFollow(path, O_RDONLY);
  if (fd < 0) return false;
  bool scrambled = IsScrambledFile(fd);
  // For a scrambled file, reads begin one byte in.
  off_t offset = scrambled ? 1 : 0;
  constexpr size_t kPiece = 8192;
  size_t searchFrom = 0;
  for (;;) {
    size_t had = header.size();
    header.resize(had + kPiece);
    ssize_t n = ::pread(fd, header.data() + had, kPiece, offset + static_cast<off_t>(had));
    header.resize(had + (n > 0 ? static_cast<size_t>(n) : 0));
    if (scrambled && n > 0) UnscrambleBytes(header.data() + had, static_cast<size_t>(n));
    // A header starting with CR LF is empty, and the result is an empty string with true.
    if (header.size() >= 2 && header.compare(0, 2, "\r\n") == 0) {
      header.clear();  // an empty header
      break;
    }
    size_t at = header.find("\r\n\r\n", searchFrom);
    if (at != std::string::npos) {
      // Keeps the last header line's CR LF but drops the blank line.
      header.resize(at + 2);
      break;
    }
    // At end of file without a blank line, the text read so far is returned with true.
    if (n <= 0) break;
    if (header.size() > kMaxHeaderBytes) {
      ::close(fd);
      header.clear();
      return false;
    }
    // Resuming three bytes back finds a CR LF CR LF that is split across two pieces.
    searchFrom = header.size() > 3 ? header.size() - 3 : 0;
  }
  ::close(fd);
  return true;
}

}  // namespace bvk
