#pragma once
// Group pattern lists, one rule for the service and the tools (feeds, access lists, push
// marking, NEWNEWS): a token names a group when it equals the name, is a prefix of it ending at
// a "." boundary ("comp" names comp.lang.c, not computer), or holds "*" and matches as a
// wildcard. Case is ignored.
#include <functional>
#include <string_view>

namespace bvk {

bool GroupTokenNames(std::string_view token, std::string_view name);
// The first token that names the name decides ("!": refuse); none: true when the list holds no
// admitting token. Tokens are separated by "," and ";" and trimmed of blanks.
bool MatchGroupPatterns(std::string_view name, std::string_view patterns);

// Calls fn with each non-empty blank-trimmed token between separators until fn returns false.
void ForEachGroupToken(std::string_view list, std::string_view separators,
                       const std::function<bool(std::string_view token)>& fn);

}  // namespace bvk
