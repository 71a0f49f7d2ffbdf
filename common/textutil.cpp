#include "common/textutil.h"

#include <algorithm>

namespace bvk {

namespace {

unsigned char Fold(char c) {
  auto u = static_cast<unsigned char>(c);
  return (u >= 'a' && u <= 'z') ? static_cast<unsigned char>(u - 'a' + 'A') : u;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Segment of a pattern matches the subject at pos, ignoring case.
bool SegmentAt(std::string_view subject, size_t pos, std::string_view segment) {
  if (subject.size() - pos < segment.size()) return false;
  for (size_t i = 0; i < segment.size(); ++i)
    if (Fold(subject[pos + i]) != Fold(segment[i])) return false;
  return true;
}

}  // namespace

int CompareNoCase(std::string_view a, std::string_view b) {
  size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    unsigned char x = Fold(a[i]), y = Fold(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && CompareNoCase(a, b) == 0;
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && EqualsNoCase(text.substr(0, prefix.size()), prefix);
}

std::string ToLowerAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool MatchWildcard(std::string_view pattern, std::string_view subject) {
  // Iterative glob with one backtrack point: the last star seen.
  size_t p = 0, s = 0;
  size_t starP = std::string_view::npos, starS = 0;
  while (s < subject.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      starP = p++;
      starS = s;
    } else if (p < pattern.size() && Fold(pattern[p]) == Fold(subject[s])) {
      ++p;
      ++s;
    } else if (starP != std::string_view::npos) {
      p = starP + 1;
      s = ++starS;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

int CompareWildcard(std::string_view a, std::string_view b) {
  bool aPattern = a.find('*') != std::string_view::npos;
  bool bPattern = !aPattern && b.find('*') != std::string_view::npos;
  if (!aPattern && !bPattern) return CompareNoCase(a, b);
  if (MatchWildcard(aPattern ? a : b, aPattern ? b : a)) return 0;
  int c = CompareNoCase(a, b);
  return c != 0 ? c : 1;
}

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

size_t NextToken(std::string_view text, std::string& out, std::string_view delimiters) {
  size_t end = text.find_first_of(delimiters);
  if (end == std::string_view::npos) {
    out.assign(text);
    return text.size();
  }
  out.assign(text.substr(0, end));
  return end + 1;
}

std::optional<std::string> MatchHeaderLine(std::string_view line, std::string_view name) {
  if (!StartsWithNoCase(line, name)) return std::nullopt;
  size_t pos = name.size();
  while (pos < line.size() && IsBlank(line[pos])) ++pos;
  if (pos >= line.size() || line[pos] != ':') return std::nullopt;
  ++pos;
  while (pos < line.size() && IsBlank(line[pos])) ++pos;
  std::string_view value = line.substr(pos);
  while (!value.empty() && (value.back() == '\r' || value.back() == '\n')) value.remove_suffix(1);
  return std::string(value);
}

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

long FindTextNoCase(std::string_view haystack, std::string_view needle) {
  if (needle.size() > haystack.size()) return -1;
  for (size_t i = 0; i + needle.size() <= haystack.size(); ++i)
    if (SegmentAt(haystack, i, needle)) return static_cast<long>(i);
  return -1;
}

bool FindHeaderField(std::string_view header, std::string_view name, std::string& value) {
  size_t pos = 0;
  while (pos < header.size()) {
    size_t eol = header.find('\n', pos);
    size_t next = eol == std::string_view::npos ? header.size() : eol + 1;
    std::string_view line = header.substr(pos, next - pos);
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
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
        std::string_view cont = header.substr(pos, next - pos);
        while (!cont.empty() && (cont.back() == '\r' || cont.back() == '\n')) cont.remove_suffix(1);
        value.append(cont);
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
