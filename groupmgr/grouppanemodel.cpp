/*
 * Holds the rules of the property pane that do not depend on its view. One table links check box
 * ids to record flags and serves both loading and storing. Small formatters build the name and
 * statistics texts. Parsing helpers read numbers and split or join ";" lists against fixed field
 * widths.
 */
#include "groupmgr/grouppanemodel.h"

#include <cstdio>

#include "common/textutil.h"
#include "platform/time.h"

namespace bvk::groupmgr {

// 210 is inverted: the public box is checked while kRestricted is clear.
const std::vector<FlagBox> kFlagBoxes = {
    {150, groupflags::kNewsgroup, false}, {200, groupflags::kPosting, false},
    {210, groupflags::kRestricted, true}, {220, groupflags::kSizeLimit, false},
    {240, groupflags::kMailCopy, false},  {270, groupflags::kOwnExpiry, false},
};

// For example, with kRestricted set, box 210 gives true != true, so it shows unchecked.
bool FlagBoxChecked(const FlagBox& box, uint32_t flags) { return ((flags & box.flag) != 0) != box.inverted; }

uint32_t StoreFlagBoxes(uint32_t flags, const std::function<bool(int id)>& checked) {
  for (const FlagBox& box : kFlagBoxes) {
    // Each flag of the table is cleared first, so an unchecked box leaves its bit off.
    flags &= ~box.flag;
    if (checked(box.id) != box.inverted) flags |= box.flag;
  }
  return flags;
}

std::string PaneNameText(std::string_view name, bool newsgroup) {
  // The empty root name always shows as "*", whatever `newsgroup` says.
  if (name.empty()) return "*";
  return newsgroup ? std::string(name) : std::string(name) + ".*";
}

std::string NameOfPaneText(std::string_view text) {
  // Only a trailing ".*" is stripped; "*" alone comes back unchanged.
  if (text.ends_with(".*")) text.remove_suffix(2);
  return std::string(text);
}

std::string ArticleCountText(int32_t count, int32_t low, int32_t high) {
  // Zero or negative counts show without a range.
  if (count < 1) return std::to_string(count);
  return std::to_string(count) + " (" + std::to_string(low) + "-" + std::to_string(high) + ")";
}

std::string BytesText(int32_t bytes) {
  if (bytes < 2048) return std::to_string(bytes) + " Bytes";
  // From 2048 up the size is rounded to the nearest KByte: 3000 gives (3000+512)/1024 = 3.
  const uint32_t kb = (static_cast<uint32_t>(bytes) + 512) / 1024;
  return std::to_string(kb) + " KByte";
}

std::string DosStampText(uint16_t date, uint16_t time) {
  int year, month, day, hour, minute, second;
  UnpackDosDate(date, year, month, day);
  UnpackDosTime(time, hour, minute, second);
  char text[48];
  std::snprintf(text, sizeof text, "%02d.%02d.%02d  %02d:%02d", day, month, year, hour, minute);
  return text;
}

int32_t NumberOfText(std::string_view text) {
  text = TrimBlanks(text);
  int64_t n = 0;
  for (char c : text) {
    // Reading stops at the first non-digit, so "12kb" gives 12 and "-5" gives 0.
    if (c < '0' || c > '9') break;
    n = n * 10 + (c - '0');
    // Values past INT32_MAX clamp instead of wrapping; n is 64-bit, so the test comes before any
    // overflow.
    if (n > INT32_MAX) return INT32_MAX;
  }
  return static_cast<int32_t>(n);
}

bool CanSavePane(std::string_view nameText, bool sizeLimit, std::string_view sizeText, bool ownExpiry,
                 std::string_view expiryText) {
  // The compare ignores case, so the root's shown name "*" is rejected as well.
  if (nameText.empty() || nameText.find(' ') != std::string_view::npos || EqualsNoCase(nameText, "*")) return false;
  if (sizeLimit && NumberOfText(sizeText) < 1) return false;
  if (ownExpiry && NumberOfText(expiryText) < 1) return false;
  return true;
}

std::optional<std::string> JoinFieldList(const std::vector<std::string>& items, size_t width) {
  std::string out;
  for (const auto& item : items) {
    if (!out.empty()) out += ';';
    out += item;
  }
  // The +1 reserves the NUL, so a width of 512 lets the joined text hold 511 characters.
  if (out.size() + 1 > width) return std::nullopt;
  return out;
}

std::vector<std::string> SplitFilterRules(std::string_view rules) {
  std::vector<std::string> out;
  size_t pos = 0;
  while (pos <= rules.size()) {
    size_t end = rules.find(';', pos);
    std::string_view piece = rules.substr(pos, end == std::string_view::npos ? end : end - pos);
    // Empty pieces from ";;" or a trailing ";" are dropped, and an empty field gives no rules.
    if (!piece.empty()) out.emplace_back(piece);
    if (end == std::string_view::npos) break;
    pos = end + 1;
  }
  return out;
}

}  // namespace bvk::groupmgr
