/*
 * Reads a received article's header, either from a text already in memory or from its file by
 * positioned reads, and looks for the empty line within kMaxHeaderBytes plus the separator's four
 * bytes. It then copies chosen fields into a HeaderRecord and checks Newsgroups, Message-ID, line
 * ends and the required fields. ReadReceivedHeader passes its bytes to SplitReceivedHeader, so
 * both paths keep the same limit. Each Check function returns an empty string when the header
 * passes and one of the header's error texts otherwise.
 */
#include "service/store/headercheck.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "common/recordcodec.h"
#include "common/textutil.h"

namespace bvk {
namespace {

// The CR LF ending the last field followed by the CR LF of the empty line; a header written with
// bare LF never matches.
constexpr std::string_view kEmptyLine = "\r\n\r\n";

std::string_view ValueAfter(std::string_view line, size_t nameLength) {
  std::string_view value = line.substr(nameLength);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  return value;
}

// Keeps at most width - 1 bytes, cut by CutUtf8; width 128 keeps up to 127.
std::string Cut(std::string_view value, size_t width) { return std::string(CutUtf8(value, width - 1)); }

}  // namespace

bool SplitReceivedHeader(std::string_view text, std::string_view& headerPart, bool& hasEmptyLine) {
  hasEmptyLine = false;
  headerPart = {};
  if (text.empty()) return false;
  // The window lets a header of exactly kMaxHeaderBytes still show its empty line; substr clamps
  // to a shorter text.
  std::string_view window = text.substr(0, kMaxHeaderBytes + kEmptyLine.size());
  size_t end = window.find(kEmptyLine);
  if (end != std::string_view::npos) {
    headerPart = text.substr(0, end);
    hasEmptyLine = true;
    return true;
  }
  // Without an empty line, a text up to kMaxHeaderBytes is all header (hasEmptyLine stays false);
  // a longer one counts as having no header.
  if (text.size() > kMaxHeaderBytes) return false;
  headerPart = text;
  return true;
}

bool ReadReceivedHeader(int fd, std::string& headerPart, bool& hasEmptyLine) {
  // Most headers end within the first piece; one byte past the window tells a header that runs
  // past it from one that ends the file.
  constexpr size_t kLimit = kMaxHeaderBytes + kEmptyLine.size() + 1;
  // pread reads at an explicit offset, so the descriptor's own position is never moved.
  char piece[16 * 1024];
  std::string text;
  while (text.size() < kLimit) {
    ssize_t n = pread(fd, piece, std::min(sizeof piece, kLimit - text.size()),
                      static_cast<off_t>(text.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    // The empty line may straddle two pieces: search from just before the new bytes.
    size_t from = text.size() >= kEmptyLine.size() - 1 ? text.size() - (kEmptyLine.size() - 1) : 0;
    text.append(piece, static_cast<size_t>(n));
    if (text.find(kEmptyLine, from) != std::string::npos) break;
  }
  std::string_view part;
  // The text may hold up to kLimit bytes; the one byte past the window lets SplitReceivedHeader
  // refuse a header that runs on.
  if (!SplitReceivedHeader(text, part, hasEmptyLine)) return false;
  headerPart.assign(part);
  return true;
}

bool ReadWholeArticle(int fd, size_t size, std::string& text) {
  text.resize(size + 1);  // one byte more tells a file that grew since its size was taken
  size_t got = 0;
  for (;;) {
    // When the buffer fills, it doubles and reading goes on until pread returns 0, so a file that
    // grew is read whole; text ends at the bytes actually read, not at `size`.
    if (got == text.size()) text.resize(text.size() * 2);
    ssize_t n = pread(fd, text.data() + got, text.size() - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  text.resize(got);
  return true;
}

namespace {

constexpr std::string_view kMessageIdName = "Message-ID:";
constexpr std::string_view kNewsgroupsName = "Newsgroups:";
constexpr size_t kNewsgroupsWidth = 1024;

std::string_view MessageIdValue(std::string_view line) {
  std::string_view value = ValueAfter(line, kMessageIdName.size());
  while (!value.empty() && value.front() == '<') value.remove_prefix(1);
  while (!value.empty() && value.back() == '>') value.remove_suffix(1);
  return value;
}

}  // namespace

void ParseReceivedHeader(std::string_view headerPart, HeaderRecord& header) {
  // Each entry pairs a field name with a member pointer and a width; a line is matched
  // case-insensitively by prefix, and the first matching entry is used.
  static constexpr struct {
    std::string_view name;
    std::string HeaderRecord::*field;
    size_t width;
  } kFields[] = {
      {"From:", &HeaderRecord::From, 128},
      {"To:", &HeaderRecord::To, 128},
      {"Date:", &HeaderRecord::Date, 42},
      {kNewsgroupsName, &HeaderRecord::Newsgroups, kNewsgroupsWidth},
      {"Subject:", &HeaderRecord::Subject, 128},
      {kMessageIdName, &HeaderRecord::MessageId, 128},
      {"Path:", &HeaderRecord::Path, 1024},
      {"NNTP-Posting-Host:", &HeaderRecord::NntpPostingHost, 128},
  };
  ForEachHeaderField(headerPart, [&](std::string_view line) {
    for (const auto& f : kFields) {
      if (!StartsWithNoCase(line, f.name)) continue;
      std::string_view value = f.field == &HeaderRecord::MessageId
                                   ? MessageIdValue(line)
                                   : ValueAfter(line, f.name.size());
      header.*f.field = Cut(value, f.width);
      break;
    }
  });
}

std::vector<std::string> HeaderFieldValues(std::string_view headerPart, std::string_view name) {
  std::vector<std::string> values;
  ForEachHeaderField(headerPart, [&](std::string_view line) {
    // The colon must come right after the name, so "Message-ID :" or "Message-IDs:" is not
    // counted.
    if (line.size() > name.size() && line[name.size()] == ':' && StartsWithNoCase(line, name)) {
      values.emplace_back(TrimBlanks(line.substr(name.size() + 1)));
    }
  });
  return values;
}

std::vector<std::string> MessageIdFields(std::string_view headerPart) {
  // The name is passed without its colon, which HeaderFieldValues tests itself.
  return HeaderFieldValues(headerPart, kMessageIdName.substr(0, kMessageIdName.size() - 1));
}

std::string CheckNewsgroupsField(std::string_view headerPart) {
  const std::vector<std::string> values =
      HeaderFieldValues(headerPart, kNewsgroupsName.substr(0, kNewsgroupsName.size() - 1));
  if (values.size() > 1) return kRepeatedNewsgroupsError;
  // Cut to its field it would name groups nobody named.
  if (!values.empty() && values.front().size() >= kNewsgroupsWidth) return kNewsgroupsTooLongError;
  return {};
}

bool IsEmptyMessageIdValue(std::string_view value) { return value.empty() || value == "<>"; }

std::string CheckMessageId(std::string_view headerPart, std::string& id) {
  id.clear();
  const std::vector<std::string> fields = MessageIdFields(headerPart);
  if (fields.empty()) return {};
  if (fields.size() > 1) return kRepeatedMessageIdError;
  std::string_view value = fields.front();
  if (IsEmptyMessageIdValue(value)) return {};
  // Example: "<a@b>" goes on to the character test; "a@b" is malformed.
  if (value.size() < 2 || value.front() != '<' || value.back() != '>') return kMalformedMessageIdError;
  const std::string_view core = value.substr(1, value.size() - 2);
  for (char c : core) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x21 || u > 0x7e || c == '<' || c == '>') return kMalformedMessageIdError;
  }
  const size_t at = core.rfind('@');
  // The last '@' is used; "<@b>" and "<a@>" are refused.
  if (at == std::string_view::npos || at == 0 || at + 1 == core.size()) return kMalformedMessageIdError;
  // Length is checked only after the form, so a well-formed but long id gets
  // kMessageIdTooLongError.
  if (core.size() > kMaxMessageIdLength) return kMessageIdTooLongError;
  id.assign(core);
  return {};
}

bool HasBareLineFeed(std::string_view text) {
  for (size_t lf = text.find('\n'); lf != std::string_view::npos; lf = text.find('\n', lf + 1)) {
    // Example: in "A\r\nB\n" the first LF follows CR, the second follows 'B', so the result is
    // true; an LF at position 0 also counts.
    if (lf == 0 || text[lf - 1] != '\r') return true;
  }
  return false;
}

std::string CheckRequiredHeaders(const HeaderRecord& header) {
  // Only the first missing field is reported, in this order.
  if (header.From.empty()) return kMissingFromError;
  if (header.Newsgroups.empty()) return kMissingNewsgroupsError;
  if (header.Subject.empty()) return kMissingSubjectError;
  return {};
}

}  // namespace bvk
