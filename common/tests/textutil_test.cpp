/*
 * Tests the free text helpers with case tables: wildcard comparison, field and token splitting,
 * mail header lookup, pattern lists, case-free search, trimming and mail address parsing. Each
 * case gives the input and the expected result or out-parameter.
 */
#include "common/textutil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace bvk {
namespace {

// A return of 0 means a match, and matching ignores case. "a*a" fails on "a" because both a's need
// a character of their own. "comp" fails on "comp.lang" because there is no implied prefix match.
TEST(CompareWildcard, MatchesWithEitherSideAsPattern) {
  struct Case { const char* a; const char* b; bool match; };
  const Case cases[] = {
      {"comp.*", "comp.lang.c", true},
      {"*.jobs", "misc.jobs", true},
      {"a*c", "abbc", true},
      {"a*b*c", "axbyc", true},   // a star skips any run, with backtracking
      {"ALT.TEST", "alt.test", true},
      {"*", "anything", true},
      {"*", "", true},
      {"abc*xyz", "abcx", false},
      {"*.jobs", "misc.jobsearch", false},
      {"a*a", "a", false},
      {"*ab*ab", "xabyabab", true},
      {"misc.jobs", "*.JOBS", true},  // the side holding the star is the pattern
      {"comp", "comp.lang", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(CompareWildcard(c.a, c.b) == 0, c.match) << c.a << " ~ " << c.b;
}

// The out value is checked only when the call succeeds. An empty text still has one empty field 0.
TEST(GetField, SkipsFieldsAndReportsMissingOnes) {
  struct Case { const char* text; int n; bool ok; const char* out; };
  const Case cases[] = {
      {"a|b|c", 0, true, "a"},
      {"a|b|c", 1, true, "b"},
      {"a|b|c", 2, true, "c"},
      {"a|b|c", 3, false, ""},
      {"  x|  y", 1, true, "  y"},  // only the skipped fields lose their blanks
      {"a||c", 1, true, ""},
      {"", 0, true, ""},
  };
  for (const auto& c : cases) {
    std::string out = "untouched";
    EXPECT_EQ(GetField(c.text, c.n, '|', out), c.ok) << c.text << " " << c.n;
    if (c.ok) {
      EXPECT_EQ(out, c.out) << c.text << " " << c.n;
    }
  }
}

// The returned index lies just past the delimiter, or at the text's end when none is found. Any
// character of the set counts as a delimiter.
TEST(NextToken, ReturnsPositionAfterDelimiter) {
  std::string out;
  std::string_view text = "10.1.2.3";
  size_t pos = NextToken(text, out, ".");
  EXPECT_EQ(out, "10");
  EXPECT_EQ(text.substr(pos), "1.2.3");
  pos = NextToken("abc", out, ".,");
  EXPECT_EQ(out, "abc");
  EXPECT_EQ(pos, 3u);
  pos = NextToken("a,b.c", out, ".,");
  EXPECT_EQ(out, "a");
  EXPECT_EQ(pos, 2u);
}

TEST(HeaderHelpers, MatchHeaderLineAndFindHeaderField) {
  // The name matches regardless of case, and blanks and tabs around the colon are skipped. The
  // value loses its CR LF, and a longer name such as "Subjects" does not match.
  EXPECT_EQ(MatchHeaderLine("Subject \t: \thello\r\n", "subject"), "hello");
  EXPECT_EQ(MatchHeaderLine("Subjects: x", "Subject"), std::nullopt);
  EXPECT_EQ(MatchHeaderLine("Subject x", "Subject"), std::nullopt);

  const std::string header =
      "From: a@b\r\nSubject: part one\r\n\tpart two\r\nX-Sub: no\r\n\r\nSubject: body\r\n";
  std::string value;
  // A continuation line is joined with its CR LF removed but its leading tab kept. The search
  // stops at the first blank line, so the body's Subject is never seen.
  ASSERT_TRUE(FindHeaderField(header, "subject", value));
  EXPECT_EQ(value, "part one\tpart two");
  EXPECT_FALSE(FindHeaderField(header, "Sub", value));
  EXPECT_FALSE(FindHeaderField("From: a\r\n\r\nPath: x\r\n", "Path", value));  // body is not header
}

TEST(TextHelpers, PatternListFindAndTrim) {
  // Entries are split on ';' and empty ones are skipped. An empty list matches nothing.
  EXPECT_TRUE(MatchPatternList("comp.lang.c", "alt.*;;COMP.*"));
  EXPECT_FALSE(MatchPatternList("comp.lang.c", "alt.*;;"));
  EXPECT_FALSE(MatchPatternList("x", ""));
  EXPECT_EQ(FindTextNoCase("Hello World", "WORLD"), 6);
  EXPECT_EQ(FindTextNoCase("abc", "abcd"), -1);
  // An empty needle is found at offset 0; a needle longer than the text gives -1.
  EXPECT_EQ(FindTextNoCase("abc", ""), 0);
  EXPECT_EQ(TrimChar("..a.b..", '.'), "a.b");
  EXPECT_EQ(TrimChar("...", '.'), "");
}

TEST(MailAddress, FirstAddressOfCommonForms) {
  struct Case { const char* list; const char* address; };
  const Case cases[] = {
      {"user@host.example", "user@host.example"},
      {"Joe User <joe@host.example>", "joe@host.example"},
      {"\"User, Joe\" <joe@host.example>, other@x", "joe@host.example"},
      {"joe@host.example (Joe User)", "joe@host.example"},
      {"a@b; c@d", "a@b"},
      {"no address here", ""},
      {"Evil <a@b\r\nRCPT TO:<x@y>>", "a@b"},
  };
  // The last case shows the address ending at the CR, so the injected command is not part of it.
  for (const auto& c : cases) {
    std::string address;
    size_t used = FirstMailAddress(c.list, address);
    EXPECT_EQ(address, c.address) << c.list;
    EXPECT_LE(used, std::string_view(c.list).size());
  }
  // The consumed count stops before the comma, so a caller can resume from there for the next
  // address.
  std::string address;
  std::string_view list = "a@b, c@d";
  size_t used = FirstMailAddress(list, address);
  EXPECT_EQ(list.substr(0, used), "a@b");
}

TEST(MailAddress, SplitIntoUserHostAndWord) {
  std::string user, host, word;
  // A trailing dot is dropped from the host. When a pointer is given, the word before the colon
  // comes back through it.
  ASSERT_TRUE(SplitMailAddress("From: \"Joe\" <joe@host.example.>", user, host, &word));
  EXPECT_EQ(user, "joe");
  EXPECT_EQ(host, "host.example");
  EXPECT_EQ(word, "From");
  ASSERT_TRUE(SplitMailAddress("joe@host (Joe)", user, host));
  EXPECT_EQ(user, "joe");
  EXPECT_EQ(host, "host");
  EXPECT_FALSE(SplitMailAddress("nobody", user, host));
}

}  // namespace
}  // namespace bvk
