#include "common/addresspattern.h"

#include <vector>

#include "common/textutil.h"

namespace bvk {

namespace {

constexpr size_t kMaxEntry = 31;
constexpr size_t kMaxComponent = 15;
constexpr int kMaxComponents = 4;

std::vector<std::string_view> Split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (;;) {
    size_t end = text.find(separator, start);
    parts.push_back(text.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

bool EntryMatches(std::string_view entry, const std::vector<std::string_view>& address) {
  std::vector<std::string_view> pattern = Split(entry.substr(0, kMaxEntry), '.');
  for (size_t i = 0; i < pattern.size() && i < address.size() && i < kMaxComponents; ++i) {
    if (!MatchWildcard(pattern[i].substr(0, kMaxComponent), address[i].substr(0, kMaxComponent)))
      return false;
  }
  return true;
}

}  // namespace

std::string DottedPeerAddress(std::string_view address) {
  constexpr std::string_view kMapped = "::ffff:";
  if (address.size() > kMapped.size() && StartsWithNoCase(address, kMapped) &&
      address.find('.') != std::string_view::npos)
    return std::string(address.substr(kMapped.size()));
  return std::string(address);
}

bool MatchAddressList(std::string_view address, std::string_view patterns, bool invert) {
  // An unknown peer is never admitted, not even by an empty list.
  if (address.empty()) return false;
  if (patterns.empty()) return true;
  const std::string dotted = DottedPeerAddress(address);
  const std::vector<std::string_view> components = Split(dotted, '.');
  bool matched = false;
  for (std::string_view entry : Split(patterns, ';')) {
    if (EntryMatches(entry, components)) {
      matched = true;
      break;
    }
  }
  return invert ? !matched : matched;
}

}  // namespace bvk
