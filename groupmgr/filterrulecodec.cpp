/*
 * Converts between a FilterForm and a rule text of the shape criterion, then optionally "~" and an
 * action. The criterion is "HOST='host'", "SIZE" with one of <, > or = and a number, or a header
 * name with a quoted condition. The action is "~D<Delete>", "~C<group>" or "~M<group>".
 * ComposeFilterRule writes the text. ReadFilterRule splits off the action with SplitAction, then
 * parses the criterion. DescribeFilterRule and FilterActionText build the column texts from the
 * same parse. The tables here are indexed by the dialog's list positions, so their orders must
 * stay in step.
 */
#include "groupmgr/filterrulecodec.h"

#include <array>

#include "common/groupname.h"
#include "common/textutil.h"

namespace bvk::groupmgr {

// The entries of these lists are in the same order as kDisplays, kOperators and kComparators,
// because the dialog stores a list's index as the position.
const char* const kHeaderDisplayList =
    "'Newsgroups' field;'From:' field;'Subject:' field;'Date:' field;'Message-ID:' field'";
const char* const kOperatorList =
    "is;is not;starts with;ends with;doesnt't start with;doesnt't end with;contains;doesn't contain";
const char* const kComparatorList = "smaller than;larger than;equal";

namespace {

// Holds six header names against five display texts: position 5 ("Path:") can be read and written
// but has no list entry.
constexpr std::array<const char*, kHeaderCount> kHeaders = {"Newsgroups:", "From:", "Subject:",
                                                            "Date:", "Message-ID:", "Path:"};
constexpr std::array<const char*, 5> kDisplays = {"'Newsgroups' field", "'From:' field",
                                                  "'Subject:' field", "'Date:' field",
                                                  "'Message-ID:' field'"};
constexpr std::array<const char*, kOperatorCount> kOperators = {
    "is", "is not", "starts with", "ends with", "doesnt't start with", "doesnt't end with",
    "contains", "doesn't contain"};
constexpr std::array<const char*, kComparatorCount> kComparators = {"smaller than", "larger than",
                                                                    "equal"};
// Condition formats by operator: prefix after the header name, then value, then suffix.
constexpr std::array<std::pair<const char*, const char*>, kOperatorCount> kConditions = {{
    {"='", "'"}, {"!='", "'"}, {"='", "*'"}, {"='*", "'"},
    {"!='", "*'"}, {"!='*", "'"}, {"='*", "*'"}, {"!='*", "*'"},
}};
// Parallel to kComparators. For example, comparator 1 ("larger than") writes "SIZE>".
constexpr std::array<char, kComparatorCount> kComparatorChars = {'<', '>', '='};

// Removes any number of leading characters found in chars. SkipTrailing does the same at the end.
std::string_view SkipLeading(std::string_view s, std::string_view chars) {
  while (!s.empty() && chars.find(s.front()) != std::string_view::npos) s.remove_prefix(1);
  return s;
}
std::string_view SkipTrailing(std::string_view s, std::string_view chars) {
  while (!s.empty() && chars.find(s.back()) != std::string_view::npos) s.remove_suffix(1);
  return s;
}

// The action part: the text before "~" stays in `rule`.
FilterAction SplitAction(std::string_view& rule, std::string& target) {
  target.clear();
  // The first "~" splits the text. For example, "SIZE>100~M<junk>" leaves "SIZE>100" in rule and
  // gives the target "junk".
  const size_t tilde = rule.find('~');
  if (tilde == std::string_view::npos) return FilterAction::kNone;
  std::string_view action = rule.substr(tilde + 1);
  rule = rule.substr(0, tilde);
  if (action.empty()) return FilterAction::kNone;
  // Clearing bit 0x20 upper-cases an ASCII letter, so "d", "c" and "m" are accepted too.
  const char letter = static_cast<char>(action.front() & ~0x20);
  if (letter == 'D') {
    target = "<Delete>";
    return FilterAction::kDelete;
  }
  if (letter != 'C' && letter != 'M') return FilterAction::kNone;
  // Strips the decoration around the group. For example, ": <junk> " becomes "junk".
  target = SkipTrailing(SkipLeading(action.substr(1), ": <"), " >");
  return letter == 'C' ? FilterAction::kCopy : FilterAction::kMove;
}

// Compares the prefix case-insensitively, so "host='x'" is a HOST rule.
bool IsCriterion(std::string_view rule, std::string_view word) {
  return rule.size() >= word.size() && EqualsNoCase(rule.substr(0, word.size()), word);
}

// After the header's ":": the operator and the value as the dialog wrote them.
void ReadComparison(std::string_view rest, int& op, std::string& value) {
  int base;
  if (rest.starts_with("!=")) {
    rest.remove_prefix(2);
    base = 1;
  } else if (rest.starts_with("=")) {
    rest.remove_prefix(1);
    base = 0;
  } else {
    // Text without "=" or "!=" reads as "is", with the trimmed rest as the value.
    op = 0;
    value = TrimBlanks(rest);
    return;
  }
  // Drops the quotes around the value and any blanks before the closing quote.
  rest = SkipTrailing(SkipLeading(rest, "'"), " '");
  const bool begins = rest.starts_with('*');
  // The size check makes a lone "*" count as a leading star only.
  const bool ends = rest.size() >= 2 && rest.ends_with('*');
  // is/is not, starts, ends, contains by the stars around the value.
  static constexpr int kByStars[2][4] = {{0, 2, 3, 6}, {1, 4, 5, 7}};
  // Traced example: "!='*abc'" gives base 1, a leading star and no trailing star. That is index 2,
  // so op 5 ("doesnt't end with"), whose kConditions entry {"!='*", "'"} writes the same text
  // back.
  op = kByStars[base][(begins ? 2 : 0) + (ends ? 1 : 0)];
  if (begins) rest.remove_prefix(1);
  if (ends) rest.remove_suffix(1);
  value = SkipTrailing(rest, " ");
}

// Takes a name that includes its colon. Returns -1 when no entry matches case-insensitively.
int HeaderPosition(std::string_view name) {
  for (int i = 0; i < kHeaderCount; ++i) {
    if (EqualsNoCase(name, kHeaders[static_cast<size_t>(i)])) return i;
  }
  return -1;
}

// Rejects the characters that separate or quote rule parts, plus CR and LF.
bool Clean(std::string_view text) { return text.find_first_of(";~'|\r\n") == std::string_view::npos; }

}  // namespace

std::string HeaderName(int position) {
  // Returns empty outside 0..5. HeaderDisplayName does the same outside 0..4.
  return position >= 0 && position < kHeaderCount ? kHeaders[static_cast<size_t>(position)] : "";
}

std::string HeaderDisplayName(int position) {
  return position >= 0 && position < static_cast<int>(kDisplays.size())
             ? kDisplays[static_cast<size_t>(position)]
             : "";
}

// Text that matches nothing takes the source list's last position. Towards header names that is
// position 4, which maps to "Message-ID:". Away from them it is position 5, which has no display
// entry, so the call returns false.
bool MapHeaderFieldName(std::string& text, bool toHeader) {
  const size_t sourceCount = toHeader ? kDisplays.size() : kHeaders.size();
  size_t position = sourceCount - 1;
  for (size_t i = 0; i < sourceCount; ++i) {
    if (EqualsNoCase(text, toHeader ? kDisplays[i] : kHeaders[i])) {
      position = i;
      break;
    }
  }
  const size_t targetCount = toHeader ? kHeaders.size() : kDisplays.size();
  if (position >= targetCount) return false;
  text = toHeader ? kHeaders[position] : kDisplays[position];
  return true;
}

std::string ComposeFilterRule(const FilterForm& form) {
  std::string rule;
  switch (form.criterion) {
    case FilterCriterion::kHeader: {
      // The operator picks the condition's prefix and suffix. For example, op 2 ("starts with") on
      // "Subject:" with "abc" gives "Subject:='abc*'". The clamp keeps an out-of-range op inside
      // the table.
      const auto& [prefix, suffix] = kConditions[static_cast<size_t>(std::clamp(form.op, 0, kOperatorCount - 1))];
      // Positions 0..4 use the table's name. Position 5, or any out-of-range value, uses
      // otherHeader as typed.
      rule = (form.header >= 0 && form.header < kHeaderCount - 1) ? HeaderName(form.header) : form.otherHeader;
      rule += prefix;
      rule += TrimBlanks(form.value);
      rule += suffix;
      break;
    }
    case FilterCriterion::kHost:
      rule = "HOST='" + std::string(TrimBlanks(form.host)) + "'";
      break;
    case FilterCriterion::kSize:
      rule = "SIZE";
      // The clamp keeps an out-of-range comparator on the table's last character, "=".
      rule += kComparatorChars[static_cast<size_t>(std::clamp(form.comparator, 0, kComparatorCount - 1))];
      rule += TrimBlanks(form.size);
      break;
  }
  switch (form.action) {
    case FilterAction::kNone: break;
    case FilterAction::kDelete: rule += "~D<Delete>"; break;
    // Targets are written untrimmed, exactly as the form holds them.
    case FilterAction::kCopy: rule += "~C<" + form.copyTarget + ">"; break;
    case FilterAction::kMove: rule += "~M<" + form.moveTarget + ">"; break;
  }
  return rule;
}

bool ReadFilterRule(std::string_view rule, FilterForm& form) {
  std::string target;
  // The action is split off first, so the criterion parsing below sees only the text before "~".
  form.action = SplitAction(rule, target);
  if (form.action == FilterAction::kCopy) form.copyTarget = target;
  if (form.action == FilterAction::kMove) form.moveTarget = target;
  if (IsCriterion(rule, "HOST")) {
    form.criterion = FilterCriterion::kHost;
    // Skips "=" and blanks, then the quotes. For example, "HOST='relay'" gives "relay".
    form.host = SkipTrailing(SkipLeading(SkipLeading(rule.substr(4), "= "), "'"), "'");
    return true;
  }
  if (IsCriterion(rule, "SIZE")) {
    form.criterion = FilterCriterion::kSize;
    const std::string_view rest = rule.substr(4);
    for (int i = 0; i < kComparatorCount; ++i) {
      // A first character that is none of <, > or = leaves the form's comparator as it was.
      if (!rest.empty() && rest.front() == kComparatorChars[static_cast<size_t>(i)]) form.comparator = i;
    }
    form.size = SkipLeading(rest, "=<> ");
    return true;
  }
  rule = SkipLeading(rule, " ");
  const size_t colon = rule.find(':');
  if (colon == std::string_view::npos) return false;
  form.criterion = FilterCriterion::kHeader;
  // The name keeps its colon, such as "Subject:", as HeaderPosition and otherHeader expect.
  const std::string_view name = rule.substr(0, colon + 1);
  const int position = HeaderPosition(name);
  // "Path:" (position 5) also takes this branch, so it is carried as otherHeader text like any
  // unknown name.
  if (position >= 0 && position < kHeaderCount - 1) {
    form.header = position;
  } else {
    form.header = kHeaderCount - 1;
    form.otherHeader = name;
  }
  ReadComparison(rule.substr(colon + 1), form.op, form.value);
  return true;
}

int DescribeFilterRule(std::string_view rule, std::string& sentence, std::string& target) {
  sentence.clear();
  const FilterAction action = SplitAction(rule, target);
  // Stays -1 when the rule has no action.
  int code = -1;
  if (action == FilterAction::kDelete) code = 5;
  if (action == FilterAction::kCopy) code = 6;
  if (action == FilterAction::kMove) code = 7;
  FilterForm form;
  // An unreadable criterion returns -1 with an empty sentence. rule has lost its action here, so
  // ReadFilterRule sees no "~".
  if (!ReadFilterRule(rule, form)) return -1;
  switch (form.criterion) {
    case FilterCriterion::kHost:
      sentence = "If the article comes from mail host '" + form.host + "'";
      break;
    case FilterCriterion::kSize: {
      // Reads the comparator character again because the sentence needs its word, not its index.
      const std::string_view rest = rule.substr(4);
      std::string comparator;
      for (int i = 0; i < kComparatorCount; ++i) {
        if (!rest.empty() && rest.front() == kComparatorChars[static_cast<size_t>(i)]) comparator = kComparators[static_cast<size_t>(i)];
      }
      sentence = "If the article size is " + comparator + " " + form.size + " KBytes";
      break;
    }
    case FilterCriterion::kHeader: {
      // A header outside the list is shown by its raw name, such as "Path:".
      std::string display = form.header < kHeaderCount - 1 ? HeaderDisplayName(form.header) : form.otherHeader;
      sentence = "If the " + display + " " + kOperators[static_cast<size_t>(form.op)] + " '" + form.value + "'";
      break;
    }
  }
  return code;
}

std::string FilterActionText(std::string_view rule) {
  std::string target;
  switch (SplitAction(rule, target)) {
    case FilterAction::kDelete: return "<Delete>";
    case FilterAction::kCopy: return "Copy to " + target;
    case FilterAction::kMove: return "Move to " + target;
    case FilterAction::kNone: break;
  }
  return {};
}

std::string FilterFormProblem(const FilterForm& form) {
  switch (form.criterion) {
    case FilterCriterion::kHeader:
      // The criterion is checked first; only the chosen action's target is checked after it.
      if (!Clean(form.value)) return "The search text may not hold ; ~ ' or |.";
      if (form.header == kHeaderCount - 1 && !Clean(form.otherHeader)) return "The header name may not hold ; ~ ' or |.";
      break;
    case FilterCriterion::kHost:
      if (!Clean(form.host)) return "The host may not hold ; ~ ' or |.";
      break;
    case FilterCriterion::kSize: {
      const std::string_view size = TrimBlanks(form.size);
      // Allows only digits after trimming: "12 " passes, "1.5" and "" are refused.
      if (size.empty() || size.find_first_not_of("0123456789") != std::string_view::npos) {
        return "The size must be a number of KBytes.";
      }
      break;
    }
  }
  if (form.action == FilterAction::kCopy && !IsValidGroupName(form.copyTarget)) return "The copy target is not a newsgroup name.";
  if (form.action == FilterAction::kMove && !IsValidGroupName(form.moveTarget)) return "The move target is not a newsgroup name.";
  return {};
}

// Checks only the field that the chosen criterion needs. An empty copy or move target is left to
// FilterFormProblem.
bool FilterFormFilled(const FilterForm& form) {
  switch (form.criterion) {
    case FilterCriterion::kHeader: return !TrimBlanks(form.value).empty();
    case FilterCriterion::kHost: return !TrimBlanks(form.host).empty();
    case FilterCriterion::kSize: return !TrimBlanks(form.size).empty();
  }
  return false;
}

}  // namespace bvk::groupmgr
