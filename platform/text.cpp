#include "platform/text.h"

#include <algorithm>

namespace bvk {

namespace {

unsigned char Fold(char c) {
  auto u = static_cast<unsigned char>(c);
  return (u >= 'a' && u <= 'z') ? static_cast<unsigned char>(u - 'a' + 'A') : u;
}

// Iterative match with one backtrack point, the last star seen: on a mismatch the star takes
// one more character and matching resumes after it.
bool MatchStars(std::string_view pattern, std::string_view subject, bool questionIsAny) {
  size_t p = 0, s = 0;
  size_t starP = std::string_view::npos, starS = 0;
  while (s < subject.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      starP = p++;
      starS = s;
    } else if (p < pattern.size() &&
               ((questionIsAny && pattern[p] == '?') || Fold(pattern[p]) == Fold(subject[s]))) {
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
  return MatchStars(pattern, subject, false);
}

bool MatchFileMask(std::string_view mask, std::string_view name) {
  // "*.*" is every name, dotless ones too, as the masks of the original platform treated it.
  if (mask.empty() || mask == "*.*") return true;
  return MatchStars(mask, name, true);
}

}  // namespace bvk
