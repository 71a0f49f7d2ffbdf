/*
 * Small string helpers over string_view, used for list fields, tokens, header lines and mail
 * addresses. Blanks mean only spaces and tabs, and case is ignored through the platform's
 * CompareNoCase, EqualsNoCase and StartsWithNoCase. Most helpers return views or copies and never
 * change their input, except the out-parameters they fill. Header lookups strip CR and LF line
 * ends through the local DropLineEnd.
 */
#include "common/textutil.h"

namespace bvk {

namespace {

// Cuts every CR and LF at the end, so "a\r\n" and "a\n\n" both give "a"; breaks inside the line
// stay.
std::string_view DropLineEnd(std::string_view line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
  return line;
}

}  // namespace

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view TrimTrailingBlanks(std::string_view text) {
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  return TrimTrailingBlanks(text);
}

// If a holds "*", a is the pattern even when b also has one; b is the pattern only when a has
// none. A mismatch that CompareNoCase calls equal returns 1, so only a true match gives 0.
int CompareWildcard(std::string_view a, std::string_view b) {
  bool aPattern = a.find('*') != std::string_view::npos;
  bool bPattern = !aPattern && b.find('*') != std::string_view::npos;
  if (!aPattern && !bPattern) return CompareNoCase(a, b);
  if (MatchWildcard(aPattern ? a : b, aPattern ? b : a)) return 0;
  int c = CompareNoCase(a, b);
  return c != 0 ? c : 1;
}

// n is 0-based and n <= 0 gives the first field. Blanks are skipped only while searching for
// separators, so the field returned keeps its leading blanks: GetField("a, b, c", 1, ',') gives "
// b". Returns false when the text has fewer than n separators.
bool GetField(std::string_view text, int n, char separator, std::string& out) {
  size_t pos = 0;
  for (int i = 0; i < n; ++i) {
    while (pos < text.size() && IsBlank(text[pos])) ++pos;
    size_t sep = text.find(separator, pos);
    if (sep == std::string_view::npos) return false;
    pos = sep + 1;
  }
  size_t end = text.find(separator, pos);
  out.assign(text.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos));
  return true;
}

// "ab,cd" with "," gives "ab" and returns 3, the start of the next token. Without a delimiter the
// whole rest is copied and the size is returned, so a caller's loop reaches the end; an empty text
// returns 0.
size_t NextToken(std::string_view text, std::string& out, std::string_view delimiters) {
  size_t end = text.find_first_of(delimiters);
  if (end == std::string_view::npos) {
    out.assign(text);
    return text.size();
  }
  out.assign(text.substr(0, end));
  return end + 1;
}

// The name only has to be a prefix, ignoring case; blanks may come before and after the colon.
// "Subject : hi\r\n" with "Subject" gives "hi". Trailing blanks stay, and a line whose next
// non-blank after the name is not ':' gives nullopt.
std::optional<std::string> MatchHeaderLine(std::string_view line, std::string_view name) {
  if (!StartsWithNoCase(line, name)) return std::nullopt;
  size_t pos = name.size();
  while (pos < line.size() && IsBlank(line[pos])) ++pos;
  if (pos >= line.size() || line[pos] != ':') return std::nullopt;
  ++pos;
  while (pos < line.size() && IsBlank(line[pos])) ++pos;
  return std::string(DropLineEnd(line.substr(pos)));
}

// Entries are ';'-separated and empty ones such as in "a*;;b" are skipped; the first matching
// entry returns true, and an empty list is false.
bool MatchPatternList(std::string_view name, std::string_view list) {
  while (!list.empty()) {
    size_t semi = list.find(';');
    std::string_view entry = list.substr(0, semi);
    if (!entry.empty() && MatchWildcard(entry, name)) return true;
    if (semi == std::string_view::npos) break;
    list.remove_prefix(semi + 1);
  }
  return false;
}

// A plain scan of every start position; an empty needle gives 0, no match gives -1.
long FindTextNoCase(std::string_view haystack, std::string_view needle) {
  if (needle.size() > haystack.size()) return -1;
  for (size_t i = 0; i + needle.size() <= haystack.size(); ++i)
    if (EqualsNoCase(haystack.substr(i, needle.size()), needle)) return static_cast<long>(i);
  return -1;
}

