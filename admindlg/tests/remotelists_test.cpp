/*
 * Tests the parsers for admin-channel replies: "|"-separated record lists, the RAS entry text,
 * drive and directory lines, and listings that end at a lone dot line.
 */
#include "admindlg/remotelists.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/adminrecords.h"

namespace bvk::admin {
namespace {

using Items = std::vector<std::string>;

TEST(RemoteLists, ListItemsSkipEmptyOnes) {
  // Empty items and a trailing CRLF are dropped, and a reply without any separator is one item.
  const std::pair<const char*, Items> cases[] = {
      {"A  (x)||B  (y)|", {"A  (x)", "B  (y)"}},
      {"|", {}},
      {"|\r\n", {}},
      {"", {}},
      {"one", {"one"}},
      {"Office|Home|\r\n", {"Office", "Home"}},
  };
  for (const auto& [reply, items] : cases) EXPECT_EQ(ParseRecordList(reply), items) << reply;
}

TEST(RemoteLists, RasEntryTextJoinsWithoutFinalSeparator) {
  // The items are joined with ';', with none after the last.
  EXPECT_EQ(RasEntryText("Office|Home|\r\n"), "Office;Home");
  EXPECT_EQ(RasEntryText("|\r\n"), "");
  EXPECT_EQ(RasEntryText(""), "");
}

TEST(RemoteLists, DrivesAndDirectoryLines) {
  auto drives = ParseDriveList("/3|\r\n");
  ASSERT_EQ(drives.size(), 1u);
  EXPECT_EQ(drives[0].letter, '/');
  EXPECT_EQ(drives[0].type, 3);

  DirEntryRecord e;
  // Fields are name|attributes|size|time|date. Here 4112 equals kDirectory|kHasSubdirectories. In
  // the second line leading spaces are trimmed, and the missing fields leave the size at 0.
  ASSERT_TRUE(ParseDirEntry("news|4112|4096|25000|10636\r\n", e));
  EXPECT_EQ(e.name, "news");
  EXPECT_EQ(e.attributes, dirattr::kDirectory | dirattr::kHasSubdirectories);
  EXPECT_EQ(e.size, 4096u);
  EXPECT_EQ(e.dosTime, 25000);
  EXPECT_EQ(e.dosDate, 10636);
  ASSERT_TRUE(ParseDirEntry("  spool|16", e));
  EXPECT_EQ(e.name, "spool");
  EXPECT_EQ(e.attributes, dirattr::kDirectory);
  EXPECT_EQ(e.size, 0u);
}

TEST(RemoteLists, ListingEndsAtTheDotLineOnly) {
  // Only ".\r\n" ends the listing. A name that starts with '.' is kept, the empty line is dropped,
  // and lines after the dot are ignored.
  EXPECT_EQ(ListingLines(".config|16|0|0|0\r\nnews|16|0|0|0\r\n\r\n.\r\nlate|16|0|0|0\r\n"),
            (Items{".config|16|0|0|0", "news|16|0|0|0"}));
  EXPECT_EQ(ListingLines("\r\n.\r\n"), Items{});
}

}  // namespace
}  // namespace bvk::admin
