/*
 * Evaluates a newsgroup's filter rules against one article. MatchFilterRules cuts the rule text to
 * the width, splits it at ";", and parses each piece with ParseFilterRule. It then tests the piece
 * with MatchOne, which looks at SIZE, HOST or a named header field and turns a three-way
 * comparison into the operator's answer through Compare. The FilterRule views point into the text
 * they were parsed from, so that text must outlive them.
 */
#include "service/store/filterrules.h"

#include <cstdlib>

#include "common/textutil.h"

namespace bvk {
namespace {

using Op = FilterRule::Op;

// Strips leading quotes and blanks and trailing quotes, blanks and semicolons: " 'alt.*'; "
// becomes "alt.*".
std::string_view CleanValue(std::string_view value) {
  while (!value.empty() && (value.front() == '\'' || value.front() == ' ')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == '\'' || value.back() == ' ' || value.back() == ';')) {
    value.remove_suffix(1);
  }
  return value;
}

bool Compare(int result, Op op) {
  switch (op) {
    case Op::kEqual: return result == 0;
    case Op::kNotEqual: return result != 0;
    case Op::kLess: return result < 0;
    case Op::kGreater: return result > 0;
  }
  return false;
}

// Leading decimal digits; anything else counts as 0.
int64_t KilobytesOf(std::string_view value) {
  int64_t n = 0;
  for (char c : value) {
    if (c < '0' || c > '9') break;
    n = n * 10 + (c - '0');
    // Stops once past 2^40, so the product below stays far inside int64_t; "12k" gives 12 * 1024 =
    // 12288.
    if (n > (int64_t{1} << 40)) break;
  }
  return n * 1024;
}

// Header fields the rules may name; the name must be written exactly, colon included.
const std::string* HeaderField(const HeaderRecord& header, std::string_view name) {
  if (EqualsNoCase(name, "Newsgroups:")) return &header.Newsgroups;
  if (EqualsNoCase(name, "From:")) return &header.From;
  if (EqualsNoCase(name, "Subject:")) return &header.Subject;
  if (EqualsNoCase(name, "Date:")) return &header.Date;
  if (EqualsNoCase(name, "Message-ID:")) return &header.MessageId;
  if (EqualsNoCase(name, "Path:")) return &header.Path;
  return nullptr;
}

// Only the rule's value is a pattern: a "*" in an article's header is an ordinary character.
int CompareToRule(std::string_view articleValue, std::string_view ruleValue) {
  const bool pattern = ruleValue.find('*') != std::string_view::npos;
  if (pattern && MatchWildcard(ruleValue, articleValue)) return 0;
  int result = CompareNoCase(articleValue, ruleValue);
  // A pattern that fails to match is never equal, even when its text equals the article's; "<" and
  // ">" still use the plain case-insensitive order.
  return (pattern && result == 0) ? 1 : result;
}

bool MatchOne(const HeaderRecord& header, const FilterRule& c, std::string_view originFeed,
              int64_t articleSize) {
  if (EqualsNoCase(c.field, "SIZE")) {
    int64_t limit = KilobytesOf(c.value);
    // Bytes against bytes: "SIZE>100" against a 150000-byte article compares with 102400 and
    // yields 1, so kGreater holds.
    int result = articleSize < limit ? -1 : (articleSize > limit ? 1 : 0);
    return Compare(result, c.op);
  }
  if (EqualsNoCase(c.field, "HOST")) return Compare(CompareToRule(originFeed, c.value), c.op);
  const std::string* field = HeaderField(header, c.field);
  // A field name that names no header matches under every operator's test as false, "!=" included.
  if (field == nullptr) return false;
  return Compare(CompareToRule(*field, c.value), c.op);
}

}  // namespace

bool ParseFilterRule(std::string_view text, FilterRule& rule) {
  // Reset first, so a rule without an operator leaves no views from an earlier parse.
  rule = FilterRule{};
  std::string_view condition = text;
  // The action is cut off before the operator search, so an operator inside the action is not
  // taken.
  if (size_t tilde = text.find('~'); tilde != std::string_view::npos) {
    condition = text.substr(0, tilde);
    rule.action = text.substr(tilde + 1);
  }
  static constexpr struct {
    std::string_view token;
    Op op;
  } kOperators[] = {{"!=", Op::kNotEqual}, {"=", Op::kEqual}, {"<", Op::kLess}, {">", Op::kGreater}};
  for (const auto& candidate : kOperators) {
    size_t at = condition.find(candidate.token);
    if (at == std::string_view::npos) continue;
    // The field keeps any blank before the operator, and HeaderField then finds no field for it.
    rule.field = condition.substr(0, at);
    rule.op = candidate.op;
    rule.value = CleanValue(condition.substr(at + candidate.token.size()));
    return true;
  }
  return false;
}

bool MatchFilterRules(const HeaderRecord& header, std::string_view rules,
                      std::string_view originFeed, int64_t articleSize, std::string& action) {
  // Cleared, so a false return leaves no action behind.
  action.clear();
  // Longer text keeps its first width - 1 characters: 600 characters become 511.
  if (rules.size() >= kFilterRulesWidth) rules = rules.substr(0, kFilterRulesWidth - 1);
  size_t pos = 0;
  // The "<=" lets an empty piece after a final ";" be parsed; it has no operator and never
  // matches.
  while (pos <= rules.size()) {
    while (pos < rules.size() && rules[pos] == ' ') ++pos;
    size_t end = rules.find(';', pos);
    FilterRule rule;
    if (ParseFilterRule(rules.substr(pos, end == std::string_view::npos ? end : end - pos), rule) &&
        MatchOne(header, rule, originFeed, articleSize)) {
      action.assign(rule.action);
      return true;
    }
    if (end == std::string_view::npos) break;
    pos = end + 1;
  }
  return false;
}

std::string FilterActionTarget(std::string_view action) {
  if (action.empty()) return {};
  // The action's first letter is skipped: "M <alt.test> " gives "alt.test".
  std::string_view target = action.substr(1);
  while (!target.empty() && (target.front() == ' ' || target.front() == '<')) target.remove_prefix(1);
  while (!target.empty() && (target.back() == ' ' || target.back() == '>')) target.remove_suffix(1);
  return std::string(target);
}

}  // namespace bvk
