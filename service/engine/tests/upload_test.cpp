#include "service/engine/upload.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/settings.h"
#include "platform/fs.h"
#include "testing/test_root.h"

namespace bvk {
namespace {

struct Scan {
  std::string stored;
  std::string rest;
  bool done = false;
};

Scan RunScanner(const std::vector<std::string>& pieces) {
  ArticleTerminatorScanner s;
  Scan r;
  for (const auto& p : pieces) {
    if (s.Done()) {
      r.rest += p;
      continue;
    }
    size_t used = s.Feed(p, r.stored);
    r.rest += p.substr(used);
  }
  r.done = s.Done();
  return r;
}

TEST(ArticleTerminatorScanner, EndsAtTheFirstLoneDotLine) {
  struct Case {
    std::vector<std::string> pieces;
    std::string stored;
    std::string rest;
    bool done;
  } cases[] = {
      {{"Subject: a\r\n\r\nbody\r\n.\r\n"}, "Subject: a\r\n\r\nbody", "", true},
      // Split in every way over reads.
      {{"body\r\n.", "\r\n"}, "body", "", true},
      {{"body\r", "\n", ".", "\r", "\n"}, "body", "", true},
      // The terminator may come first: an empty article.
      {{".\r\n"}, "", "", true},
      // Dot-stuffed lines and dots inside lines are stored as they came.
      {{"..x\r\n.y\r\na.\r\n.\r\n"}, "..x\r\n.y\r\na.", "", true},
      {{"Regards.\r\n.\r\n"}, "Regards.", "", true},
      // Bytes after the end are the next command input.
      {{"b\r\n.\r\nQUIT\r\n"}, "b", "QUIT\r\n", true},
      // Bare LF line ends count as line ends.
      {{"a\n.\n"}, "a", "", true},
      // NUL bytes and stray CRs are kept; ".\r" followed by text is not the end.
      {{std::string("a\0b\r\n.\rx\r\n.\r\n", 13)}, std::string("a\0b\r\n.\rx", 8), "", true},
      // Not ended yet: the last line end is held back.
      {{"a\r\n"}, "a", "", false},
      {{"a\r\n.."}, "a\r\n..", "", false},
  };
  for (const auto& c : cases) {
    Scan r = RunScanner(c.pieces);
    EXPECT_EQ(r.stored, c.stored) << c.pieces[0];
    EXPECT_EQ(r.rest, c.rest) << c.pieces[0];
    EXPECT_EQ(r.done, c.done) << c.pieces[0];
  }
}

TEST(ArticleUpload, HeldInMemoryUpToItsLimitThenInATempFileThatNoneLeaves) {
  testing::TestRoot root;
  std::string temp = root.Path() + "/temp";
  MakeDirectories(temp);
  ServiceSettings s = *Settings();
  s.TempPath = temp;
  ReplaceSettings(s);
  {
    ArticleUpload up;
    std::string rest;
    up.Feed("Subject: x\r\n\r\nhi\r\n", rest);
    EXPECT_FALSE(up.Done());
    up.Feed(".\r\nHELP\r\n", rest);
    EXPECT_TRUE(up.Done());
    EXPECT_FALSE(up.Failed());
    EXPECT_EQ(rest, "HELP\r\n");
    EXPECT_EQ(up.ReceivedBytes(), 18 + 3);
    EXPECT_EQ(up.Held(), "Subject: x\r\n\r\nhi");
    EXPECT_EQ(up.File(), -1);
    EXPECT_TRUE(ListDirectory(temp).empty());
  }
  // One byte over the limit: everything so far goes into the file, and the rest after it.
  const std::string line = std::string(kHeldUploadBytes / 2 - 2, 'a') + "\r\n";
  const std::string body = "S: x\r\n\r\n" + line + line;
  std::string path;
  {
    ArticleUpload up;
    std::string rest;
    up.Feed(body.substr(0, 100), rest);
    up.Feed(body.substr(100), rest);
    up.Feed(".\r\n", rest);
    EXPECT_TRUE(up.Done());
    EXPECT_FALSE(up.Failed());
    EXPECT_TRUE(up.Held().empty());
    path = up.Path();
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(ReadWholeFile(path).value_or("?"), body.substr(0, body.size() - 2));
  }
  EXPECT_FALSE(PathExists(path));
  // Without a temp directory a small upload is held all the same; a large one still finds its
  // end, and is failed. A directory that cannot exist: its parent is a file.
  WriteFileAtomic(root.Path() + "/file", "x");
  s.TempPath = root.Path() + "/file/temp";
  s.GroupPath = root.Path() + "/file/groups";
  ReplaceSettings(s);
  for (bool large : {false, true}) {
    SCOPED_TRACE(large);
    ArticleUpload up;
    std::string rest;
    up.Feed(large ? body : "x\r\n", rest);
    up.Feed(".\r\n", rest);
    EXPECT_TRUE(up.Done());
    EXPECT_EQ(up.Failed(), large);
  }
  ReplaceSettings(ServiceSettings{});
}

TEST(FormatElapsed, UsesTheUnitOfTheSpan) {
  EXPECT_EQ(FormatElapsed(0), "0,000 seconds");
  EXPECT_EQ(FormatElapsed(14), "0,014 seconds");
  EXPECT_EQ(FormatElapsed(2050), "2,050 seconds");
  EXPECT_EQ(FormatElapsed(1234), "1,234 seconds");
  EXPECT_EQ(FormatElapsed(60999), "60,999 seconds");
  EXPECT_EQ(FormatElapsed(61000), "1:1 minutes");
  EXPECT_EQ(FormatElapsed(3600000), "60:0 minutes");
  EXPECT_EQ(FormatElapsed(3723000), "1:2:3 hours");
}

}  // namespace
}  // namespace bvk
