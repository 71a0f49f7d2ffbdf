#include "service/store/articleheader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "common/clampedcount.h"
#include "common/recordcodec.h"
#include "common/scramble.h"
#include "common/textutil.h"
#include "platform/fs.h"

namespace bvk {

namespace {

// An article file read as plain text, scrambled or not.
class ArticleText {
 public:
  explicit ArticleText(const std::string& path) : fd_(OpenNoFollow(path, O_RDONLY)) {
    struct stat st {};
    if (fd_ < 0 || ::fstat(fd_, &st) != 0) return;
    fileSize_ = st.st_size;
    scrambled_ = IsScrambledFile(fd_);
    base_ = scrambled_ ? 1 : 0;
  }
  ~ArticleText() {
    if (fd_ >= 0) ::close(fd_);
  }
  ArticleText(const ArticleText&) = delete;
  ArticleText& operator=(const ArticleText&) = delete;
  bool Opened() const { return fd_ >= 0; }
  int64_t FileSize() const { return fileSize_; }
  int64_t TextSize() const { return fileSize_ > base_ ? fileSize_ - base_ : 0; }
  // Up to `count` bytes of text from `offset`.
  std::string Read(int64_t offset, size_t count) const {
    std::string out(count, '\0');
    ssize_t got = ::pread(fd_, out.data(), count, offset + base_);
    out.resize(got > 0 ? got : 0);
    if (scrambled_) UnscrambleBytes(out.data(), out.size());
    return out;
  }

 private:
  int fd_;
  int64_t fileSize_ = 0;
  int64_t base_ = 0;
  bool scrambled_ = false;
};

// Most headers end within the first piece; only a longer one costs the whole window.
constexpr size_t kFirstPiece = 16 * 1024;

// The header part: the text before the first empty line. False when there is none within
// 64 KiB of a longer text. `end` receives the offset of the empty line's CR LF CR LF, or npos.
// `read` receives the bytes read from the start: the header and often the whole article.
bool HeaderPart(const ArticleText& text, std::string& header, size_t& end, std::string& read) {
  read = text.Read(0, kFirstPiece);
  end = read.find("\r\n\r\n");
  if (end == std::string::npos && read.size() == kFirstPiece) {
    read = text.Read(0, kMaxHeaderBytes + 4);
    end = read.find("\r\n\r\n");
  }
  if (end != std::string::npos) {
    header.assign(read, 0, end);
    return true;
  }
  header.assign(read, 0, std::min(read.size(), kMaxHeaderBytes + 4));
  return text.TextSize() <= static_cast<int64_t>(kMaxHeaderBytes);
}

template <typename Fn>
void ForEachHeaderLine(std::string_view header, Fn fn) {
  size_t pos = 0;
  while (pos < header.size()) {
    size_t eol = header.find("\r\n", pos);
    std::string_view line = header.substr(pos, eol == std::string_view::npos ? eol : eol - pos);
    size_t skip = line.find_first_not_of(" \t\r\n");
    fn(skip == std::string_view::npos ? std::string_view() : line.substr(skip));
    if (eol == std::string_view::npos) break;
    pos = eol + 2;
  }
}

// The value after "name:" with the blanks after the colon skipped, when the line carries it.
bool ValueOf(std::string_view line, std::string_view name, std::string_view& value) {
  if (line.size() <= name.size() || line[name.size()] != ':' || !StartsWithNoCase(line, name)) {
    return false;
  }
  value = line.substr(name.size() + 1);
  size_t start = value.find_first_not_of(" \t");
  value = start == std::string_view::npos ? std::string_view() : value.substr(start);
  return true;
}

// The article's Lines after its header's: every CR LF ends a line, and a last line without one
// counts too.
class LineCount {
 public:
  void Add(std::string_view chunk) {
    for (char c : chunk) {
      if (c == '\n' && lastWasCr_) {
        ++lines_;
        openLine_ = false;
      } else if (c != '\r') {
        openLine_ = true;
      }
      lastWasCr_ = c == '\r';
    }
  }
  int32_t End() const { return lines_ + (openLine_ || lastWasCr_ ? 1 : 0); }

