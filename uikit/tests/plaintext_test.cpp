/*
 * Checks PlainText against fixed inputs and the string table against its first-wins and
 * list-splitting rules.
 */
#include "uikit/plaintext.h"

#include <gtest/gtest.h>

#include <string>

#include "uikit/strings.h"

namespace bvk::ui {
namespace {

struct CleanCase {
  std::string input;
  QString shown;
};

TEST(PlainText, ControlsBlankedBidiRemovedBadBytesReplaced) {
  const CleanCase cases[] = {
      {"Sales staff", "Sales staff"},
      {"<b>x</b>", "<b>x</b>"},  // stays text; the views show it with Qt::PlainText
      {"a\x1b[31mb", "a [31mb"},
      {"tab\there\r\n", "tab here  "},
      {"del\x7f", "del "},
      {"c1\xc2\x85" "x", "c1 x"},
      {"rtl\xe2\x80\xae" "evil\xe2\x81\xa6", "rtlevil"},
      {"bad\xff", QString("bad") + QChar(0xFFFD)},
      {"\xc3\xa9t\xc3\xa9", QString::fromUtf8("\xc3\xa9t\xc3\xa9")},
  };
  for (const auto& c : cases) EXPECT_EQ(PlainText(c.input), c.shown) << c.input;
}

TEST(Strings, TableByNumberAndLists) {
  // The table is shared by the whole process, so these entries stay for any later test in the same
  // binary.
  AddStrings({{990001, "first"}, {990002, "second"}});
  AddStrings({{990001, "again"}});
  EXPECT_EQ(Str(990001), "first");
  EXPECT_EQ(Str(990002), "second");
  EXPECT_TRUE(Str(990003).isEmpty());
  EXPECT_FALSE(HasStr(990003));
  EXPECT_EQ(LoadList("a;b;"), (QStringList{"a", "b"}));
  // The empty middle item is kept; only a final empty one is removed.
  EXPECT_EQ(LoadList("a;;b"), (QStringList{"a", "", "b"}));
  EXPECT_TRUE(LoadList("").isEmpty());
}

}  // namespace
}  // namespace bvk::ui
