/*
 * Tests the INI-style profile reader and writer on a file under the test root's home folder. It
 * covers lookups with defaults, case-insensitive section and key names, integer parsing, and
 * rewrites that change one section while leaving the others as they were.
 */
#include "platform/profile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/fs.h"
#include "testing/test_root.h"

namespace bvk {
namespace {

class ProfileTest : public ::testing::Test {
 protected:
  // The path is built from the TestRoot, so each test works in its own tree.
  std::string Path() { return root_.Under("/home/.config/brantovik/bvktools.ini"); }
  testing::TestRoot root_;
};

TEST_F(ProfileTest, ReadsWithDefaultsIgnoringCaseAndLeadingDigits) {
  root_.WriteFile("/home/.config/brantovik/bvktools.ini",
                  "; comment\r\n[GroupManager]\r\nPlace=10 20\r\n\r\n[tidewell]\r\nHOST = news.example \r\n"
                  "Interval=300s\r\nAction=x\r\nNeg=-5\r\n");
  Profile p(Path());
  EXPECT_EQ(p.GetString("Tidewell", "host", "dflt"), "news.example");
  EXPECT_EQ(p.GetString("Tidewell", "Missing", "dflt"), "dflt");
  EXPECT_EQ(p.GetString("Nowhere", "Host", ""), "");
  // GetInt takes the leading number: "300s" gives 300 and "-5" gives -5. "x", which has no digits,
  // gives 0 rather than the default, which applies only to a missing key.
  EXPECT_EQ(p.GetInt("Tidewell", "Interval", 60), 300);
  EXPECT_EQ(p.GetInt("Tidewell", "Action", 1), 0);
  EXPECT_EQ(p.GetInt("Tidewell", "Neg", 0), -5);
  EXPECT_EQ(p.GetInt("Tidewell", "Missing", 119), 119);
  EXPECT_EQ(p.GetString("GroupManager", "Place", ""), "10 20");
}

TEST_F(ProfileTest, WritesReplaceAddAndDeleteKeepingOtherSections) {
  root_.WriteFile("/home/.config/brantovik/bvktools.ini", "[GroupManager]\nPlace=1 2 3 4 5\n\n[Tidewell]\nHost=a\nPassword=x\n");
  Profile p(Path());
  // The replaced line takes the spelling given here, "host=b", while the section header keeps its
  // spelling from the file.
  ASSERT_TRUE(p.Write("TIDEWELL", "host", "b"));
  ASSERT_TRUE(p.Write("Tidewell", "Groups", "alt.test"));
  ASSERT_TRUE(p.Write("Tidewell", "Password", std::nullopt));
  // A new section goes at the end after a blank line, and the deleted Password line leaves nothing
  // behind.
  ASSERT_TRUE(p.Write("New", "Key", "v"));
  // A value holding a line break is refused, and the file shows only the four writes above.
  EXPECT_FALSE(p.Write("Tidewell", "Host", "two\nlines"));
  EXPECT_EQ(ReadWholeFile(Path()).value_or(""),
            "[GroupManager]\nPlace=1 2 3 4 5\n\n[Tidewell]\nhost=b\nGroups=alt.test\n\n[New]\nKey=v\n");
}

TEST_F(ProfileTest, ANewFileIsPrivate) {
  Profile p(Path());
  ASSERT_TRUE(p.Write("Tidewell", "Host", "h"));
  struct stat st {};
  ASSERT_EQ(stat(Path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(p.GetString("Tidewell", "Host", ""), "h");
}

}  // namespace
}  // namespace bvk