 private:
  bool lastWasCr_ = false, openLine_ = false;
  int32_t lines_ = 0;
};

std::string Cut(std::string_view value, size_t width) { return std::string(CutUtf8(value, width - 1)); }

}  // namespace

bool ParseArticleHeader(const std::string& path, HeaderRecord& h) {
  ArticleText text(path);
  if (!text.Opened() || text.FileSize() == 0) return false;
  h.Size = ClampedCount(text.TextSize());  // the article, without a scramble mark
  std::string header, read;
  size_t end;
  if (!HeaderPart(text, header, end, read)) return false;
  int64_t bodyStart = end == std::string::npos ? -1 : static_cast<int64_t>(end) + 4;
  if (bodyStart >= 0) h.BodyLength = static_cast<int32_t>(text.TextSize() - bodyStart);
  int hits = 0;
  int32_t lines = 0;
  ForEachHeaderLine(header, [&](std::string_view) { ++lines; });
  ForEachHeaderField(header, [&](std::string_view line) {
    std::string_view v;
    if (ValueOf(line, "From", v)) {
      h.From = Cut(v, 128), ++hits;
    } else if (ValueOf(line, "To", v)) {
      h.To = Cut(v, 128);
    } else if (ValueOf(line, "Date", v)) {
      h.Date = Cut(v, 42), ++hits;
    } else if (ValueOf(line, "Newsgroups", v)) {
      h.Newsgroups = Cut(v, 1024), ++hits;
    } else if (ValueOf(line, "Subject", v)) {
      h.Subject = Cut(v, 128), ++hits;
    } else if (ValueOf(line, "Message-ID", v)) {
      while (!v.empty() && v.front() == '<') v.remove_prefix(1);
      while (!v.empty() && v.back() == '>') v.remove_suffix(1);
      h.MessageId = Cut(v, 128);
    } else if (ValueOf(line, "Path", v)) {
      h.Path = Cut(v, 1024);
    } else if (ValueOf(line, "Xref", v)) {
      h.Xref = Cut(v, 1024);
    }
  });
  // The rest counts in one pass from the header's end.
  LineCount rest;
  rest.Add(std::string_view(read).substr(header.size()));
  int64_t offset = static_cast<int64_t>(read.size());
  for (std::string chunk; !(chunk = text.Read(offset, 65536)).empty(); offset += chunk.size()) {
    rest.Add(chunk);
  }
  h.Lines = lines + rest.End();
  return hits >= 4;
}

bool ArticleSizeAndLinesOfText(std::string_view text, int32_t& size, int32_t& lines) {
  // As HeaderPart finds the header in its first piece.
  const size_t end = text.find("\r\n\r\n");
  if (text.substr(0, 2) == "\r\n" || end == std::string_view::npos || end + 4 > kFirstPiece) return false;
  int32_t headerLines = 0;
  ForEachHeaderLine(text.substr(0, end), [&](std::string_view) { ++headerLines; });
  LineCount rest;
  rest.Add(text.substr(end));
  size = ClampedCount(static_cast<int64_t>(text.size()));
  lines = headerLines + rest.End();
  return true;
}

bool GetArticleHeader(const std::string& path, std::string_view name, std::string& value) {
  if (!name.empty() && name.back() == ':') name.remove_suffix(1);
  ArticleText text(path);
  if (!text.Opened() || text.FileSize() == 0 || name.empty()) return false;
  std::string header, read;
  size_t end;
  if (!HeaderPart(text, header, end, read)) return false;
  bool found = false;
  ForEachHeaderField(header, [&](std::string_view line) {
    std::string_view v;
    if (!found && ValueOf(line, name, v)) {
      found = true;
      value = std::string(CutUtf8(v, 4095));
    }
  });
  return found;
}

}  // namespace bvk
