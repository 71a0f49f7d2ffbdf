/*
 * Tests the article database under a test root: catalog search and insertion, group figures taken
 * from group.dat, header parsing of plain and scrambled files, a group's article list and its
 * rebuild, file modes, a list that appears and goes in one step, index lookups, slot reservation,
 * and the catalog and new-article walks. Each test points GroupPath and NewsPath into its own
 * root, so it starts from empty directories and the paths the store derives from the settings land
 * there.
 */
#include "service/store/articledb.h"
#include "service/store/groupstore.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

#include "common/msgindex.h"
#include "common/scramble.h"
#include "common/settings.h"
#include "common/timeutil.h"
#include "platform/fs.h"
#include "platform/time.h"
#include "service/store/articleheader.h"
#include "service/store/articlerecord.h"
#include "service/store/groupselect.h"
#include "service/store/overviewfile.h"
#include "service/store/overviewrecord.h"
#include "testing/test_root.h"

namespace bvk {
namespace {

class ArticleDbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The settings are copied, changed and put back whole; every path the store builds afterwards
    // is read from the replaced settings.
    ServiceSettings s = *Settings();
    s.GroupPath = root_.Under("/var/lib/brantovik/groups");
    s.NewsPath = root_.Under("/var/lib/brantovik/news");
    ASSERT_TRUE(MakeDirectories(s.GroupPath) && MakeDirectories(s.NewsPath));
    ReplaceSettings(s);
  }
  // Every test group starts with low 5, high 9 and count 2, so a test can tell values kept in the
  // catalog from ones worked out again from the article list.
  static GroupRecord Group(const std::string& name) {
    GroupRecord g;
    g.name = name;
    g.flags = groupflags::kNewsgroup;
    g.low = 5;
    g.high = 9;
    g.count = 2;
    return g;
  }
  std::string Article(const std::string& group, const std::string& file, const std::string& text,
                      bool scrambled = false) {
    std::string dir = GroupDirectoryPath(group);
    EXPECT_TRUE(MakeDirectories(dir));
    std::string body = text;
    // A scrambled article is written as a NUL byte followed by the scrambled bytes, the form the
    // parser must also read.
    if (scrambled) {
      ScrambleBytes(body.data(), body.size());
      body.insert(0, 1, '\0');
    }
    std::string path = JoinPath(dir, file);
    EXPECT_TRUE(WriteFileAtomic(path, body));
    return path;
  }
  testing::TestRoot root_;
};

// The parser turns the doubly bracketed id into "id@x"; the body "body\r\n" is 6 bytes.
const char kFourHeaders[] =
    "From: a@b\r\nDate: Mon, 1 Jan 2024\r\nNewsgroups: comp.lang.c\r\nSubject: hi\r\n"
    "Message-ID: <<id@x>>\r\nPath: news!a\r\n\r\nbody\r\n";

TEST_F(ArticleDbTest, FindGroupSearchesCatalogsOfEverySize) {
  for (int n : {1, 15, 16, 30000}) {
    std::string h = "h" + std::to_string(n);
    std::string bytes;
    for (int i = 0; i < n; ++i) {
      // The numbers start at 100000 so every name has the same width and the records lie in the
      // order of i, as a sorted catalog needs.
      auto enc = EncodeGroupRecord(Group(h + ".g" + std::to_string(100000 + i)));
      bytes.append(reinterpret_cast<const char*>(enc.data()), enc.size());
    }
    ASSERT_TRUE(WriteFileAtomic(CatalogPath(h), bytes));
    for (int i : {0, n / 2, n - 1}) {
      GroupRecord g;
      std::string name = h + ".G" + std::to_string(100000 + i);
      // The names are looked up in upper case, so the search ignores case; the first, middle and
      // last records are tried for each catalog size.
      EXPECT_TRUE(FindGroup(name, g, false)) << name;
      EXPECT_EQ(g.high, 9);
    }
    GroupRecord g;
    EXPECT_FALSE(FindGroup(h + ".absent", g, false));
    // A miss in an existing catalog leaves low at 1 and an empty name, while a missing catalog
    // clears the record, high included, to zero.
    EXPECT_EQ(g.low, 1);
    EXPECT_EQ(g.name, "");
  }
  GroupRecord g;
  g.high = 3;
  EXPECT_FALSE(FindGroup("nocatalog.x", g, false));
  EXPECT_EQ(g.low, 0);
  EXPECT_EQ(g.high, 0);
}

