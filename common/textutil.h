#pragma once
// Text helpers shared by every program: the "*" comparison of group, host and filter patterns,
// field and token splitting, header and mail-address helpers.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// The case-insensitive order, case folding and "*" matching are the platform's, under the same
// names: CompareNoCase, EqualsNoCase, StartsWithNoCase, ToLowerAscii, MatchWildcard.
#include "platform/text.h"

namespace bvk {

// 0 when they match. The side holding "*" is the pattern, matched as MatchWildcard does; without
// a "*" on either side, CompareNoCase. Where the caller knows the pattern side it calls
// MatchWildcard: text from outside is never a pattern.
int CompareWildcard(std::string_view a, std::string_view b);

bool GetField(std::string_view text, int n, char separator, std::string& out);
// Copies up to the first delimiter; returns the position after it (or the text's end).
size_t NextToken(std::string_view text, std::string& out, std::string_view delimiters);

std::optional<std::string> MatchHeaderLine(std::string_view line, std::string_view name);
bool MatchPatternList(std::string_view name, std::string_view list);
long FindTextNoCase(std::string_view haystack, std::string_view needle);
bool FindHeaderField(std::string_view header, std::string_view name, std::string& value);
std::string TrimChar(std::string_view text, char c);
// Blanks are spaces and tabs; the trims cut them off both ends or the end only.
bool IsBlank(char c);
std::string_view TrimBlanks(std::string_view text);
std::string_view TrimTrailingBlanks(std::string_view text);
bool SplitMailAddress(std::string_view value, std::string& user, std::string& host,
                      std::string* word = nullptr);
size_t FirstMailAddress(std::string_view list, std::string& address);

}  // namespace bvk
