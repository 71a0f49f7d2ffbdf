#pragma once
// Text helpers shared by every program: the one case-insensitive order, the "*" comparison of
// group, host and filter patterns, field and token splitting, header and mail-address helpers.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace bvk {

// The one order of names, group names and message-ids: a-z folded to A-Z, then unsigned bytes;
// a text that begins another sorts first. <0, 0, >0.
int CompareNoCase(std::string_view a, std::string_view b);
bool EqualsNoCase(std::string_view a, std::string_view b);
bool StartsWithNoCase(std::string_view text, std::string_view prefix);
std::string ToLowerAscii(std::string_view text);

// 0 when they match. The side holding "*" is the pattern; "*" matches any run (with backtracking).
int CompareWildcard(std::string_view a, std::string_view b);
// The same, with the pattern side named by the caller (text from outside is never a pattern).
bool MatchWildcard(std::string_view pattern, std::string_view subject);

bool GetField(std::string_view text, int n, char separator, std::string& out);
// Copies up to the first delimiter; returns the position after it (or the text's end).
size_t NextToken(std::string_view text, std::string& out, std::string_view delimiters);

std::optional<std::string> MatchHeaderLine(std::string_view line, std::string_view name);
bool MatchPatternList(std::string_view name, std::string_view list);
long FindTextNoCase(std::string_view haystack, std::string_view needle);
bool FindHeaderField(std::string_view header, std::string_view name, std::string& value);
std::string TrimChar(std::string_view text, char c);
bool SplitMailAddress(std::string_view value, std::string& user, std::string& host,
                      std::string* word = nullptr);
size_t FirstMailAddress(std::string_view list, std::string& address);

}  // namespace bvk