TEST_F(ArticleDbTest, FindGroupStatisticsComeFromGroupDat) {
  ASSERT_TRUE(UpdateCatalogGroup("comp.os", Group("comp.os"), false));
  GroupRecord g;
  ASSERT_TRUE(FindGroup("comp.os", g, true));  // no group.dat: stored values
  EXPECT_EQ(g.low, 5);
  EXPECT_EQ(g.count, 2);
  ASSERT_TRUE(MakeDirectories(GroupDirectoryPath("comp.os")));
  // The numbers are listed out of order, so low 7 and high 30 are the least and greatest of the
  // list, not its first and last record.
  for (int n : {12, 7, 30}) ASSERT_TRUE(AppendArticleRecord("comp.os", ArticleRecord{n, "i", "f", 1, 0, 0}));
  ASSERT_TRUE(FindGroup("COMP.OS", g, true));
  EXPECT_EQ(g.low, 7);
  EXPECT_EQ(g.high, 30);
  EXPECT_EQ(g.count, 3);
}

TEST_F(ArticleDbTest, UpdateCatalogGroupInsertsAndHonoursSubgroupsOnly) {
  EXPECT_FALSE(UpdateCatalogGroup("alt.test", Group("alt.test"), true));  // no catalog
  ASSERT_TRUE(UpdateCatalogGroup("alt.test", Group("alt.test"), false));
  // Many siblings, so the parent lies far from where the search for the new name ends.
  for (int i = 0; i < 200; ++i) {
    std::string name = "alt.test" + std::to_string(100 + i);
    ASSERT_TRUE(UpdateCatalogGroup(name, Group(name), false));
  }
  EXPECT_FALSE(UpdateCatalogGroup("alt.new", Group("alt.new"), true));
  EXPECT_TRUE(UpdateCatalogGroup("alt.test.sub", Group("alt.test.sub"), true));
  ASSERT_TRUE(UpdateCatalogGroup("alt.aaa", Group("alt.aaa"), false));  // sorts first
  GroupRecord changed = Group("ALT.TEST");
  changed.high = 77;
  ASSERT_TRUE(UpdateCatalogGroup("ALT.TEST", changed, true));  // existing: overwritten
  auto bytes = ReadWholeFile(CatalogPath("alt"));
  // alt.test, 200 siblings, alt.test.sub and alt.aaa make 203 records; the update of ALT.TEST
  // replaced the record in place instead of adding one.
  ASSERT_EQ(bytes->size(), 203u * kGroupRecordSize);
  EXPECT_EQ(GroupNameOf(reinterpret_cast<const uint8_t*>(bytes->data())), "alt.aaa");
  GroupRecord g;
  ASSERT_TRUE(FindGroup("alt.test", g, false));
  EXPECT_EQ(g.high, 77);
  EXPECT_TRUE(FindGroup("alt.test.sub", g, false));
}

TEST_F(ArticleDbTest, ParseArticleHeaderCases) {
  struct Case {
    std::string text;
    bool ok;
    int lines;
    int body;
  } cases[] = {
      {"From: a\r\nSubject: s\r\n\r\nabcde\r\nfghij\r\n", false, 6, 14},
      {kFourHeaders, true, 9, 6},
      {"From: a\r\nFrom: b\r\nDate: d\r\nNewsgroups: n\r\n\r\nx", true, 7, 1},
      {"From: a\r\nDate: d\r\nNewsgroups: n\r\nX-Subject: s\r\n\r\n", false, 6, 0},
      {"From: a\r\nDate: d\r\nNewsgroups: n\r\nSubject: s\r\n", true, 4, 0},  // no empty line
  };
  for (const auto& c : cases) {
    // Each text is parsed plain and scrambled, and both forms must give the same result, body
    // length and size.
    for (bool scrambled : {false, true}) {
      SCOPED_TRACE(c.text + (scrambled ? " scrambled" : ""));
      HeaderRecord h;
      EXPECT_EQ(ParseArticleHeader(Article("a.b", "00000001.in", c.text, scrambled), h), c.ok);
      EXPECT_EQ(h.Lines, c.lines);
      // BodyLength counts the bytes after the empty line: "abcde\r\nfghij\r\n" gives 14.
      EXPECT_EQ(h.BodyLength, c.body);
      EXPECT_EQ(h.Size, int(c.text.size()));  // the mark is not the article's
    }
  }
  HeaderRecord h;
  ASSERT_TRUE(ParseArticleHeader(Article("a.b", "00000002.in", kFourHeaders), h));
  EXPECT_EQ(h.MessageId, "id@x");
  EXPECT_EQ(h.Newsgroups, "comp.lang.c");
  EXPECT_EQ(h.Path, "news!a");
  EXPECT_FALSE(ParseArticleHeader(Article("a.b", "00000003.in", ""), h));
  EXPECT_FALSE(ParseArticleHeader("/nonexistent", h));
}

