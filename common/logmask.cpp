#include "common/logmask.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "common/recordcodec.h"
#include "common/textutil.h"

namespace bvk {

namespace {

constexpr std::string_view kMask = " **********";
constexpr size_t kLoginLineLimit = 127;

// A received line naming a login: keep it up to the login name, mask everything after. The
// cut is never later than the last blank, so a bare "... login name" hides the name as well.
std::string MaskLoginLine(std::string_view line) {
  std::string_view head = CutUtf8(line, kLoginLineLimit);
  size_t cut = head.rfind(' ');
  if (cut == std::string_view::npos) cut = head.size();
  std::string lower = ToLowerAscii(head);
  size_t at = lower.find(" login ");
  if (at != std::string::npos) {
    size_t name = head.find_first_not_of(' ', at + 7);
    if (name != std::string_view::npos) {
      // "LOGIN user|password" names the user only up to the bar.
      size_t nameEnd = head.find_first_of(" |", name);
      if (nameEnd != std::string_view::npos) cut = std::min(cut, nameEnd);
    }
  }
  return std::string(head.substr(0, cut)) + std::string(kMask);
}

// The words of a line joined by single blanks (blanks and tabs between them), no leading blank.
std::string SingleBlanked(std::string_view line) {
  std::string out;
  out.reserve(line.size());
  bool gap = false;
  for (char c : line) {
    if (c == ' ' || c == '\t') {
      gap = !out.empty();
      continue;
    }
    if (gap) out += ' ';
    gap = false;
    out += c;
  }
  return out;
}

// AUTHINFO PASS as the command dispatcher takes it: the command word, then (after blanks or none)
// the sub-command PASS in any case, then a blank before the password. `words` is single-blanked.
bool IsAuthinfoPass(std::string_view words) {
  constexpr std::string_view kWord = "AUTHINFO";
  if (!StartsWithNoCase(words, kWord)) return false;
  std::string_view rest = words.substr(kWord.size());
  if (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
  return StartsWithNoCase(rest, "PASS ");
}

// Whether the line holds "pass" or "login" in any case, as every line masked below does: the
// others, nearly all, are spared the copies of the full test.
// Whether the 8 bytes hold the byte b.
constexpr bool HasByte(uint64_t word, uint8_t b) {
  const uint64_t x = word ^ (0x0101010101010101ULL * b);
  return ((x - 0x0101010101010101ULL) & ~x & 0x8080808080808080ULL) != 0;
}

bool MayNeedMask(std::string_view line) {
  const char* p = line.data();
  for (size_t i = 0; i + 4 <= line.size();) {
    if (i + 8 <= line.size()) {
      // Eight at a time: a word can start only at a 'p' or an 'l' of either case (| 0x20 makes
      // both cases the small letter, and no other byte becomes one).
      uint64_t word;
      std::memcpy(&word, p + i, sizeof word);
      word |= 0x2020202020202020ULL;
      if (!HasByte(word, 'p') && !HasByte(word, 'l')) {
        i += 8;
        continue;
      }
    }
    const char c = static_cast<char>(p[i] | 0x20);
    if (c == 'p' && StartsWithNoCase(line.substr(i), "pass")) return true;
    if (c == 'l' && StartsWithNoCase(line.substr(i), "login")) return true;
    ++i;
  }
  return false;
}

}  // namespace

bool MayMaskLogLine(std::string_view direction, std::string_view line) {
  return MayNeedMask(line) && !EqualsNoCase(direction, "<DATA>");
}

void AppendMaskedLogLine(std::string& out, std::string_view direction, std::string_view line) {
  if (!MayMaskLogLine(direction, line)) {
    out.append(line);
    return;
  }
  out += MaskLogLine(direction, line);
}

std::string MaskLogLine(std::string_view direction, std::string_view line) {
  if (EqualsNoCase(direction, "<DATA>") || !MayNeedMask(line)) return std::string(line);
  // The service takes a tab or several blanks between words as one blank, so the tests see the
  // line in that form too: no spacing may carry a password past them.
  const std::string words = SingleBlanked(line);
  if (StartsWithNoCase(words, "PASS ")) return "PASS" + std::string(kMask);
  if (IsAuthinfoPass(words)) return "AUTHINFO PASS" + std::string(kMask);
  if (direction == "-->" && ToLowerAscii(words).find(" login ") != std::string::npos)
    return MaskLoginLine(words);
  return std::string(line);
}

std::string MaskLogText(std::string_view direction, std::string_view text) {
  std::string out;
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t end = text.find_first_of("\r\n", pos);
    if (end == std::string_view::npos) end = text.size();
    out += MaskLogLine(direction, text.substr(pos, end - pos));
    size_t next = text.find_first_not_of("\r\n", end);
    if (next == std::string_view::npos) next = text.size();
    out += text.substr(end, next - end);
    if (next >= text.size()) break;
    pos = next;
  }
  return out;
}

}  // namespace bvk
