/*
 * These tests check group pattern lists. Entries are split on ';' or ',' and trimmed, and '!'
 * marks an exclusion. The first entry that matches decides, names compare case-insensitively, and
 * a prefix matches only whole dot-separated parts. A list of exclusions alone admits every other
 * name, while a list with an inclusion rejects names it does not name. An empty list admits
 * everything.
 */
#include "common/grouppatterns.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace bvk {
namespace {

TEST(GroupPatterns, MatchGroupPatterns) {
  struct Case {
    const char* name;
    const char* list;
    bool admitted;
  } cases[] = {
      {"alt.secret", "!alt.secret;!alt.private", false},
      {"alt.private", "!alt.secret;!alt.private", false},
      {"comp.lang.c", "!alt.secret;!alt.private", true},
      {"comp.binaries.pictures", "comp;!comp.binaries", true},
      {"comp.binaries.pictures", "!comp.binaries;comp", false},
      {"rec.arts", "comp;!alt.secret", false},
      {"computer", "comp", false},  // a prefix names only at a "." boundary
      {"comp", "comp", true},
      {"Comp.Lang.C", "comp.*", true},
      {"anything", "*", true},
      {"anything", "", true},
      {"comp.lang.c", "  comp.lang.c , rec", true},
  };
  for (const auto& c : cases) EXPECT_EQ(MatchGroupPatterns(c.name, c.list), c.admitted) << c.name << " / " << c.list;
}

TEST(GroupPatterns, TokensAreTrimmedAndEmptyOnesSkipped) {
  std::vector<std::string> seen;
  // Returning false from the callback stops the walk, so "c" is never seen; the empty tokens from
  // ";;" and the trailing ";" are skipped.
  ForEachGroupToken(" a ;; b,c ;", ",;", [&](std::string_view t) {
    seen.emplace_back(t);
    return t != "b";
  });
  EXPECT_EQ(seen, (std::vector<std::string>{"a", "b"}));
}

}  // namespace
}  // namespace bvk