TEST_F(ArticleDbTest, HeadersPastFourAndSixtyFourKilobytes) {
  std::string big = "X-Long: " + std::string(10000, 'y') + "\r\n";
  HeaderRecord h;
  // The four fields behind 10 KB of header are still found.
  ASSERT_TRUE(ParseArticleHeader(Article("a.b", "1.in", big + kFourHeaders), h));
  EXPECT_EQ(h.Subject, "hi");
  std::string value;
  // The field name is matched whatever its case: "subject" finds the Subject line.
  EXPECT_TRUE(GetArticleHeader(Article("a.b", "1.in", big + kFourHeaders), "subject", value));
  EXPECT_EQ(value, "hi");
  // A header of more than 64 KiB is no header.
  std::string huge = "X-Huge: " + std::string(70000, 'y') + "\r\n" + kFourHeaders;
  EXPECT_FALSE(ParseArticleHeader(Article("a.b", "2.in", huge), h));
  EXPECT_FALSE(GetArticleHeader(Article("a.b", "2.in", huge), "Subject", value));
}

// A folded line is part of the field before it, for the lists as for the store; it still
// counts as a line of the article.
TEST_F(ArticleDbTest, FoldedLinesAreNoFieldsOfTheirOwn) {
  const std::string path = Article(
      "a.b", "1.in",
      "From: a\r\nDate: d\r\nNewsgroups: test.one\r\nSubject: hi\r\n Newsgroups: test.hidden\r\n"
      "Path: p!\r\n\tx\r\n\r\nbody\r\n");
  HeaderRecord h;
  ASSERT_TRUE(ParseArticleHeader(path, h));
  EXPECT_EQ(h.Newsgroups, "test.one");
  EXPECT_EQ(h.Subject, "hi Newsgroups: test.hidden");
  EXPECT_EQ(h.Path, "p!\tx");
  EXPECT_EQ(h.Lines, 10);  // as before: the lines are counted as they stand
  std::string value;
  ASSERT_TRUE(GetArticleHeader(path, "Newsgroups", value));
  EXPECT_EQ(value, "test.one");
  ASSERT_TRUE(GetArticleHeader(path, "path", value));
  EXPECT_EQ(value, "p!\tx");
}

TEST_F(ArticleDbTest, GetArticleHeaderNeedsTheColon) {
  std::string path = Article("a.b", "1.in", "Date-Received: r\r\nDate:  d1\r\nDATE: d2\r\n\r\nDate: body\r\n");
  std::string value;
  // "Date-Received" is not taken for Date, the first matching line wins over "DATE: d2", leading
  // blanks of the value are dropped, and the body's "Date: body" is never searched.
  ASSERT_TRUE(GetArticleHeader(path, "Date", value));
  EXPECT_EQ(value, "d1");
  EXPECT_FALSE(GetArticleHeader(path, "Subject", value));
}

