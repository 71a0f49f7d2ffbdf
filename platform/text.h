#pragma once
// Base text helpers of every layer: ASCII case folding, the one case-insensitive order of names,
// and "*" matching. Case folding touches a-z/A-Z only; every other byte stays as it is.
#include <string>
#include <string_view>

namespace bvk {

// The one order of names, group names and message-ids: a-z folded to A-Z, then unsigned bytes;
// a text that begins another sorts first. <0, 0, >0.
int CompareNoCase(std::string_view a, std::string_view b);
bool EqualsNoCase(std::string_view a, std::string_view b);
bool StartsWithNoCase(std::string_view text, std::string_view prefix);
std::string ToLowerAscii(std::string_view text);

// "*" matches any run (with backtracking), every other character itself ignoring case. An empty
// pattern matches only the empty text.
bool MatchWildcard(std::string_view pattern, std::string_view subject);
// A file-name mask: as MatchWildcard, and "?" matches any one character; an empty mask and
// "*.*" match every name.
bool MatchFileMask(std::string_view mask, std::string_view name);

}  // namespace bvk
