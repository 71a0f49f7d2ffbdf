/*
 * Splits pattern lists into trimmed tokens and decides whether a group is admitted:
 * MatchGroupPatterns walks the tokens through ForEachGroupToken and tests each with
 * GroupTokenNames.
 */
#include "common/grouppatterns.h"

#include "common/textutil.h"

namespace bvk {

void ForEachGroupToken(std::string_view list, std::string_view separators,
                       const std::function<bool(std::string_view token)>& fn) {
  size_t pos = 0;
  while (pos <= list.size()) {
    size_t end = list.find_first_of(separators, pos);
    std::string_view token = TrimBlanks(list.substr(pos, end == std::string_view::npos ? end : end - pos));
    if (!token.empty() && !fn(token)) return;
    if (end == std::string_view::npos) break;
    pos = end + 1;
  }
}

bool GroupTokenNames(std::string_view token, std::string_view name) {
  if (token.find('*') != std::string_view::npos) return MatchWildcard(token, name);
  if (!StartsWithNoCase(name, token)) return false;
  // A prefix counts only at a component boundary: token "comp" against "comp.lang" finds '.' at
  // index 4, against "computer" finds 'u'.
  return name.size() == token.size() || name[token.size()] == '.';
}

bool MatchGroupPatterns(std::string_view name, std::string_view patterns) {
  bool decided = false, result = false, admitting = false;
  ForEachGroupToken(patterns, ",;", [&](std::string_view token) {
    bool refuse = token.front() == '!';
    std::string_view text = refuse ? TrimBlanks(token.substr(1)) : token;
    admitting = admitting || !refuse;
    if (!text.empty() && GroupTokenNames(text, name)) {
      decided = true;
      result = !refuse;
      return false;
    }
    return true;
  });
  if (decided) return result;
  // No token named the group, so the whole list is scanned for an admitting token: "!alt" alone
  // admits "comp.lang", while "sci,!alt" refuses it.
  ForEachGroupToken(patterns, ",;", [&](std::string_view token) {
    admitting = admitting || token.front() != '!';
    return true;
  });
  return !admitting;
}

}  // namespace bvk
