#include "platform/text.h"

#include <gtest/gtest.h>

#include <string_view>

namespace bvk {
namespace {

using namespace std::string_view_literals;

int Sign(int v) { return (v > 0) - (v < 0); }

TEST(CompareNoCase, FoldsToUpperThenComparesUnsignedBytes) {
  struct Case { std::string_view a, b; int sign; };
  const Case cases[] = {
      {"alt.test", "ALT.TEST", 0},
      {"", "", 0},
      {"", "a", -1},
      // A text that begins another sorts first, whatever the case of either.
      {"comp", "comp.lang", -1},
      {"COMP", "comp.lang", -1},
      {"comp.lang", "comp-lang", 1},
      {"ab\0"sv, "AB", 1},            // a NUL is a byte of the text, not its end
      // Folding is to upper case: the bytes between Z and a sort after every letter.
      {"a_b", "A[B", 1},              // '_' (0x5f) above '[' (0x5b)
      {"`", "z", 1},                  // 0x60 above 'Z'
      {"@", "a", -1},                 // 0x40 below 'A'
      {"Z", "a", 1},
      {"{", "Z", 1},
      // Bytes above 0x7f compare unsigned and are never folded.
      {"abc", "ab\xe9", -1},
      {"\x80", "z", 1},
      {"\xe9t\xe9", "\xc9T\xc9", 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Sign(CompareNoCase(c.a, c.b)), c.sign) << c.a << " vs " << c.b;
    EXPECT_EQ(Sign(CompareNoCase(c.b, c.a)), -c.sign) << c.b << " vs " << c.a;
    EXPECT_EQ(EqualsNoCase(c.a, c.b), c.sign == 0) << c.a << " vs " << c.b;
  }
}

TEST(CompareNoCase, PrefixAndLowerCase) {
  struct Prefix { std::string_view text, prefix; bool starts; };
  const Prefix prefixes[] = {
      {"Subject: x", "SUBJECT:", true},
      {"x", "", true},
      {"Sub", "Subject", false},
      {"\xe9t\xe9", "\xc9", false},
  };
  for (const auto& c : prefixes)
    EXPECT_EQ(StartsWithNoCase(c.text, c.prefix), c.starts) << c.text << " / " << c.prefix;
  EXPECT_EQ(ToLowerAscii("Comp.LANG.C"), "comp.lang.c");
  EXPECT_EQ(ToLowerAscii("@AZ[\xc9"), "@az[\xc9");  // only A-Z change
}

struct MatchCase { std::string_view pattern, subject; bool match; };

TEST(MatchWildcard, StarMatchesAnyRunIgnoringCase) {
  const MatchCase cases[] = {
      {"a*b*c", "axbyc", true},  // a star skips any run, with backtracking
      {"a*b*c", "axbyd", false},
      {"*ab*ab", "xabyabab", true},
      {"a*a", "a", false},
      {"a*c", "abbc", true},
      {"", "", true},            // the empty pattern matches the empty text only
      {"", "x", false},
      {"*", "", true},
      {"*", "anything", true},
      {"**", "x", true},
      {"comp.*", "comp.lang.c", true},  // a trailing star matches the rest, or nothing
      {"comp.*", "comp.", true},
      {"comp.*", "comp", false},
      {"*.jobs", "misc.jobs", true},
      {"*.jobs", "misc.jobsearch", false},
      {"ALT.*", "alt.test", true},
      {"*@EXAMPLE.com", "spam@example.com", true},
      {"spam@example.com", "*", false},  // a star in the subject is an ordinary character
      {"?", "x", false},                 // "?" is an ordinary character too
      {"?", "?", true},
      {"caf\xe9*", "CAF\xe9s", true},
      {"caf\xe9", "caf\xc9", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(MatchWildcard(c.pattern, c.subject), c.match) << c.pattern << " ~ " << c.subject;
}

TEST(MatchFileMask, QuestionMarkIsOneCharacterAndStarDotStarIsAll) {
  const MatchCase cases[] = {
      {"", "anything", true},
      {"*.*", "noext", true},
      {"*", "x", true},
      {"*.txt", "b.TXT", true},
      {"*.txt", "b.txt.bak", false},
      {"?.DAT", "d.dat", true},
      {"?.dat", "dd.dat", false},
      {"a?c", "abc", true},
      {"??", "a", false},
      {"a*b*c", "axbyc", true},
      {"*.?", "a.", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(MatchFileMask(c.pattern, c.subject), c.match) << c.pattern << " ~ " << c.subject;
}

}  // namespace
}  // namespace bvk