TEST_F(ArticleDbTest, ArticleListsAndRebuild) {
  Article("comp.lang.c", ArticleFileName(0x1a), kFourHeaders);
  Article("comp.lang.c", ArticleFileName(3), kFourHeaders);
  Article("comp.lang.c", "junk.in", "not an article");
  GroupRecord g = Group("comp.lang.c");
  g.lastNumber = 2;
  // The rebuild lists only files named by a number: "junk.in" is passed over, 0x1a and 3 give low
  // 3 and high 26, lastNumber rises from 2 to 26, and bytes is the sum of both sizes.
  ASSERT_TRUE(RebuildGroupIndex("comp.lang.c", g));
  EXPECT_EQ(g.low, 3);
  EXPECT_EQ(g.high, 0x1a);
  EXPECT_EQ(g.count, 2);
  EXPECT_EQ(g.lastNumber, 0x1a);
  EXPECT_EQ(g.bytes, int(2 * std::string(kFourHeaders).size()));
  ArticleRecord a;
  ASSERT_TRUE(FindArticleRecord("comp.lang.c", 0x1a, nullptr, a));
  EXPECT_EQ(a.fileName, "0000001a.in");
  EXPECT_EQ(a.body, 6);
  // By id through the index, which files an id of a group once, under its lowest number.
  std::string id = "ID@X";
  EXPECT_FALSE(FindArticleRecord("comp.lang.c", 0, &id, a));
  IndexRecord filed{"id@x", "comp.lang.c", "", "00000003.in"};
  ASSERT_GE(IndexInsert("index.dat", filed, -1), 0);
  // The index names 00000003.in, and the record found is that of number 3, though article 0x1a
  // carries the same id.
  ASSERT_TRUE(FindArticleRecord("comp.lang.c", 0, &id, a));
  EXPECT_EQ(a.number, 3);
  EXPECT_TRUE(MarkArticleComplete("comp.lang.c", "missing"));
  EXPECT_FALSE(MarkArticleComplete("no.such", "x"));
  // The group name is matched whatever its case; a file name with ".." is refused with -1.
  int fd = OpenArticleFile("Comp.Lang.C", "00000003.in");
  EXPECT_GE(fd, 0);
  ::close(fd);
  EXPECT_EQ(OpenArticleFile("comp.lang.c", "../../x"), -1);

  // Nothing parseable: group.dat goes, the directories up to NewsPath are removed.
  Article("x.y.z", "1.in", "garbage");
  ASSERT_TRUE(RebuildGroupIndex("x.y.z", g));
  EXPECT_EQ(g.count, 0);
  EXPECT_EQ(g.high, 0);
  // An unparseable file counts for nothing but is left where it is; only after it is gone does the
  // rebuild remove the group's directories.
  EXPECT_TRUE(PathExists(JoinPath(GroupDirectoryPath("x.y.z"), "1.in")));
  ::unlink(JoinPath(GroupDirectoryPath("x.y.z"), "1.in").c_str());
  ASSERT_TRUE(RebuildGroupIndex("x.y.z", g));
  // x.y.z, x.y and x all go, while NewsPath itself stays.
  EXPECT_FALSE(PathExists(GroupDirectoryPath("x")));
  EXPECT_TRUE(PathExists(Settings()->NewsPath));
}

// A group's list and overview files made anew are as closed to others as its article files under
// the service's umask, whatever the umask of the process; one written in place of another keeps
// the mode it had.
TEST_F(ArticleDbTest, NewListAndOverviewFilesAre0640AndRewrittenOnesKeepTheirMode) {
  const std::string group = "x.modes";
  const std::string dir = GroupDirectoryPath(group);
  const std::vector<std::string> files = {GroupDatPath(group), JoinPath(dir, kOverviewIndexName),
                                          JoinPath(dir, kOverviewDataName)};
  auto modes = [&] {
    std::vector<unsigned> out;
    for (const auto& path : files) {
      struct stat st {};
      out.push_back(::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0);
    }
    return out;
  };
  // Under umask 022 a plain create would give 0644, so the 0640 expected shows the store sets the
  // mode itself.
  const mode_t oldMask = ::umask(022);
  for (int32_t n : {1, 2}) {
    Article(group, ArticleFileName(n), kFourHeaders);
    ArticleRecord r;
    r.number = n;
    r.messageId = "m" + std::to_string(n) + "@x";
    r.fileName = ArticleFileName(n);
    ASSERT_TRUE(AppendArticleRecord(group, r));
  }
  ASSERT_TRUE(BuildOverviewFiles(group));
  EXPECT_EQ(modes(), (std::vector<unsigned>{0640, 0640, 0640}));

  // Each file is set to 0604 before the rewrite, a mode the store would not choose, to show the
  // rewritten files keep it.
  for (const auto& path : files) ASSERT_EQ(::chmod(path.c_str(), 0604), 0);
  ASSERT_TRUE(RemoveArticleRecord(group, 1));  // the list is written anew
  ASSERT_TRUE(BuildOverviewFiles(group));
  EXPECT_EQ(modes(), (std::vector<unsigned>{0604, 0604, 0604}));
  ::umask(oldMask);
}

