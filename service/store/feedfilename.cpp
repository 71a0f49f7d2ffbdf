/*
 * Copies the feed name with "/", "\", bytes below 0x20 and 0x7f each replaced by "_", then appends
 * the suffix unchanged.
 */
#include "service/store/feedfilename.h"

namespace bvk {

std::string FeedFileName(std::string_view feedName, std::string_view suffix) {
  std::string out;
  out.reserve(feedName.size() + suffix.size());
  for (char c : feedName) {
    const auto u = static_cast<unsigned char>(c);
    out += (c == '/' || c == '\\' || u < 0x20 || u == 0x7f) ? '_' : c;
  }
  out += suffix;
  return out;
}

}  // namespace bvk
