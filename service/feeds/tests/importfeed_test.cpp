/*
 * Tests ImportFeedFiles against a temporary news root. Each test drops files into a drop directory
 * with chosen modification times and runs one import pass for a feed record whose list field names
 * that directory and whose dialEntry holds a file mask. It then checks the returned count, the
 * articles stored in the single group comp.test, which files are left behind, the log text, and
 * that the temp directory holds only empty store intents. Feeds flagged kDialUp (named kBatches
 * here) are given rnews batches; the others get one article per file. A last set of cases checks
 * FeedFileName, which turns a feed name into one plain file name.
 */
#include "service/feeds/importfeed.h"

#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "common/catalog.h"
#include "common/msgindex.h"
#include "common/settings.h"
#include "platform/fs.h"
#include "service/store/articlerecord.h"
#include "service/store/feedfilename.h"
#include "service/store/storeintent.h"
#include "service/store/tests/news_root.h"
#include "testing/test_root.h"

namespace bvk {
namespace {

// The import tests pass kDialUp to make the feed read its files as rnews batches; Feed(0) files
// hold one article each.
constexpr uint32_t kBatches = feedflags::kDialUp;

class ImportTest : public ::testing::Test {
 protected:
  // Each test gets fresh settings under root_ at log level 3, an empty drop directory, and the
  // group comp.test with posting allowed, which every test article names in its Newsgroups header.
  void SetUp() override {
    ServiceSettings s = NewsRootSettings(root_, "here");
    s.LogLevel = 3;
    ReplaceSettings(s);
    drop_ = root_.Under("/drop");
    MakeDirectories(drop_);
    GroupRecord g;
    g.name = "comp.test";
    g.flags = groupflags::kNewsgroup | groupflags::kPosting;
    CatalogStoreGroup(g, false);
  }

  // The feed always carries kImport; `flags` adds kBatches or kNoPosting, and `mask` goes into
  // dialEntry as the file pattern, so the default "*" takes every settled file.
  FeedRecord Feed(uint32_t flags, const std::string& mask = "*") const {
    FeedRecord f;
    f.name = "drop/box";  // a free name: its index file must still be a plain name
    f.flags = feedflags::kImport | flags;
    f.list = drop_;
    f.dialEntry = mask;
    return f;
  }
  // A file the delivering program finished writing `age` seconds ago.
  std::string Drop(const std::string& name, const std::string& text, int age = 120) const {
    const std::string path = JoinPath(drop_, name);
    EXPECT_TRUE(WriteFileAtomic(path, text));
    // Setting both times into the past makes the file look settled; OnlySettledRegularFilesAreRead
    // uses an age of 5 to show a fresh file is passed over, then 120 to show it is taken.
    struct utimbuf t;
    t.actime = t.modtime = std::time(nullptr) - age;
    utime(path.c_str(), &t);
    return path;
  }
  // Lines end in bare LF here; the import stores them with CR LF, as BatchesInTheStoredForm
  // checks.
  static std::string Article(const std::string& id, const std::string& body = "body\n",
                             const std::string& groups = "comp.test") {
    return "From: ann@example.com\nNewsgroups: " + groups + "\nSubject: s " + id +
           "\nMessage-ID: <" + id + ">\n\n" + body;
  }
  // The number on the rnews line is the article's byte count, so a batch is these pieces joined;
  // cutting one short leaves an incomplete article.
  static std::string Rnews(const std::string& article) {
    return "#! rnews " + std::to_string(article.size()) + "\n" + article;
  }
  static std::vector<ArticleRecord> Articles() {
    std::vector<ArticleRecord> r;
    ReadArticleRecords("comp.test", r);
    return r;
  }
  static std::string StoredText(const std::string& id) {
    for (const auto& a : Articles()) {
      if (a.messageId == id) return ReadWholeFile(JoinPath(GroupDirectoryPath("comp.test"), a.fileName)).value_or("");
    }
    return "<none>";
  }
  // Stored articles use CR LF, so the body begins after the first "\r\n\r\n"; "<no body>" marks
  // text without an empty line.
  static std::string Body(const std::string& stored) {
    size_t at = stored.find("\r\n\r\n");
    return at == std::string::npos ? "<no body>" : stored.substr(at + 4);
  }
  std::string LogText() const { return LoggedText(); }
  // No temporary file is left; a thread's idle store intent is there but empty.
  bool TempEmpty() const {
    // Any file that is not a store intent, or an intent whose text is not empty, makes the check
    // fail.
    for (const DirEntry& e : ListDirectory(Settings()->TempPath)) {
      if (!IsIntentFileName(e.name) ||
          !IntentText(ReadWholeFile(JoinPath(Settings()->TempPath, e.name)).value_or("x")).empty()) {
        return false;
      }
    }
    return true;
  }

