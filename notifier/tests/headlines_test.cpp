/*
 * Checks the headline list and the texts built from it. Headlines are joined with "  ***  ". The
 * ticker text is repeated up to kTickerMinLength or cut to kTickerMaxLength, counting code points.
 * Control and invalid bytes are cleaned. The message-box text has one line per headline and a cap
 * on its length.
 */
#include "notifier/headlines.h"

#include <gtest/gtest.h>

namespace bvk::tide {
namespace {

TEST(Headlines, JoinedWithThreeStars) {
  Headlines h;
  EXPECT_EQ(h.AddHeadline("one"), "one");
  EXPECT_EQ(h.AddHeadline("two"), "one  ***  two");
  EXPECT_EQ(h.Items().size(), 2u);
  h.Clear();
  EXPECT_TRUE(h.Empty());
  EXPECT_EQ(h.Buffer(), "");
}

TEST(Headlines, TickerTextRepeatsShortAndCutsLongHeadlines) {
  Headlines shortOne;
  shortOne.AddHeadline("hi");
  const QString text = BuildTickerText(shortOne);
  // "hi" gives copies of "  hi  ***", 9 code points each, added whole until the length reaches
  // kTickerMinLength, which bounds the length from both sides.
  EXPECT_TRUE(text.startsWith(QStringLiteral("***  hi  ***  hi  ***")));
  EXPECT_GE(CodePointCount(text), kTickerMinLength);
  EXPECT_LT(CodePointCount(text), kTickerMinLength + 9);  // whole copies of "  hi  ***" only
  EXPECT_TRUE(text.endsWith(QStringLiteral("hi  ***")));

  Headlines longOne;
  longOne.AddHeadline(std::string(10000, 'x'));
  EXPECT_EQ(CodePointCount(BuildTickerText(longOne)), kTickerMaxLength);

  // Counted and cut by code points, never inside a surrogate pair.
  Headlines wide;
  // The test's own comment says the four-byte sequence becomes a surrogate pair, so a cut counted
  // in UTF-16 units could split it.
  wide.AddHeadline(std::string(5000, 'a') + std::string(3000 * 1, 'b') + std::string("\xF0\x9F\x8C\x8A") +
                   std::string(1000, 'c'));
  const QString w = BuildTickerText(wide);
  EXPECT_EQ(CodePointCount(w), kTickerMaxLength);
  EXPECT_FALSE(w.back().isHighSurrogate());
  // FromCodePoint counts the pair as one position, so index 2 lands on "b".
  EXPECT_EQ(FromCodePoint(QString::fromUtf8("a\xF0\x9F\x8C\x8A" "b"), 2), QStringLiteral("b"));
}

TEST(Headlines, UntrustedSubjectsAreCleanedForPlainDisplay) {
  Headlines h;
  // Tags stay as literal text and the byte before "[31m" becomes a space; the expected strings fix
  // which of the other bytes vanish and which become the replacement character.
  h.AddHeadline("<b>x</b>\x1b[31m\xE2\x80\xAE\xFF");
  const QString text = BuildTickerText(h);
  EXPECT_TRUE(text.startsWith(QString::fromUtf8("***  <b>x</b> [31m\xEF\xBF\xBD  ***"))) << text.left(40).toStdString();
  const QString box = HeadlineBoxText(h, QStringLiteral("First:"), QStringLiteral("More?"));
  EXPECT_EQ(box, QString::fromUtf8("First:\n\n***  <b>x</b> [31m\xEF\xBF\xBD\n\nMore?"));
}

TEST(Headlines, TheBoxListsEachHeadlineAndLeavesOffWhatPassesItsLimit) {
  Headlines h;
  h.AddHeadline("one");
  h.AddHeadline("two");
  // The box is the first text, a blank line, one "***  " line per headline, a blank line and the
  // question.
  EXPECT_EQ(HeadlineBoxText(h, QStringLiteral("F"), QStringLiteral("Q")), QStringLiteral("F\n\n***  one\n***  two\n\nQ"));
  Headlines many;
  for (int i = 0; i < 100; ++i) many.AddHeadline(std::string(100, 'a' + i % 26));
  const QString box = HeadlineBoxText(many, QStringLiteral("F"), QStringLiteral("Q"));
  EXPECT_EQ(box.count(QStringLiteral("***  ")), 81 + 1);  // 81 lines of 100 fit in 8192
  // Headlines past the limit are left off and replaced by a single "***  ..." line.
  EXPECT_TRUE(box.endsWith(QStringLiteral("***  ...\n\nQ")));
}

}  // namespace
}  // namespace bvk::tide
