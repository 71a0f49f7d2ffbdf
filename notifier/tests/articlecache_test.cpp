/*
 * Tests cache file naming, the private cache directory, commit-or-nothing writes, age-based expiry
 * together with the date arithmetic behind it, and the parsing of header fields and bodies.
 * Fixture tests work under their own TestRoot, where Under maps an absolute-looking path inside
 * it.
 */
#include "notifier/articlecache.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "notifier/newscheck.h"
#include "testing/test_root.h"

namespace bvk::tide {
namespace {

// Letters, digits and ". @ + - _" are kept. Every other byte becomes %XX in upper-case hex,
// between "~~" and ".bvk". So ".." turns into the ordinary name "~~...bvk".
TEST(CacheFileName, EncodesEveryByteThatIsNoPlainNameCharacter) {
  struct Case { std::string id; std::string name; };
  const Case cases[] = {
      {"abc.123@host.example", "~~abc.123@host.example.bvk"},
      {"a/../../x@y", "~~a%2F..%2F..%2Fx@y.bvk"},
      {"..", "~~...bvk"},
      {"sp ace%\x01\xff", "~~sp%20ace%25%01%FF.bvk"},
      {"A+b-c_d", "~~A+b-c_d.bvk"},
  };
  for (const Case& c : cases) EXPECT_EQ(CacheFileName(c.id), c.name) << c.id;
  // Long ids are named by their hash: the same for the same id, different for another.
  const std::string long1(300, 'a'), long2 = std::string(299, 'a') + "b";
  // 77 characters: "~~", 7 more, 64 for the hash, and ".bvk".
  EXPECT_EQ(CacheFileName(long1).size(), 2 + 7 + 64 + 4);
  EXPECT_EQ(CacheFileName(long1), CacheFileName(long1));
  EXPECT_NE(CacheFileName(long1), CacheFileName(long2));
  // A 200-character id is still named directly, so hashing starts somewhere above 200 and at or
  // below 300 characters.
  EXPECT_EQ(CacheFileName(std::string(200, 'a')), "~~" + std::string(200, 'a') + ".bvk");
}

class ArticleCacheTest : public ::testing::Test {
 protected:
  testing::TestRoot root_;
};

TEST_F(ArticleCacheTest, CraftedIdsStayInsideThePrivateDirectory) {
  ArticleCache cache(root_.Under("/home/.cache/brantovik/tidewell"));
  ASSERT_TRUE(cache.Prepare());
  struct stat st {};
  ASSERT_EQ(stat(cache.Dir().c_str(), &st), 0);
  // Only the owner may read, write or enter the directory, and no special mode bits are set.
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  for (const std::string id : {"a/../../x@y", "../../../../tmp/evil", "/etc/passwd"}) {
    ASSERT_TRUE(cache.Begin(id));
    ASSERT_TRUE(cache.Append("Subject: s\r\n"));
    ASSERT_TRUE(cache.Commit());
    EXPECT_TRUE(cache.Has(id));
    // However many slashes or ".." an id holds, its file lands directly in the cache directory.
    EXPECT_EQ(DirName(cache.PathOf(id)), cache.Dir());
  }
  EXPECT_EQ(cache.List().size(), 3u);
  EXPECT_FALSE(PathExists(root_.Under("/home/.cache/x@y")));
}

TEST_F(ArticleCacheTest, ALinkInPlaceOfTheDirectoryIsRefused) {
  const std::string target = root_.Under("/elsewhere");
  ASSERT_TRUE(MakeDirectories(target));
  ASSERT_TRUE(MakeDirectories(root_.Under("/c")));
  // Prepare refuses the link even though it points at a usable directory.
  ASSERT_EQ(symlink(target.c_str(), root_.Under("/c/tidewell").c_str()), 0);
  ArticleCache cache(root_.Under("/c/tidewell"));
  EXPECT_FALSE(cache.Prepare());
}

TEST_F(ArticleCacheTest, AnAbortedOrUncommittedFileIsNotCached) {
  ArticleCache cache(root_.Under("/cache"));
  ASSERT_TRUE(cache.Prepare());
  ASSERT_TRUE(cache.Begin("a@b"));
  ASSERT_TRUE(cache.Append("part"));
  // A file that is begun but not committed does not count as cached, and Abort leaves nothing
  // behind in the directory.
  EXPECT_FALSE(cache.Has("a@b"));
  cache.Abort();
  EXPECT_TRUE(ListDirectory(cache.Dir()).empty());
}

TEST_F(ArticleCacheTest, ExpiryDeletesByAgeAcrossTheYearEnd) {
  ArticleCache cache(root_.Under("/cache"));
  ASSERT_TRUE(cache.Prepare());
  ASSERT_TRUE(cache.Begin("old@x") && cache.Append("x") && cache.Commit());
  ASSERT_TRUE(cache.Begin("new@x") && cache.Append("x") && cache.Commit());
  // 1998-12-31 23:50 GMT and 1999-01-01 00:20 GMT are 1800 seconds apart.
  const std::time_t written = 915148200, later = written + 1800;
  const struct timespec times[2] = {{written, 0}, {written, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, cache.PathOf("old@x").c_str(), times, 0), 0);
  const struct timespec newer[2] = {{later - 60, 0}, {later - 60, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, cache.PathOf("new@x").c_str(), newer, 0), 0);
  // At later - 1 the old file is 1799 seconds old and stays. At later it is exactly 1800 seconds
  // old and goes, so an age equal to the expiration expires. The new file, 60 seconds old, stays.
  ExpireCache(cache, 1800, later - 1);
  EXPECT_TRUE(cache.Has("old@x"));
  ExpireCache(cache, 1800, later);
  EXPECT_FALSE(cache.Has("old@x"));
  EXPECT_TRUE(cache.Has("new@x"));
}

TEST(DateToSeconds, CountsTheTrueSecondsBetweenTwoDates) {
  auto tm = [](int y, int mo, int d, int h, int mi) {
    std::tm t{};
    t.tm_year = y - 1900, t.tm_mon = mo - 1, t.tm_mday = d, t.tm_hour = h, t.tm_min = mi;
    return t;
  };
  EXPECT_EQ(DateToSeconds(tm(1999, 1, 1, 0, 20)) - DateToSeconds(tm(1998, 12, 31, 23, 50)), 1800);
  // 2000 is divisible by 400 and so has 29 February (two days). 1900 is divisible by 100 but not
  // by 400 and has none (one day).
  EXPECT_EQ(DateToSeconds(tm(2000, 3, 1, 0, 0)) - DateToSeconds(tm(2000, 2, 28, 0, 0)), 2 * 86400);
  EXPECT_EQ(DateToSeconds(tm(1900, 3, 1, 0, 0)) - DateToSeconds(tm(1900, 2, 28, 0, 0)), 86400);
  EXPECT_EQ(DateToSeconds(tm(1970, 1, 2, 0, 0)) - DateToSeconds(tm(1970, 1, 1, 0, 0)), 86400);
  EXPECT_EQ(SinceDateText(915148200), "981231");
  // The 59 seconds are dropped, since the time text always ends in "00".
  EXPECT_EQ(SinceTimeText(915148200 + 59), "235000");
}

TEST(HeaderField, FindsFieldsOfTheHeaderOnly) {
  const std::string longPath = "Path: " + std::string(600, 'p') + "\r\n";
  struct Case { std::string article; const char* name; std::optional<std::string> value; };
  // The cases show that names match case-insensitively and only whole (X-Subject is not Subject),
  // that folded lines join with a space, that the search stops at the blank line, and that LF-only
  // lines work. An empty field gives "", an absent one nullopt.
  const Case cases[] = {
      {longPath + "Subject: after a long path\r\n\r\nbody", "Subject", "after a long path"},
      {"subject:   lower case\r\n\r\n", "Subject", "lower case"},
      {"X-Subject: no\r\nSubject: yes\r\n\r\n", "Subject", "yes"},
      {"Subject: folded\r\n\tsecond line\r\nFrom: a\r\n\r\n", "Subject", "folded second line"},
      {"From: a\r\n\r\nSubject: in the body\r\n", "Subject", std::nullopt},
      {"Subject:\r\n\r\n", "Subject", ""},
      {"From: a\nSubject: lf only\n\nbody", "Subject", "lf only"},
  };
  for (const Case& c : cases) EXPECT_EQ(HeaderField(c.article, c.name), c.value) << c.article.substr(0, 40);
  EXPECT_EQ(ArticleBody("A: b\r\n\r\ntext\r\nmore"), "text\r\nmore");
  // A header with no blank line after it has an empty body.
  EXPECT_EQ(ArticleBody("A: b\r\n"), "");
}

}  // namespace
}  // namespace bvk::tide
