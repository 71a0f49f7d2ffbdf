#pragma once
// The filter rule texts of a group as the filter dialog writes and reads them: one criterion (a
// header comparison, the delivering host, the article size in KB) and one action (delete, copy
// to a group, move to a group). Compose(Read(t)) gives t back for every text Compose writes, so
// a rule the administrator opens and confirms is stored unchanged. The service evaluates the
// same texts (its filter rules).
#include <algorithm>
#include <string>
#include <string_view>

namespace bvk::groupmgr {

enum class FilterCriterion { kHeader, kHost, kSize };
enum class FilterAction { kNone, kDelete, kCopy, kMove };

// Positions in the dialog's lists.
constexpr int kHeaderCount = 6;      // five offered, the sixth ("Path:") only read back
constexpr int kOperatorCount = 8;    // is, is not, starts with, ends with, ... doesn't contain
constexpr int kComparatorCount = 3;  // smaller than, larger than, equal

struct FilterForm {
  FilterCriterion criterion = FilterCriterion::kHeader;
  int header = 0;                  // kHeaderCount - 1: otherHeader, a name the list lacks
  std::string otherHeader = "Path:";
  int op = 0;
  std::string value;  // search text
  std::string host;
  int comparator = 0;
  std::string size = "2048";
  FilterAction action = FilterAction::kDelete;
  std::string copyTarget;
  std::string moveTarget;
};

// The ";"-lists of the dialog's drop-down lists.
extern const char* const kHeaderDisplayList;
extern const char* const kOperatorList;
extern const char* const kComparatorList;

// Header name in a rule ("Subject:") and the text the list shows ("'Subject:' field") by position.
std::string HeaderName(int position);
std::string HeaderDisplayName(int position);
// Display name -> header name (toHeader) or back, as the dialog maps them; false, with the
// text unchanged, when the other list has no entry at that position.
bool MapHeaderFieldName(std::string& text, bool toHeader);

std::string ComposeFilterRule(const FilterForm& form);
// Reads a rule into the form, over the form's defaults. False when the criterion cannot be read
// (a header rule without ":"); the form then keeps its defaults from that point.
bool ReadFilterRule(std::string_view rule, FilterForm& form);

// The sentence of the "Expression" column and the action code (5 delete, 6 copy, 7 move; -1: a
// text the lists cannot show) with the action's target ("<Delete>" or the group).
int DescribeFilterRule(std::string_view rule, std::string& sentence, std::string& target);
// The "Action" column: "<Delete>", "Copy to junk", "Move to junk", or empty.
std::string FilterActionText(std::string_view rule);

// Why the form cannot be stored, or empty: texts that would break the rule (";", "~", "'", "|",
// CR, LF), a size that is not digits, a copy or move target that is no group name.
std::string FilterFormProblem(const FilterForm& form);
// The field the chosen criterion needs is filled (the dialog's OK).
bool FilterFormFilled(const FilterForm& form);

}  // namespace bvk::groupmgr
