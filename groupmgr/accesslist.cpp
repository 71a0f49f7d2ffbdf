/*
 * Decides and changes a user's access list for one group. Entries are walked with ',' and ';' as
 * separators, and FirstNaming locates where a new entry goes. ApplyPermission checks the service's
 * own verdict before and after each change, so it only edits when the verdict differs. It refuses
 * any result that reaches kAccessListWidth.
 */
#include "groupmgr/accesslist.h"

#include "common/grouppatterns.h"
#include "common/textutil.h"

namespace bvk::groupmgr {

namespace {

constexpr std::string_view kSeparators = ",;";

struct Entry {
  size_t begin;  // first character of the entry's text (after leading blanks)
  size_t end;    // one past the entry and the separator that follows it, if any
  std::string_view text;
};

// The first entry that names the group (as the service decides), if any.
std::optional<Entry> FirstNaming(std::string_view list, std::string_view group) {
  size_t pos = 0;
  // The "<=" lets an empty list, or one ending in a separator, be walked once for its last, empty,
  // entry.
  while (pos <= list.size()) {
    size_t sep = list.find_first_of(kSeparators, pos);
    const size_t stop = sep == std::string_view::npos ? list.size() : sep;
    std::string_view raw = list.substr(pos, stop - pos);
    std::string_view text = TrimBlanks(raw);
    if (!text.empty()) {
      const bool refuse = text.front() == '!';
      std::string_view pattern = refuse ? TrimBlanks(text.substr(1)) : text;
      if (!pattern.empty() && GroupTokenNames(pattern, group)) {
        // The offset of text within raw skips leading blanks, so an insertion lands right at the
        // entry's first character.
        const size_t begin = pos + static_cast<size_t>(text.data() - raw.data());
        return Entry{begin, sep == std::string_view::npos ? list.size() : sep + 1, text};
      }
    }
    if (sep == std::string_view::npos) break;
    pos = sep + 1;
  }
  return std::nullopt;
}

bool HasAllowingEntry(std::string_view list) {
  bool allowing = false;
  ForEachGroupToken(list, kSeparators, [&](std::string_view token) {
    // allowing tracks whether the current token lacks a leading '!'; the callback returns false at
    // the first such token.
    allowing = token.front() != '!';
    return !allowing;
  });
  return allowing;
}

// Inserts the entry before the first entry naming the group, or appends it.
std::string InsertEntry(std::string list, std::string_view group, const std::string& entry) {
  if (auto naming = FirstNaming(list, group)) {
    list.insert(naming->begin, entry + ";");
    return list;
  }
  std::string_view trimmed = TrimTrailingBlanks(list);
  // A separator is added only when the list does not already end in one, so "a.*;!b" with "!c"
  // becomes "a.*;!b;!c", and "a;" becomes "a;!c".
  if (!trimmed.empty() && kSeparators.find(trimmed.back()) == std::string_view::npos) list += ';';
  return list + entry;
}

}  // namespace

bool IsPermitted(std::string_view group, std::string_view accessList) {
  return MatchGroupPatterns(group, accessList);
}

std::optional<std::string> ApplyPermission(std::string_view accessList, std::string_view group, bool permit) {
  std::string list(accessList);
  if (IsPermitted(group, list) == permit) return list;
  if (!permit) {
    list = InsertEntry(list, group, "!" + std::string(group));
  } else {
    // Lists holding "<" are left unchanged when permitting.
    if (list.find('<') != std::string::npos) return list;
    const bool allowing = HasAllowingEntry(list);
    if (auto naming = FirstNaming(list, group);
        naming && naming->text.size() == group.size() + 1 && EqualsNoCase(naming->text.substr(1), group)) {
      list.erase(naming->begin, naming->end - naming->begin);
    }
    if (!IsPermitted(group, list)) {
      list = InsertEntry(list, group, std::string(group));
      // With no allowing entry, the appended "*" gives the list an allowing entry.
      if (!allowing) list += ";*";
    }
  }
  // The field holds 8000 bytes, so 7999 is the longest list kept.
  if (list.size() >= kAccessListWidth) return std::nullopt;
  return list;
}

bool NameListHolds(std::string_view names, std::string_view name) {
  bool found = false;
  ForEachGroupToken(names, " ,;", [&](std::string_view token) {
    found = EqualsNoCase(token, name);
    return !found;
  });
  return found;
}

}  // namespace bvk::groupmgr