// A reader that looks at a group's list while its first article is listed, or its only one taken
// back, finds no list or the list with that record, never an empty list (whose range of numbers
// it would take for the group's).
TEST_F(ArticleDbTest, AGroupsListAppearsWithItsFirstRecordAndGoesWithItsLast) {
  // The two threads step in lockstep: target tells the watcher which step comes, watching tells
  // the writer the watcher is polling, and only then is the record listed or taken back.
  constexpr int kSteps = 400;  // even: listed, odd: taken back
  std::atomic<int> target{-1}, watching{-1}, emptySeen{0};
  std::atomic<bool> done{false};
  auto name = [](int step) { return "x.first.g" + std::to_string(step / 2); };
  std::thread watcher([&] {
    for (int step = 0; step < kSteps && !done; ++step) {
      while (target < step && !done) std::this_thread::yield();
      const std::string path = GroupDatPath(name(step));
      const bool listed = step % 2 == 0;
      watching = step;
      // For a listed step the watcher polls until group.dat exists with content, for a taken-back
      // step until it is gone; any stat of an empty file meanwhile is counted.
      for (struct stat st {}; !done;) {
        if (::stat(path.c_str(), &st) != 0) {
          // A missing list while listing means the write has not landed yet, so polling goes on.
          if (listed) continue;
          break;
        }
        if (st.st_size == 0) {
          ++emptySeen;
        } else if (listed) {
          break;
        }
      }
    }
  });
  for (int step = 0; step < kSteps; ++step) {
    if (step % 2 == 0) {
      ASSERT_TRUE(MakeDirectories(GroupDirectoryPath(name(step))));
    }
    target = step;
    while (watching < step) std::this_thread::yield();
    ArticleRecord r;
    r.number = 1;
    r.messageId = "first@x";
    r.fileName = ArticleFileName(1);
    if (!(step % 2 == 0 ? AppendArticleRecord(name(step), r) : RemoveArticleRecord(name(step), 1))) {
      ADD_FAILURE() << name(step) << " step " << step;
      break;
    }
  }
  done = true;
  watcher.join();
  EXPECT_EQ(emptySeen, 0);
}

TEST_F(ArticleDbTest, IsArticleInGroupWalksTheIndex) {
  for (const char* grp : {"comp.a", "comp.b"}) {
    IndexRecord r{"only@x", grp, "", "f"};
    IndexInsert("index.dat", r, -1);
  }
  std::string group = "comp.b";
  // The id is found with or without angle brackets.
  EXPECT_TRUE(IsArticleInGroup("<only@x>", group, false));
  group = "comp.c";
  EXPECT_FALSE(IsArticleInGroup("only@x", group, false));
  // With the last argument true any group holding the id will do, and group is set to the one
  // found, comp.a here.
  EXPECT_TRUE(IsArticleInGroup("only@x", group, true));
  EXPECT_EQ(group, "comp.a");
  group = "";
  EXPECT_FALSE(IsArticleInGroup("none@x", group, true));
}

TEST_F(ArticleDbTest, ReserveArticleSlotNeverReusesAFile) {
  GroupRecord g = Group("comp.os");
  g.lastNumber = 4;
  ASSERT_TRUE(UpdateCatalogGroup("comp.os", g, false));
  Article("comp.os", ArticleFileName(5), "stale");
  GroupRecord r;
  r.name = "comp.os";
  ArticleSlot slot;
  // lastNumber is 4 but file 5 already exists, so the slot passes it over and takes 6, leaving the
  // stale file untouched.
  ASSERT_EQ(ReserveArticleSlot(r, 10, false, slot), SlotResult::kReserved);
  ASSERT_EQ(MakeArticleFile(slot), SlotResult::kReserved);
  ::close(slot.fd);
  EXPECT_EQ(slot.number, 6);
  EXPECT_EQ(*ReadWholeFile(JoinPath(GroupDirectoryPath("comp.os"), ArticleFileName(5))), "stale");
  GroupRecord stored;
  ASSERT_TRUE(FindGroup("comp.os", stored, false));
  EXPECT_EQ(stored.lastNumber, 6);
  EXPECT_EQ(stored.high, 6);
  EXPECT_EQ(stored.count, g.count + 1);  // the number passed over is counted no more
  // The reservation updates the catalog record at once: lastNumber and high become 6, count grows
  // by one and bytes by the size of 10 passed in.
  EXPECT_EQ(stored.bytes, g.bytes + 10);
  GroupRecord fresh = Group("rec.new");
  ArticleSlot refused;
  EXPECT_EQ(ReserveArticleSlot(fresh, 10, true, refused), SlotResult::kRefused);  // not permitted
  EXPECT_FALSE(PathExists(JoinPath(GroupDirectoryPath("rec.new"), ArticleFileName(1))));
}

