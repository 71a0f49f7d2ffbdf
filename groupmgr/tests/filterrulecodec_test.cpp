// The filter rule texts: what the dialog writes for each criterion and action, that reading a
// text back and writing it again gives the same text, the sentences of the lists, and that the
// service's evaluator reads the texts as the dialog meant them.
#include "groupmgr/filterrulecodec.h"

#include <gtest/gtest.h>

#include "service/store/articleheader.h"
#include "service/store/filterrules.h"

namespace bvk::groupmgr {
namespace {

// Builds a header-criterion form; from the table below, header indices 0..4 are Newsgroups, From,
// Subject, Date and Message-ID.
FilterForm Header(int header, int op, const std::string& value, FilterAction action = FilterAction::kDelete,
                  const std::string& target = "") {
  FilterForm f;
  f.header = header;
  f.op = op;
  f.value = value;
  f.action = action;
  // The one target fills both fields, so the form carries it whichever of copy or move the action
  // is.
  f.copyTarget = f.moveTarget = target;
  return f;
}

// A form paired with the exact text ComposeFilterRule must give for it.
struct Written {
  FilterForm form;
  const char* text;
};

// Operators 0..7 write =, !=, value*, *value, their negated forms for 4 and 5, then *value* and
// its negation, so op 2 with "bob" gives From:='bob*'. Size comparators 0..2 write <, > and =, and
// a delete is written as D<Delete>.
std::vector<Written> WrittenTexts() {
  FilterForm host;
  host.criterion = FilterCriterion::kHost;
  host.host = "peer.example.org";
  auto size = [](int comparator, const char* n, FilterAction action, const char* target) {
    FilterForm f;
    f.criterion = FilterCriterion::kSize;
    f.comparator = comparator;
    f.size = n;
    f.action = action;
    f.copyTarget = f.moveTarget = target;
    return f;
  };
  return {
      {Header(2, 0, "spam"), "Subject:='spam'~D<Delete>"},
      {Header(2, 1, "spam", FilterAction::kCopy, "junk"), "Subject:!='spam'~C<junk>"},
      {Header(1, 2, "bob"), "From:='bob*'~D<Delete>"},
      {Header(1, 3, "example.org", FilterAction::kMove, "local.mail"), "From:='*example.org'~M<local.mail>"},
      {Header(0, 4, "alt."), "Newsgroups:!='alt.*'~D<Delete>"},
      {Header(3, 5, "1998"), "Date:!='*1998'~D<Delete>"},
      {Header(2, 6, "buy now"), "Subject:='*buy now*'~D<Delete>"},
      {Header(4, 7, "example"), "Message-ID:!='*example*'~D<Delete>"},
      {host, "HOST='peer.example.org'~D<Delete>"},
      {size(0, "10", FilterAction::kDelete, ""), "SIZE<10~D<Delete>"},
      {size(1, "100", FilterAction::kCopy, "big"), "SIZE>100~C<big>"},
      {size(2, "2048", FilterAction::kMove, "exact"), "SIZE=2048~M<exact>"},
  };
}

TEST(FilterRuleCodec, ComposeWritesEachCriterionAndAction) {
  for (const auto& w : WrittenTexts()) EXPECT_EQ(ComposeFilterRule(w.form), w.text);
}

// The extra texts cannot all come from the list choices, yet each must still survive reading and
// writing again unchanged.
TEST(FilterRuleCodec, ReadingAndWritingAgainGivesTheSameText) {
  std::vector<std::string> texts;
  for (const auto& w : WrittenTexts()) texts.push_back(w.text);
  // Texts the dialog also writes: a value with a star inside, a lone star, a header the list
  // does not offer, a rule without an action.
  texts.insert(texts.end(), {"Subject:='a*b'~D<Delete>", "Subject:='*'~D<Delete>", "Path:='*!spammer*'~D<Delete>",
                             "HOST='x'~C<y>", "SIZE>5"});
  for (const auto& text : texts) {
    FilterForm form;
    // ASSERT stops on a text that cannot be read, since composing an unread form would compare
    // nothing useful.
    ASSERT_TRUE(ReadFilterRule(text, form)) << text;
    EXPECT_EQ(ComposeFilterRule(form), text);
  }
}

// Reading "~C<misc>" fills copyTarget alone. A host is read without its quotes. "Subject~D" has no
// ':' and no quoted value, so it is refused and the form keeps its defaults: a header criterion
// with an empty value.
TEST(FilterRuleCodec, ReadBackFillsOnlyTheChosenTarget) {
  FilterForm form;
  ASSERT_TRUE(ReadFilterRule("From:='x'~C<misc>", form));
  EXPECT_EQ(form.action, FilterAction::kCopy);
  EXPECT_EQ(form.copyTarget, "misc");
  EXPECT_EQ(form.moveTarget, "");
  FilterForm host;
  ASSERT_TRUE(ReadFilterRule("HOST='peer'~D<Delete>", host));
  EXPECT_EQ(host.host, "peer");  // shown without its quotes
  FilterForm unreadable;
  EXPECT_FALSE(ReadFilterRule("Subject~D", unreadable));
  EXPECT_EQ(unreadable.criterion, FilterCriterion::kHeader);
  EXPECT_EQ(unreadable.value, "");
}

// The returned code follows the action, 6 for copy, 5 for delete and 7 for move, and is -1 for a
// rule without an action or one that cannot be read. FilterActionText reads only the part after
// '~', so "Subject~D" still gives "<Delete>".
TEST(FilterRuleCodec, DescribeGivesTheListTexts) {
  struct Case {
    const char* rule;
    int code;
    const char* sentence;
    const char* action;
  } cases[] = {
      {"Subject:!='spam'~C<junk>", 6, "If the 'Subject:' field is not 'spam'", "Copy to junk"},
      {"Message-ID:='*x*'~D<Delete>", 5, "If the 'Message-ID:' field' contains 'x'", "<Delete>"},
      {"HOST='peer'~M<local>", 7, "If the article comes from mail host 'peer'", "Move to local"},
      {"SIZE>100~D<Delete>", 5, "If the article size is larger than 100 KBytes", "<Delete>"},
      {"Path:='x'~D<Delete>", 5, "If the Path: is 'x'", "<Delete>"},
      {"Subject:='x'", -1, "If the 'Subject:' field is 'x'", ""},  // no action
      {"Subject~D", -1, "", "<Delete>"},                          // a header rule without ":"
  };
  for (const auto& c : cases) {
    std::string sentence, target;
    EXPECT_EQ(DescribeFilterRule(c.rule, sentence, target), c.code) << c.rule;
    EXPECT_EQ(sentence, c.sentence) << c.rule;
    EXPECT_EQ(FilterActionText(c.rule), c.action) << c.rule;
  }
}

// FilterFormProblem returns an empty text for an acceptable form. A quote, ';' or '~' in a value,
// a non-numeric size, a '|' in a host, a target with "../", and a move with no target are all
// refused.
TEST(FilterRuleCodec, FormsThatWouldBreakTheRuleAreRefused) {
  struct Case {
    FilterForm form;
    bool refused;
  };
  FilterForm size;
  size.criterion = FilterCriterion::kSize;
  size.size = "abc";
  FilterForm host;
  host.criterion = FilterCriterion::kHost;
  host.host = "a|b";
  Case cases[] = {
      {Header(2, 0, "spam"), false},
      {Header(2, 0, "it's"), true},
      {Header(2, 0, "a;b"), true},
      {Header(2, 0, "a~b"), true},
      {size, true},
      {host, true},
      {Header(2, 0, "x", FilterAction::kCopy, "junk"), false},
      {Header(2, 0, "x", FilterAction::kCopy, "../etc"), true},
      {Header(2, 0, "x", FilterAction::kMove, ""), true},
  };
  for (const auto& c : cases) EXPECT_EQ(!FilterFormProblem(c.form).empty(), c.refused) << ComposeFilterRule(c.form);
}

// "Subject:='buy*'" matches "Buy spam now", so header values are compared without regard to case.
// The origin argument is what HOST rules test.
TEST(FilterRuleCodec, TheServiceReadsTheTextsAsWritten) {
  HeaderRecord header;
  header.Subject = "Buy spam now";
  header.From = "bob@example.org";
  header.Newsgroups = "comp.lang.c";
  struct Case {
    const char* rule;
    const char* origin;
    int64_t size;
    bool matches;
  } cases[] = {
      {"Subject:='*spam*'~D<Delete>", "", 0, true},
      {"Subject:!='*spam*'~D<Delete>", "", 0, false},
      {"Subject:='buy*'~D<Delete>", "", 0, true},
      {"From:='*example.org'~D<Delete>", "", 0, true},
      {"Newsgroups:='alt*'~D<Delete>", "", 0, false},
      {"HOST='peer'~D<Delete>", "peer", 0, true},
      {"SIZE>1~D<Delete>", "", 2048, true},
      {"SIZE<1~D<Delete>", "", 2048, false},
  };
  for (const auto& c : cases) {
    std::string action;
    EXPECT_EQ(MatchFilterRules(header, c.rule, c.origin, c.size, action), c.matches) << c.rule;
    // Only a matching rule is expected to set action, and it is set to the text after '~'.
    if (c.matches) {
      EXPECT_EQ(action, "D<Delete>");
    }
  }
  std::string action;
  // "!=" with no stars matches because "Buy spam now" is not exactly "spam"; FilterActionTarget
  // then takes "junk" out of "C<junk>".
  ASSERT_TRUE(MatchFilterRules(header, "Subject:!='spam'~C<junk>", "", 0, action));
  EXPECT_EQ(FilterActionTarget(action), "junk");
}

// MapHeaderFieldName converts between a list's display text and the header name by position: true
// gives the name and false gives the display text back. Path: is the sixth header and has no
// display name, so it returns false and leaves the text as it was.
TEST(FilterRuleCodec, HeaderNamesMapByPosition) {
  std::string text = "'From:' field";
  EXPECT_TRUE(MapHeaderFieldName(text, true));
  EXPECT_EQ(text, "From:");
  EXPECT_TRUE(MapHeaderFieldName(text, false));
  EXPECT_EQ(text, "'From:' field");
  text = "Path:";  // the sixth header has no display name
  EXPECT_FALSE(MapHeaderFieldName(text, false));
  EXPECT_EQ(text, "Path:");
}

}  // namespace
}  // namespace bvk::groupmgr
