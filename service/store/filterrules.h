#pragma once
// Article filter rules of a newsgroup: ";"-joined conditions on a header field, the delivering
// feed (HOST) or the article size in KB (SIZE), each with an optional "~" action
// ("D..." drop, "C<group>" copy, "M<group>" move). The first matching rule wins.
#include <cstdint>
#include <string>
#include <string_view>

#include "service/store/articleheader.h"

namespace bvk {

constexpr size_t kFilterRulesWidth = 512;

// One rule taken apart. The operator is searched in the order "!=", "=", "<", ">"; the value is
// cleaned of quotes and blanks; the action is the text after the first "~".
struct FilterRule {
  enum class Op { kEqual, kNotEqual, kLess, kGreater };
  std::string_view field;
  Op op = Op::kEqual;
  std::string_view value;
  std::string_view action;
};

// False for a rule without an operator (which never matches).
bool ParseFilterRule(std::string_view text, FilterRule& rule);

// True when a rule matches; `action` then holds its action text (after "~", may be empty).
bool MatchFilterRules(const HeaderRecord& header, std::string_view rules,
                      std::string_view originFeed, int64_t articleSize, std::string& action);

// The group named by a copy or move action: the text after its first letter without leading
// blanks and "<", trailing blanks and ">".
std::string FilterActionTarget(std::string_view action);

}  // namespace bvk
