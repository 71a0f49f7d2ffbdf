// The rebuild walk over a database written in the stored formats.
#include <gtest/gtest.h>

#include <algorithm>

#include "common/msgindex.h"
#include "common/timeutil.h"
#include "platform/fs.h"
#include "rebuild/rebuildwalk.h"
#include "rebuild/tests/rebuild_fixture.h"
#include "service/store/articlerecord.h"

namespace bvk {
namespace {

using testing::kDay;
using testing::RebuildDatabase;

// Only the four letters i, c, e and s are read; every other option keeps its default.
RebuildOptions Options(const std::string& letters) {
  RebuildOptions o;
  o.index = letters.find('i') != std::string::npos;
  o.catalogs = letters.find('c') != std::string::npos;
  o.expire = letters.find('e') != std::string::npos;
  o.statistics = letters.find('s') != std::string::npos;
  return o;
}

// An empty list is returned both for a group whose list cannot be read and for one with no
// articles.
std::vector<int32_t> Listed(const std::string& group) {
  std::vector<ArticleRecord> records;
  std::vector<int32_t> numbers;
  if (ReadArticleRecords(group, records))
    for (const auto& r : records) numbers.push_back(r.number);
  return numbers;
}

// The stem up to the first dot is read as hexadecimal, and at most eight digits of it are used:
// "123456789" gives 0x12345678. A stem that is not hexadecimal gives 0.
TEST(ArticleNumberOfFile, HexadecimalStem) {
  const std::pair<const char*, int32_t> cases[] = {
      {"1a.in", 26}, {"readme.in", 0}, {"0000001a.in", 26}, {"123456789.in", 0x12345678},
      {"ff.x.in", 0xff}, {"7.in", 7}};
  for (const auto& [name, number] : cases) EXPECT_EQ(ArticleNumberOfFile(name), number) << name;
}

class Walk : public ::testing::Test {
 protected:
  // The walk starts at the root and must report 1. The chunks are finished before the index is
  // assembled from the last of them; the index is assembled only when the letters ask for it.
  RebuildTotals Run(const std::string& letters) {
    std::string out;
    RebuildProgress progress([&](std::string_view t) { out += t; }, false);
    // Article ages are measured from the fixture's fixed time, converted to local seconds since
    // 1980, so expiry does not depend on the clock.
    RebuildWalk walk(Options(letters), LocalSecondsSince1980(testing::kRebuildNow), progress);
    EXPECT_EQ(walk.RebuildGroupTree(""), 1);
    walk.Chunks().Finish();
    if (Options(letters).index) AssembleIndex(walk.Chunks().LastChunk());
    return walk.Totals();
  }
  RebuildDatabase db_;
};

// The three directories comp, comp.lang and comp.lang.c each count as a group, but only
// comp.lang.c has article files. Each listed article adds 172 bytes to the group index.
TEST_F(Walk, EveryDirectoryIsAGroupButOnlyFilesMakeLists) {
  db_.AddGroup("comp", 0);  // a hierarchy node
  db_.AddArticle("comp.lang.c", 1, "one@x");
  db_.AddArticle("comp.lang.c", 2, "two@x");
  db_.AddFile("", "00000009.in", 0, RebuildDatabase::ArticleText("x", "root@x"));  // never looked at
  const RebuildTotals t = Run("ic");
  EXPECT_EQ(t.groups, 3);
  EXPECT_EQ(t.directories, 3);
  EXPECT_EQ(t.filesSeen, 2);
  EXPECT_EQ(t.groupIndexBytes, 2 * 172);
  EXPECT_EQ(Listed("comp.lang.c"), (std::vector<int32_t>{1, 2}));
  EXPECT_FALSE(PathExists(GroupDatPath("comp")));
  EXPECT_FALSE(PathExists(GroupDatPath("comp.lang")));
  // The existing node becomes a group; comp.lang, without record or articles, gets none.
  EXPECT_EQ(db_.Group("comp").flags & groupflags::kNewsgroup, groupflags::kNewsgroup);
  EXPECT_EQ(db_.Group("comp.lang").name, "");
  const GroupRecord c = db_.Group("comp.lang.c");
  EXPECT_EQ(c.name, "comp.lang.c");
  EXPECT_EQ(c.low, 1);
  EXPECT_EQ(c.high, 2);
  EXPECT_EQ(c.count, 2);
  EXPECT_EQ(c.lastNumber, 2);
  EXPECT_EQ(db_.Index().size(), 2u);
}

// An index entry that still has its file keeps its feed. An entry whose file is gone is dropped.
// An article without an entry gets a new one with an empty feed, its group and its file name.
TEST_F(Walk, OriginFeedsAreKeptAndMissingIdsGetNone) {
  db_.AddArticle("alt.test", 1, "fed@x");
  db_.AddArticle("alt.test", 2, "new@x");
  db_.AddIndexEntry("fed@x", "alt.test", "00000001.in", "peer.example.com");
  db_.AddIndexEntry("gone@x", "alt.test", "00000003.in");  // its file is gone
  Run("i");
  const auto index = db_.Index();
  ASSERT_EQ(index.size(), 2u);
  EXPECT_EQ(index[0].messageId, "fed@x");
  EXPECT_EQ(index[0].feed, "peer.example.com");
  EXPECT_EQ(index[1].messageId, "new@x");
  EXPECT_EQ(index[1].feed, "");
  EXPECT_EQ(index[1].group, "alt.test");
  EXPECT_EQ(index[1].fileName, "00000002.in");
}

// A file that does not parse as an article (no Subject, or plain junk) is counted as seen but is
// neither listed nor indexed. Only expiry removes it, and only if it is old enough: the 10-day
// junk file goes, while the new file without a Subject stays.
TEST_F(Walk, UnparseableFilesStayUnlessExpired) {
  db_.AddGroup("alt.test");
  db_.AddArticle("alt.test", 1, "good@x");
  const std::string noSubject = db_.AddFile(
      "alt.test", "00000002.in", 0,
      "From: a@x\r\nDate: d\r\nNewsgroups: alt.test\r\nMessage-ID: <ns@x>\r\n\r\nbody\r\n");
  const std::string oldNoSubject = db_.AddFile("alt.test", "00000003.in", 10 * kDay, "junk");
  Run("ic");
  EXPECT_TRUE(PathExists(noSubject));
  EXPECT_TRUE(PathExists(oldNoSubject));
  EXPECT_EQ(Listed("alt.test"), (std::vector<int32_t>{1}));
  EXPECT_EQ(db_.Index().size(), 1u);
  const RebuildTotals t = Run("e");
  EXPECT_EQ(t.filesSeen, 3);
  EXPECT_EQ(t.filesDeleted, 1);
  EXPECT_TRUE(PathExists(noSubject));
  EXPECT_FALSE(PathExists(oldNoSubject));
}

// alt.short's 2 days remove its 3-day article and keep the 1-day one. alt.long's 30 days keep its
// 20-day article. alt.plain has no days of its own, and the default removes its 6-day article
// while keeping the 4-day one, which puts the default between 4 and 6 days.
TEST_F(Walk, ExpiryByTheGroupsOwnDaysAndTheDefault) {
  db_.AddGroup("alt.short", groupflags::kNewsgroup, 2);
  db_.AddGroup("alt.long", groupflags::kNewsgroup, 30);
  db_.AddGroup("alt.plain");
  db_.AddArticle("alt.short", 1, "s1@x", 3 * kDay);
  db_.AddArticle("alt.short", 2, "s2@x", 1 * kDay);
  db_.AddArticle("alt.long", 1, "l1@x", 20 * kDay);
  db_.AddArticle("alt.plain", 1, "p1@x", 6 * kDay);
  db_.AddArticle("alt.plain", 2, "p2@x", 4 * kDay);
  db_.AddArticle("alt.plain", 3, "p3@x", -kDay);  // dated after the run's start: never expired
  for (const char* id : {"s1@x", "s2@x", "l1@x", "p1@x", "p2@x", "p3@x"})
    db_.AddIndexEntry(id, "alt", "x");
  const RebuildTotals t = Run("e");
  EXPECT_EQ(t.filesDeleted, 2);
  EXPECT_EQ(Listed("alt.short"), (std::vector<int32_t>{2}));
  EXPECT_EQ(Listed("alt.long"), (std::vector<int32_t>{1}));
  EXPECT_EQ(Listed("alt.plain"), (std::vector<int32_t>{2, 3}));
  EXPECT_EQ(db_.Index().size(), 6u);  // -e alone leaves the ids in the index
}

// Statistics alone count files and groups but delete nothing, even a 100-day article. No group
// list or index file is written, and the catalog stays byte for byte.
TEST_F(Walk, StatisticsAloneWritesNothing) {
  db_.AddGroup("alt.test");
  db_.AddArticle("alt.test", 1, "a@x", 100 * kDay);
  db_.AddFile("alt.test", "00000002.in", 0, "junk");
  const auto catalogBefore = ReadWholeFile(CatalogPath("alt.test"));
  const RebuildTotals t = Run("s");
  EXPECT_EQ(t.filesSeen, 2);
  EXPECT_EQ(t.groups, 2);
  EXPECT_EQ(t.filesDeleted, 0);
  EXPECT_FALSE(PathExists(GroupDatPath("alt.test")));
  EXPECT_FALSE(PathExists(IndexFilePath("index.dat")));
  EXPECT_EQ(ReadWholeFile(CatalogPath("alt.test")), catalogBefore);
}

// The recount keeps a stored group's name case, description, last number and flags, and only
// raises its stored count: 10 becomes 12, while alt.big's 50 stays above the 12 files found. A
// directory with articles but no catalog record gets a new record with its lowest number as low
// and last number, and only the newsgroup flag.
TEST_F(Walk, RecountRaisesTotalsAndCreatesGroupsForArticles) {
  GroupRecord r;
  r.name = "Alt.Test";
  r.flags = groupflags::kNewsgroup | groupflags::kPosting;
  r.storedCount = 10;
  r.lastNumber = 40;
  r.description = "kept";
  CatalogStoreGroup(r, false);
  r.name = "alt.big";
  r.storedCount = 50;
  CatalogStoreGroup(r, false);
  for (int n = 1; n <= 12; ++n) {
    db_.AddArticle("alt.test", n, "t" + std::to_string(n) + "@x");
    db_.AddArticle("alt.big", n, "b" + std::to_string(n) + "@x");
  }
  db_.AddArticle("alt.new", 5, "new@x");
  Run("c");
  const GroupRecord test = db_.Group("alt.test");
  EXPECT_EQ(test.name, "Alt.Test");
  EXPECT_EQ(test.description, "kept");
  EXPECT_EQ(test.storedCount, 12);
  EXPECT_EQ(test.lastNumber, 40);
  EXPECT_EQ(test.flags, groupflags::kNewsgroup | groupflags::kPosting);
  EXPECT_EQ(db_.Group("alt.big").storedCount, 50);
  const GroupRecord created = db_.Group("alt.new");
  EXPECT_EQ(created.name, "alt.new");
  EXPECT_EQ(created.low, 5);
  EXPECT_EQ(created.lastNumber, 5);
  EXPECT_EQ(created.flags, groupflags::kNewsgroup);
}

// A directory with an upper-case letter or a dot in its name is not walked, so its file is neither
// seen nor counted.
TEST_F(Walk, NamesThatCannotBeGroupsAreNotWalked) {
  db_.AddArticle("alt.test", 1, "a@x");
  for (const char* dir : {"Upper", "a.b"}) {
    ASSERT_TRUE(MakeDirectory(JoinPath(db_.News(), dir)));
    db_.AddFile("", std::string(dir) + "/00000001.in", 0, RebuildDatabase::ArticleText("x", "u@x"));
  }
  const RebuildTotals t = Run("i");
  EXPECT_EQ(t.groups, 2);  // alt and alt.test
  EXPECT_EQ(t.filesSeen, 1);
}

// One id is one article of a group: a store that was cut off and repeated (or a peer's copy
// taken twice) leaves a second file, which the rebuild removes; the same id in another group stays.
TEST_F(Walk, ASecondFileOfOneIdInAGroupIsRemoved) {
  db_.AddGroup("alt.test");
  db_.AddGroup("alt.other");
  db_.AddArticle("alt.test", 1, "one@x");
  db_.AddArticle("alt.test", 2, "twice@x");
  db_.AddArticle("alt.test", 3, "one@x");
  const std::string again = db_.AddArticle("alt.test", 4, "TWICE@x");  // ids ignore case
  db_.AddArticle("alt.test", 5, "three@x");
  db_.AddArticle("alt.other", 1, "twice@x");
  // The lowest-numbered file of each id is kept, so 3 and 4 are removed as second copies of 1 and
  // 2. The counts then cover only 1, 2 and 5.
  const RebuildTotals t = Run("ic");
  EXPECT_EQ(Listed("alt.test"), (std::vector<int32_t>{1, 2, 5}));
  EXPECT_EQ(Listed("alt.other"), (std::vector<int32_t>{1}));
  EXPECT_FALSE(PathExists(again));
  EXPECT_EQ(t.filesSeen, 6);
  EXPECT_EQ(t.filesDeleted, 2);
  const GroupRecord g = db_.Group("alt.test");
  EXPECT_EQ(g.count, 3);
  EXPECT_EQ(g.high, 5);
  std::vector<std::pair<std::string, std::string>> index;
  for (const IndexRecord& r : db_.Index()) index.emplace_back(r.messageId, r.group + "/" + r.fileName);
  // The index entries are sorted before comparing, so the check does not depend on the order of
  // the walk.
  std::sort(index.begin(), index.end());
  EXPECT_EQ(index, (std::vector<std::pair<std::string, std::string>>{
                       {"one@x", "alt.test/00000001.in"},
                       {"three@x", "alt.test/00000005.in"},
                       {"twice@x", "alt.other/00000001.in"},
                       {"twice@x", "alt.test/00000002.in"}}));
}

}  // namespace
}  // namespace bvk