TEST_F(ArticleDbTest, CatalogWalks) {
  for (const char* n : {"comp.a", "comp.binaries.x", "comp.lang.c", "rec.arts"}) {
    ASSERT_TRUE(UpdateCatalogGroup(n, Group(n), false));
  }
  auto walkAll = [](const std::string& list) {
    std::string inclusion, exclusion, group;
    SplitGroupSelection(list, inclusion, exclusion);
    std::string hierarchies = ListHierarchies(inclusion);
    std::vector<std::string> groups;
    CatalogWalk w;
    while ((w = NextCatalogGroup(std::move(w), hierarchies, inclusion, exclusion, group))) {
      groups.push_back(group);
    }
    return groups;
  };
  EXPECT_EQ(walkAll("<All Groups>"),
            (std::vector<std::string>{"comp.a", "comp.binaries.x", "comp.lang.c", "rec.arts"}));
  EXPECT_EQ(walkAll("comp;!comp.binaries"), (std::vector<std::string>{"comp.a", "comp.lang.c"}));
  // Missing hierarchies are skipped, and the walk follows the order the selection names them in,
  // so rec comes before comp.
  EXPECT_EQ(walkAll("missing.x;rec;comp.lang"), (std::vector<std::string>{"rec.arts", "comp.lang.c"}));
  // The first name parts of a selection are listed once each, joined by commas.
  EXPECT_EQ(ListHierarchies("comp.a;comp.b;rec"), "comp,rec");
}

TEST_F(ArticleDbTest, NewArticleWalkSkipsHeaderOnlySentAndOld) {
  ASSERT_TRUE(MakeDirectories(GroupDirectoryPath("comp.a")));
  // Stamps are GMT; the walk compares local times. Build local-time records around one GMT stamp.
  uint16_t stampDate = PackDosDate(2024, 3, 10), stampTime = PackDosTime(12, 0, 0);
  uint16_t localDate = stampDate, localTime = stampTime;
  GmtToLocalDosTime(localDate, localTime);
  ArticleRecord records[] = {
      {1, "old@x", "00000001.in", 1, localDate, uint16_t(localTime - 1)},
      {2, "exact@x", "00000002.in", 1, localDate, localTime},
      {3, "headonly@x", "00000003.in", 0, localDate, localTime},
      {4, "sent@x", "00000004.in", 1, localDate, localTime},
      {5, "new@x", "00000005.in", 1, uint16_t(localDate + 1), 0},
  };
  for (auto& r : records) ASSERT_TRUE(AppendArticleRecord("comp.a", r));
  IndexRecord sent{"sent@x", "comp.a", "", ""};
  IndexInsert("peer.snt", sent, -1);
  std::vector<std::string> ids;
  std::string path, id;
  ArticleWalk w;
  while ((w = NextNewArticle(std::move(w), stampDate, stampTime, "comp.a", path, id, "peer.snt"))) {
    ids.push_back(id);
  }
  // old@x lies one step before the stamp and is left out, exact@x at the stamp is kept, headonly@x
  // (whose fourth field is 0) and sent@x (listed in peer.snt) are skipped, and new@x a day later
  // is kept.
  EXPECT_EQ(ids, (std::vector<std::string>{"exact@x", "new@x"}));
  EXPECT_EQ(path, JoinPath(GroupDirectoryPath("comp.a"), "00000005.in"));
  // A walk begun for a group that does not exist yields nothing.
  EXPECT_FALSE(NextNewArticle(nullptr, 0, 0, "no.group", path, id, ""));
}

}  // namespace
}  // namespace bvk