  testing::TestRoot root_;
  std::string drop_;
};

TEST_F(ImportTest, SingleFilesAreStoredAndDeletedUnlessKept) {
  // Two rounds: with no extra flag the imported files are deleted, with kNoPosting they stay; the
  // flag value is part of each id, so the second round's articles are new to the group.
  for (uint32_t keep : {0u, feedflags::kNoPosting}) {
    SCOPED_TRACE(keep);
    std::vector<std::string> paths;
    for (int i = 0; i < 3; ++i) {
      paths.push_back(Drop("a" + std::to_string(i), Article(std::to_string(keep) + "-" + std::to_string(i) + "@x")));
    }
    const size_t before = Articles().size();
    EXPECT_EQ(ImportFeedFiles(Feed(keep)), 3);
    EXPECT_EQ(Articles().size(), before + 3);
    EXPECT_NE(LogText().find("3 articles imported successfully"), std::string::npos);
    for (const auto& p : paths) EXPECT_EQ(PathExists(p), keep != 0) << p;
    EXPECT_TRUE(TempEmpty());
    // Removes whatever is left, so the next round's import sees only its own three files.
    for (const auto& p : paths) std::remove(p.c_str());
  }
}

// An article whose id the group holds already is passed over, and the summary and the result
// count only what was stored; a run that stores nothing writes no summary.
TEST_F(ImportTest, ARepeatedIdIsNotCountedAsImported) {
  // An empty drop directory imports nothing and returns 0.
  EXPECT_EQ(ImportFeedFiles(Feed(kBatches)), 0);
  Drop("first.bat", Rnews(Article("known@x")));
  EXPECT_EQ(ImportFeedFiles(Feed(kBatches)), 1);
  Drop("again.bat", Rnews(Article("known@x")) + Rnews(Article("new@x")) + Rnews(Article("known@x")));
  // Of the three articles two carry an id the group already holds, so only new@x is stored and
  // counted.
  EXPECT_EQ(ImportFeedFiles(Feed(kBatches)), 1);
  Drop("only.bat", Rnews(Article("new@x")));
  // The file's only article is now known: nothing is stored, 0 is returned and no summary is
  // written, which the count of two summaries below confirms.
  EXPECT_EQ(ImportFeedFiles(Feed(kBatches)), 0);
  EXPECT_EQ(Articles().size(), 2u);
  // The log is copied once, when the lambda is made, after all four runs; the loop counts every
  // occurrence, overlapping ones included.
  auto count = [log = LogText()](const std::string& text) {
    size_t n = 0;
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("articles imported successfully"), 2u);
  // The leading space keeps counts that merely end in 1, such as 11, from matching.
  EXPECT_EQ(count(" 1 articles imported successfully"), 2u);
}

TEST_F(ImportTest, BatchesInTheStoredForm) {
  using namespace std::string_literals;
  // NUL, other control bytes and a bare CR are data; the s suffix keeps the NUL inside the string.
  const std::string binary = "begin 644 x\n\0\x01\xff\r\nend\n"s;
  const std::string batch = Rnews(Article("one@x", ".x\n..y\n\nafter empty\n")) + Rnews(Article("two@x", binary));
  // A directory given with a trailing slash, and a mask that leaves the other file alone.
  const std::string other = Drop("readme.txt", "not a batch");
  const std::string path = Drop("in.bat", batch);
  // The mask is in capitals and the file name in lower case, so this import matches names without
  // regard to case; the trailing slash added below must not change the outcome.
  FeedRecord feed = Feed(kBatches, "*.BAT");
  feed.list += "/";
  EXPECT_EQ(ImportFeedFiles(feed), 2);
  EXPECT_FALSE(PathExists(path));
  EXPECT_TRUE(PathExists(other));
  EXPECT_TRUE(TempEmpty());
  // A line starting with a dot gets one more dot, LF becomes CR LF, the empty line stays, and the
  // last line loses its line end.
  EXPECT_EQ(Body(StoredText("one@x")), "..x\r\n...y\r\n\r\nafter empty");
  EXPECT_EQ(Body(StoredText("two@x")), "begin 644 x\r\n\0\x01\xff\r\nend"s);
  IndexRecord r;
  // A non-negative result means the message-id index holds the article as soon as the import call
  // returns.
  EXPECT_GE(IndexFind("two@x", "index.dat", r, -1), 0);  // findable at once
}

TEST_F(ImportTest, TruncatedAndCompressedBatchesStay) {
  const std::string whole = Rnews(Article("first@x"));
  // The cut batch holds one whole article followed by the first 40 bytes of a second, which is
  // shorter than its size line claims.
  const std::string cut = Drop("cut.bat", whole + Rnews(Article("second@x", "a longer body\n")).substr(0, 40));
  const std::string packed = Drop("packed.bat", "#! cunbatch\n\x1f\x9d\x90 compressed bytes");
  const std::string gzip = Drop("gzip.bat", "\x1f\x8b\x08\x00 more");
  // Batches that fail are not deleted, so all three are read again on each run and the log names
  // each one with its reason.
  for (int run = 0; run < 2; ++run) {
    // The second run hands the complete article over again; the store knows it already.
    EXPECT_EQ(ImportFeedFiles(Feed(kBatches)), run == 0 ? 1 : 0);
    EXPECT_TRUE(PathExists(cut) && PathExists(packed) && PathExists(gzip));
    EXPECT_TRUE(TempEmpty());
  }
  EXPECT_EQ(Articles().size(), 1u);
  const std::string log = LogText();
  EXPECT_NE(log.find("Unable import file " + cut + "; Incomplete article"), std::string::npos) << log;
  EXPECT_NE(log.find("Unable import file " + packed + "; Unsupported batch"), std::string::npos);
  EXPECT_NE(log.find("Unable import file " + gzip + "; Unsupported batch"), std::string::npos);
}

TEST_F(ImportTest, OnlySettledRegularFilesAreRead) {
  // A symlink to a file outside the drop directory, a FIFO, a subdirectory and a file changed 5
  // seconds ago are each passed over; none of them is imported or removed.
  const std::string outside = root_.Under("/outside");
  ASSERT_TRUE(WriteFileAtomic(outside, Article("linked@x")));
  ASSERT_EQ(symlink(outside.c_str(), JoinPath(drop_, "link").c_str()), 0);
  ASSERT_EQ(mkfifo(JoinPath(drop_, "fifo").c_str(), 0600), 0);
  MakeDirectories(JoinPath(drop_, "dir"));
  const std::string fresh = Drop("fresh", Article("fresh@x"), 5);
  EXPECT_EQ(ImportFeedFiles(Feed(0)), 0);
  EXPECT_TRUE(Articles().empty());
  EXPECT_TRUE(PathExists(outside) && PathExists(fresh) && PathExists(JoinPath(drop_, "fifo")));
  // ListDirectory leaves out the symlink, so the lstat below is what shows the link itself is
  // still there.
  EXPECT_EQ(ListDirectory(drop_).size(), 3u);  // fifo, dir, fresh; the link is not listed but stays
  struct stat st;
  EXPECT_EQ(lstat(JoinPath(drop_, "link").c_str(), &st), 0);
  // Once it has settled, the file is taken.
  Drop("fresh", Article("fresh@x"), 120);
  EXPECT_EQ(ImportFeedFiles(Feed(0)), 1);
}

TEST_F(ImportTest, RefusedArticlesAndRepeats) {
  // The article has neither a From nor a Newsgroups header, so it cannot be stored.
  const std::string bad = Drop("bad", "Subject: no sender, no groups\n\nbody\n");
  EXPECT_EQ(ImportFeedFiles(Feed(0)), 0);  // nothing imported: the run moves no stamps
  EXPECT_FALSE(PathExists(bad));           // a header error still deletes the file
  EXPECT_NE(LogText().find("Unable import file " + bad + "; "), std::string::npos);
  // An id that could not be offered or found again is refused like a header error.
  const std::string spaced = Drop("spaced", Article("sp ace@x"));
  EXPECT_EQ(ImportFeedFiles(Feed(0)), 0);
  EXPECT_FALSE(PathExists(spaced));
  EXPECT_NE(LogText().find("Unable import file " + spaced + "; Malformed Message-ID"), std::string::npos);
  EXPECT_TRUE(Articles().empty());
  // The same article twice in one run is stored (and counted) once.
  Drop("copy1", Article("same@x"));
  Drop("copy2", Article("same@x"));
  EXPECT_EQ(ImportFeedFiles(Feed(0)), 1);
  EXPECT_EQ(Articles().size(), 1u);
}

// A slash, a backslash and a tab each become an underscore, while dots and colons stay, so the
// name cannot reach outside the index directory; each result must still give a non-empty index
// path.
TEST(FeedFileName, StaysOnePlainName) {
  const struct {
    const char *name, *file;
  } cases[] = {{"news.example.com", "news.example.com.idx"},
               {"fe80::1", "fe80::1.idx"},
               {"../etc/passwd", ".._etc_passwd.idx"},
               {"a\\b\tc", "a_b_c.idx"}};
  for (const auto& c : cases) {
    EXPECT_EQ(FeedFileName(c.name, ".idx"), c.file);
    EXPECT_FALSE(IndexFilePath(FeedFileName(c.name, ".idx")).empty()) << c.name;
  }
}

// A directory that does not exist and an empty list field both give 0 without an error.
TEST_F(ImportTest, MissingDirectory) {
  FeedRecord feed = Feed(0);
  feed.list = root_.Under("/nowhere");
  EXPECT_EQ(ImportFeedFiles(feed), 0);
  feed.list = "";
  EXPECT_EQ(ImportFeedFiles(feed), 0);
}

}  // namespace
}  // namespace bvk
