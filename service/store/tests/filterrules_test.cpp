/*
 * Checks the article filter. MatchFilterRules runs ';'-separated rules of the form field,
 * operator, quoted value, then '~' and an action against a fixed header, the delivering host and
 * the article size in bytes. The first matching rule wins and its action is written out.
 * ParseFilterRule splits a single rule into its parts. FilterActionTarget pulls the group or word
 * out of an action.
 */
#include "service/store/filterrules.h"

#include <gtest/gtest.h>

namespace bvk {
namespace {

// A fixed header shared by every case; its Subject holds "SALE" and its From ends in ".com>",
// which several cases depend on.
HeaderRecord Article() {
  HeaderRecord h;
  h.From = "Ann <ann@example.com>";
  h.Subject = "Big SALE today";
  h.Newsgroups = "x.a,x.b";
  h.Date = "Thu, 10 Sep 98 14:03:22 +0200";
  h.MessageId = "abc@host";
  h.Path = "h!peer";
  return h;
}

// Header patterns use '*' wildcards and ignore case. '<' and '>' compare as strings. SIZE is
// counted in kilobytes, so SIZE>100 needs more than 102400 bytes. A rule with a malformed field or
// no operator never matches, and the rules after it are still tried. A matching rule without '~'
// gives an empty action.
TEST(FilterRulesTest, Table) {
  const struct {
    const char* rules;
    const char* origin;
    int64_t size;
    bool match;
    const char* action;
  } kCases[] = {
      // header comparisons with wildcards, any case
      {"Subject:='*sale*'~D<Delete>", "", 10, true, "D<Delete>"},
      {"subject:='*SALE*'~D<Delete>", "", 10, true, "D<Delete>"},
      {"Subject:='*bargain*'~D<Delete>", "", 10, false, ""},
      {"From:!='*.org'~M<x.moderation>", "", 10, true, "M<x.moderation>"},
      {"From:!='*.com>'~M<x.moderation>", "", 10, false, ""},
      {"From:='Ann*'~C<x.copy>", "", 10, true, "C<x.copy>"},
      {"Newsgroups:='*x.b*'~D", "", 10, true, "D"},  // the whole list
      {"Message-ID:='abc@host'~D", "", 10, true, "D"},
      {"Path:='h!*'~D", "", 10, true, "D"},
      {"Date:='*98*'~D", "", 10, true, "D"},
      {"Subject:<'C'~D", "", 10, true, "D"},  // "Big..." sorts below "C"
      {"Subject:>'C'~D", "", 10, false, ""},
      // SIZE in kilobytes
      {"SIZE>100~D<Delete>", "", 100 * 1024 + 1, true, "D<Delete>"},
      {"SIZE>100~D<Delete>", "", 100 * 1024, false, ""},
      {"SIZE<1~C<x.small>", "", 1023, true, "C<x.small>"},
      {"SIZE<1~C<x.small>", "", 1024, false, ""},
      {"SIZE=0~D", "", 0, true, "D"},
      {"SIZE=0~D", "", 1, false, ""},
      {"SIZE=many~D", "", 0, true, "D"},  // not a number counts as 0
      {"SIZE!=1~D", "", 5, true, "D"},
      // HOST: the delivering feed, empty for readers
      {"HOST='feed.example'~D", "", 10, false, ""},
      {"HOST='*'~D", "", 10, true, "D"},
      {"HOST=''~D", "", 10, true, "D"},
      {"HOST='feed.example'~D", "FEED.example", 10, true, "D"},
      // malformed rules never match, the rest is still tested
      {"Subject :='*sale*'~D", "", 10, false, ""},
      {"Message-ID='abc@host'~D", "", 10, false, ""},
      {"nothing here;;Subject:='*sale*'~C<x.c>", "", 10, true, "C<x.c>"},
      {"Subject:='*sale*';", "", 10, true, ""},  // no action
      {"  From:='ann*'~D", "", 10, true, "D"},   // leading blanks
      // the first match wins
      {"SIZE<1000~C<x.first>;Subject:='*sale*'~D", "", 10, true, "C<x.first>"},
      {"SIZE>1000~C<x.first>;Subject:='*sale*'~D", "", 10, true, "D"},
      {"", "", 10, false, ""},
  };
  const HeaderRecord h = Article();
  for (const auto& c : kCases) {
    // The action starts non-empty so that a case expecting "" shows the match overwrote it even
    // when nothing matched.
    std::string action = "stale";
    EXPECT_EQ(MatchFilterRules(h, c.rules, c.origin, c.size, action), c.match) << c.rules;
    EXPECT_EQ(action, c.action) << c.rules;
  }
}

// Only a '*' in the rule is a wildcard; a '*' in the article's header is compared as plain text.
TEST(FilterRulesTest, StarInTheArticleIsNoPattern) {
  HeaderRecord h = Article();
  h.Subject = "*";
  std::string action;
  EXPECT_FALSE(MatchFilterRules(h, "Subject:='anything'~D", "", 1, action));
  EXPECT_TRUE(MatchFilterRules(h, "Subject:='*'~D", "", 1, action));
}

// "!=" is looked for before any other operator, so "a=b!=c" gives field "a=b". Quotes and blanks
// around the value are stripped. Everything after the first '~' is the action, '<' and '~'
// included. A failed parse still fills the action.
TEST(FilterRulesTest, ParseTakesTheFirstOperatorKind) {
  using Op = FilterRule::Op;
  const struct {
    const char* text;
    bool ok;
    const char* field;
    Op op;
    const char* value;
    const char* action;
  } kCases[] = {
      {"Subject:!=' x '~D<Delete>", true, "Subject:", Op::kNotEqual, "x", "D<Delete>"},
      {"a=b!=c", true, "a=b", Op::kNotEqual, "c", ""},  // "!=" anywhere before "="
      {"SIZE<10~C<x.a>", true, "SIZE", Op::kLess, "10", "C<x.a>"},  // "<" of the action is not looked at
      {"From:>'m'~M~x", true, "From:", Op::kGreater, "m", "M~x"},
      {"no operator~D=1", false, "", Op::kEqual, "", "D=1"},
  };
  for (const auto& c : kCases) {
    FilterRule rule;
    EXPECT_EQ(ParseFilterRule(c.text, rule), c.ok) << c.text;
    EXPECT_EQ(rule.field, c.field) << c.text;
    EXPECT_EQ(rule.op, c.op) << c.text;
    EXPECT_EQ(rule.value, c.value) << c.text;
    EXPECT_EQ(rule.action, c.action) << c.text;
  }
}

// The target is the text inside angle brackets or after a blank, with surrounding blanks removed.
TEST(FilterRulesTest, ActionTarget) {
  EXPECT_EQ(FilterActionTarget("M<x.moderation>"), "x.moderation");
  EXPECT_EQ(FilterActionTarget("c x.other"), "x.other");
  EXPECT_EQ(FilterActionTarget("M << x.b >> "), "x.b");
  EXPECT_EQ(FilterActionTarget("D<Delete>"), "Delete");
  EXPECT_EQ(FilterActionTarget(""), "");
}

}  // namespace
}  // namespace bvk