// Unlike MatchHeaderLine, the colon must follow the name at once. Only the first such field before
// the empty line counts. Its folded lines are joined with their leading blank kept, so "X:
// a\r\n\tb" gives "a\tb".
bool FindHeaderField(std::string_view header, std::string_view name, std::string& value) {
  size_t pos = 0;
  while (pos < header.size()) {
    size_t eol = header.find('\n', pos);
    size_t next = eol == std::string_view::npos ? header.size() : eol + 1;
    std::string_view line = DropLineEnd(header.substr(pos, next - pos));
    if (line.empty()) return false;  // the header ends at the first empty line
    if (StartsWithNoCase(line, name) && line.size() > name.size() && line[name.size()] == ':') {
      std::string_view first = line.substr(name.size() + 1);
      while (!first.empty() && IsBlank(first.front())) first.remove_prefix(1);
      value.assign(first);
      // Continuation lines start with a blank or tab; unfolding drops only the line break.
      pos = next;
      while (pos < header.size() && IsBlank(header[pos])) {
        eol = header.find('\n', pos);
        next = eol == std::string_view::npos ? header.size() : eol + 1;
        value.append(DropLineEnd(header.substr(pos, next - pos)));
        pos = next;
      }
      return true;
    }
    pos = next;
  }
  return false;
}

std::string TrimChar(std::string_view text, char c) {
  while (!text.empty() && text.front() == c) text.remove_prefix(1);
  while (!text.empty() && text.back() == c) text.remove_suffix(1);
  return std::string(text);
}

namespace {

// Removes blanks, quotes, angle brackets and line breaks wherever they occur, so " <a b>" gives
// "ab".
std::string DropAddressNoise(std::string_view part) {
  std::string out;
  for (char c : part)
    if (!IsBlank(c) && c != '"' && c != '<' && c != '>' && c != '\r' && c != '\n') out += c;
  return out;
}

}  // namespace

bool SplitMailAddress(std::string_view value, std::string& user, std::string& host,
                      std::string* word) {
  size_t at = value.find('@');
  if (at == std::string_view::npos) return false;
  size_t colon = value.find(':');
  if (word) {
    word->clear();
    if (colon != std::string_view::npos && colon < at) *word = DropAddressNoise(value.substr(0, colon));
  }
  if (colon != std::string_view::npos && colon < at) {
    value.remove_prefix(colon + 1);
    at -= colon + 1;
  }
  // The address is the bracketed part when there is one around the at sign, else the word
  // holding it.
  size_t lt = value.rfind('<', at);
  size_t start, end;
  if (lt != std::string_view::npos) {
    start = lt + 1;
    end = value.find('>', at);
  } else {
    // Without brackets the address runs from after the last blank, quote or '(' before the '@' to
    // the first such character after it.
    start = value.find_last_of(" \t\"(", at);
    start = start == std::string_view::npos ? 0 : start + 1;
    end = value.find_first_of(" \t\"()", at);
  }
  if (end == std::string_view::npos) end = value.size();
  user = DropAddressNoise(value.substr(start, at - start));
  std::string h = DropAddressNoise(value.substr(at + 1, end - at - 1));
  while (!h.empty() && h.back() == '.') h.pop_back();
  host = h;
  return !user.empty() && !host.empty();
}

// Returns the offset within the list just past the first address, past the '>' when it is
// bracketed, or 0 when the first entry has neither '<' nor '@'. For "\"Doe, J\" <j@x>, k@y" the
// quoted comma does not end the entry, the address is "j@x", and 14 is returned.
size_t FirstMailAddress(std::string_view list, std::string& address) {
  address.clear();
  // One entry of the list: up to a ',' or ';' outside quotes and brackets.
  bool quoted = false;
  size_t entryEnd = list.size();
  for (size_t i = 0; i < list.size(); ++i) {
    char c = list[i];
    if (c == '"') quoted = !quoted;
    else if (!quoted && (c == ',' || c == ';')) {
      entryEnd = i;
      break;
    }
  }
  std::string_view entry = list.substr(0, entryEnd);
  size_t lt = std::string_view::npos;
  quoted = false;
  for (size_t i = 0; i < entry.size(); ++i) {
    if (entry[i] == '"') quoted = !quoted;
    else if (!quoted && entry[i] == '<') {
      lt = i;
      break;
    }
  }
  if (lt != std::string_view::npos) {
    // A blank or quote also ends a bracketed address, so "<a b>" yields just "a".
    size_t end = entry.find_first_of("> \t\r\n\"", lt + 1);
    if (end == std::string_view::npos) end = entry.size();
    address.assign(entry.substr(lt + 1, end - lt - 1));
    return end < entry.size() && entry[end] == '>' ? end + 1 : end;
  }
  size_t at = entry.find('@');
  if (at == std::string_view::npos) return 0;
  size_t start = entry.find_last_of(" \t\"(", at);
  start = start == std::string_view::npos ? 0 : start + 1;
  size_t end = entry.find_first_of(" \t;,\"()\r\n", at);
  if (end == std::string_view::npos) end = entry.size();
  address.assign(entry.substr(start, end - start));
  return end;
}

}  // namespace bvk
