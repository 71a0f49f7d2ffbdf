#include "common/logmask.h"

#include <algorithm>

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
      size_t nameEnd = head.find(' ', name);
      if (nameEnd != std::string_view::npos) cut = std::min(cut, nameEnd);
    }
  }
  return std::string(head.substr(0, cut)) + std::string(kMask);
}

}  // namespace

std::string MaskLogLine(std::string_view direction, std::string_view line) {
  if (EqualsNoCase(direction, "<DATA>")) return std::string(line);
  if (StartsWithNoCase(line, "PASS ")) return "PASS" + std::string(kMask);
  if (StartsWithNoCase(line, "AUTHINFO PASS ")) return "AUTHINFO PASS" + std::string(kMask);
  if (direction == "-->" && ToLowerAscii(line).find(" login ") != std::string::npos)
    return MaskLoginLine(line);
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
