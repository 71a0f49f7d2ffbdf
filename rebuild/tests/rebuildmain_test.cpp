// One brebuild run as the program makes it: exit codes, the offline check, catalog
// conversion, the group list and the index order check.
#include <gtest/gtest.h>

#include <unistd.h>

#include <csignal>

#include "common/databaselock.h"
#include "common/settings.h"
#include "platform/fs.h"
#include "platform/root.h"
#include "rebuild/catalogconvert.h"
#include "rebuild/tests/rebuild_fixture.h"
#include "testing/child_process.h"
#include "service/store/articledb.h"
#include "service/store/articlerecord.h"
#include "service/store/expiry.h"
#include "service/store/expiryintent.h"
#include "service/store/storeintent.h"
#include "testing/full_file_system.h"

namespace bvk {
namespace {

using testing::RebuildDatabase;

constexpr const char* kBanner = "BRANTOVIK Index Rebuild Utility (Version 1.0)\n";

std::string OldRecord(const std::string& name, uint32_t flags, int32_t count) {
  std::string r(kShortGroupRecordSize, '\0');
  r.replace(0, name.size(), name);
  r.replace(128, 4, "desc");
  r[268] = static_cast<char>(count);
  r[296] = 7;                    // expiration days
  r.replace(300, 6, "a@b.cd");   // mail address
  for (int i = 0; i < 4; ++i) r[428 + i] = static_cast<char>(flags >> (8 * i));
  return r;
}

TEST(RebuildUsage, NoArgumentOrQuestionMarkShowsTheUsage) {
  RebuildDatabase db;
  for (const auto& args : {std::vector<std::string>{}, std::vector<std::string>{"-?x"}}) {
    std::string out;
    EXPECT_EQ(db.Run(args, &out), 1);
    EXPECT_EQ(out, std::string(kBanner) +
                       "Usage:     brebuild [-i] [-c] [-e] [-s] [-d] [-x] [-y] [-l <filename>]\n\n"
                       "Switches:  -i   Rebuild the article index\n"
                       "           -c   Rebuild the catalog files\n"
                       "           -e   Remove expired articles\n"
                       "           -s   Shows database statistics\n"
                       "           -d   Shows each group and file instead of dots\n"
                       "           -x   Only with old catalogs: converts them, then as -i -c\n"
                       "           -y   Checks the order of the article index and ends\n"
                       "           -l   Creates a group list with the given file name\n\n");
  }
}

TEST(RebuildMain, MissingServiceKey) {
  RebuildDatabase db;
  ASSERT_EQ(::unlink(UnderRoot("/etc/brantovik/registry.reg").c_str()), 0);
  std::string out;
  EXPECT_EQ(db.Run({"-s"}, &out), 2);
  EXPECT_EQ(out, std::string(kBanner) + "Error: The service is not installed\n");
}

// A store that a killed service left half done (its article record, no index record) is taken
// back before the walk: the walk would otherwise list its file as an article of the group.
TEST(RebuildMain, AStoreCutOffByAKillIsTakenBackFirst) {
  RebuildDatabase db;
  db.AddGroup("alt.test");
  db.AddArticle("alt.test", 1, "one@x");
  const std::string cut = db.AddArticle("alt.test", 2, "cut@x");
  db.AddIndexEntry("one@x", "alt.test", "00000001.in");
  for (int n : {1, 2}) {
    ArticleRecord r;
    r.number = n;
    r.messageId = n == 1 ? "one@x" : "cut@x";
    r.fileName = ArticleFileName(n);
    ASSERT_TRUE(AppendArticleRecord("alt.test", r));
  }
  ArticleSlot slot;
  slot.record.name = "alt.test";
  slot.number = 2;
  slot.size = 100;
  ASSERT_TRUE(MakeDirectories(Settings()->TempPath));
  const std::string intent = JoinPath(Settings()->TempPath, "store77-0.int");
  ASSERT_TRUE(WriteFileAtomic(intent, EncodeIntentHead("cut@x", "index.dat") + EncodeIntentSlot(slot)));
  std::string out;
  EXPECT_EQ(db.Run({"-c"}, &out), 0);
  EXPECT_FALSE(PathExists(intent));
  EXPECT_FALSE(PathExists(cut));
  std::vector<ArticleRecord> listed;
  ASSERT_TRUE(ReadArticleRecords("alt.test", listed));
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].messageId, "one@x");
  EXPECT_EQ(db.Group("alt.test").count, 1);
}

// The service was killed in the middle of an expiry update: -c finishes it before its walk, so
// the index keeps no id of an article the update deleted.
TEST(RebuildMain, AnExpiryCutOffIsFinishedFirst) {
  RebuildDatabase db;
  db.AddGroup("alt.test");
  for (int n = 1; n <= 3; ++n) {
    const std::string id = "a" + std::to_string(n) + "@x";
    db.AddArticle("alt.test", n, id, n < 3 ? 10 * testing::kDay : 0);
    db.AddIndexEntry(id, "alt.test", ArticleFileName(n));
  }
  GroupRecord record = db.Group("alt.test");
  ASSERT_TRUE(RebuildGroupIndex("alt.test", record));
  const bool died = !testing::InChildProcess([] {
    SetExpiryDeletionHook([](const std::string&) { ::raise(SIGKILL); });
    UpdateArticleDatabase();
    return true;
  });
  ASSERT_TRUE(died);
  ASSERT_TRUE(PathExists(ExpiryIntentPath()));
  std::string out;
  EXPECT_EQ(db.Run({"-c"}, &out), 0);
  EXPECT_FALSE(PathExists(ExpiryIntentPath()));
  EXPECT_TRUE(ListDirectory(db.News(), "delidx.*").empty());
  std::vector<ArticleRecord> listed;
  ASSERT_TRUE(ReadArticleRecords("alt.test", listed));
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].number, 3);
  EXPECT_EQ(db.Group("alt.test").count, 1);
  std::vector<std::string> ids;
  for (const IndexRecord& r : db.Index()) ids.push_back(r.messageId);
  EXPECT_EQ(ids, std::vector<std::string>{"a3@x"});
}

TEST(RebuildMain, ChangingOptionsRefusedWhileTheServiceHoldsTheDatabase) {
  RebuildDatabase db;
  db.AddArticle("alt.test", 1, "a@x");
  db.AddIndexEntry("a@x", "alt.test", "00000001.in", "peer");
  ASSERT_TRUE(WriteFileAtomic(JoinPath(db.Groups(), "old.cat"), OldRecord("old", 1, 0)));
  const auto indexBefore = ReadWholeFile(JoinPath(db.News(), "index.dat"));
  DatabaseLock service(DatabaseLock::kShared);
  ASSERT_TRUE(service.Held());
  for (const char* option : {"-i", "-c", "-e", "-x", "-I"}) {
    std::string out;
    EXPECT_EQ(db.Run({option}, &out), 3) << option;
    EXPECT_EQ(out, std::string(kBanner) + "Error: The service is running\n");
  }
  std::string out;
  EXPECT_EQ(db.Run({"-s"}, &out), 0);
  EXPECT_NE(out.find("Number of articles:     1 ("), std::string::npos) << out;
  EXPECT_EQ(ReadWholeFile(JoinPath(db.News(), "index.dat")), indexBefore);
  EXPECT_FALSE(PathExists(GroupDatPath("alt.test")));
  // Beside the service even -s converts nothing.
  EXPECT_EQ(FileSize(JoinPath(db.Groups(), "old.cat")), kShortGroupRecordSize);
}

// A full disk during -i: whether no chunk of the new index could be written or only the index
// made of them, the old index.dat stays as it was (an index without those records would hide
// the articles from every reader by id), no work file is left, and the run says so. With room
// the same run rebuilds it.
TEST(RebuildMain, AnIndexThatCannotBeWrittenLeavesTheOldOne) {
  struct Case {
    const char* what;
    unsigned long freePages;
  } cases[] = {{"no room for a chunk", 0}, {"room for the chunk, none for the index", 1}};
  for (const Case& c : cases) {
    RebuildDatabase db;
    testing::FullFileSystem disk(db.News());
    if (!disk.Mounted()) GTEST_SKIP() << "mounting a file system needs root";
    for (int n = 1; n <= 3; ++n) db.AddArticle("alt.test", n, "a" + std::to_string(n) + "@x");
    db.AddIndexEntry("a1@x", "alt.test", "00000001.in", "peer");
    // A run with room first, so that its lock files have their pages: the free page left then
    // goes to the chunk.
    ASSERT_EQ(db.Run({"-i"}), 0);
    db.AddArticle("alt.test", 4, "a4@x");
    const auto indexBefore = ReadWholeFile(JoinPath(db.News(), "index.dat"));
    ASSERT_TRUE(disk.Fill(c.freePages)) << c.what;
    std::string out;
    EXPECT_EQ(db.Run({"-i"}, &out), 4) << c.what;
    EXPECT_NE(out.find("\nError: The new index could not be written; index.dat stays as it was\n"),
              std::string::npos)
        << c.what << ": " << out;
    EXPECT_EQ(ReadWholeFile(JoinPath(db.News(), "index.dat")), indexBefore) << c.what;
    EXPECT_TRUE(ListDirectory(db.News(), "newidx.*").empty()) << c.what;
    disk.Free();
    EXPECT_EQ(db.Run({"-i"}, &out), 0) << c.what << ": " << out;
    EXPECT_EQ(db.Index().size(), 4u) << c.what;
  }
}

// A full disk under one group during -i: the index is written, that group's list is not. The run
// names the group and fails; the old list stays, and a run with room writes the new one.
TEST(RebuildMain, AGroupListThatCannotBeWrittenFailsTheRun) {
  RebuildDatabase db;
  testing::FullFileSystem disk(JoinPath(db.News(), "alt"));
  if (!disk.Mounted()) GTEST_SKIP() << "mounting a file system needs root";
  for (int n = 1; n <= 3; ++n) db.AddArticle("alt.test", n, "a" + std::to_string(n) + "@x");
  db.AddArticle("comp.ok", 1, "c1@x");
  ASSERT_EQ(db.Run({"-i"}), 0);
  db.AddArticle("alt.test", 4, "a4@x");
  const std::string dat = GroupDatPath("alt.test");
  const auto listBefore = ReadWholeFile(dat);
  ASSERT_TRUE(listBefore);
  ASSERT_TRUE(disk.Fill());
  std::string out;
  EXPECT_EQ(db.Run({"-i"}, &out), 6);
  EXPECT_NE(out.find("\nError: The list of group alt.test could not be written; it stays as it was\n"),
            std::string::npos)
      << out;
  EXPECT_EQ(out.find("comp.ok could not"), std::string::npos) << out;
  EXPECT_EQ(ReadWholeFile(dat), listBefore);
  EXPECT_EQ(db.Index().size(), 5u);  // the index had room
  disk.Free();
  EXPECT_EQ(db.Run({"-i"}, &out), 0) << out;
  EXPECT_EQ(ReadWholeFile(dat)->size(), 4 * kArticleRecordSize);
}

TEST(CatalogConversion, OldRecordsBecomeCurrentFieldByField) {
  const std::string converted = ConvertShortGroupRecord(OldRecord("comp.lang", 0x13, 5));
  ASSERT_EQ(converted.size(), kGroupRecordSize);
  const GroupRecord r = DecodeGroupRecord(reinterpret_cast<const uint8_t*>(converted.data()));
  EXPECT_EQ(r.name, "comp.lang");
  EXPECT_EQ(r.description, "desc");
  EXPECT_EQ(r.count, 5);
  EXPECT_EQ(r.expiryDays, 7);
  EXPECT_EQ(r.mailAddress, "a@b.cd");
  EXPECT_EQ(r.filterRules, "");
  EXPECT_EQ(r.flags, 0x13u);
  EXPECT_EQ(converted.substr(428, 512), std::string(512, '\0'));
}

TEST(CatalogConversion, EveryOldCatalogIsConvertedAndCurrentOnesStay) {
  RebuildDatabase db;
  db.AddGroup("alt.test");  // current, and first in name order
  std::string old;
  for (int i = 0; i < 10; ++i) old += OldRecord("comp.g" + std::to_string(i), 1, i);
  ASSERT_TRUE(WriteFileAtomic(JoinPath(db.Groups(), "comp.cat"), old));
  const auto altBefore = ReadWholeFile(CatalogPath("alt.test"));
  std::string out;
  EXPECT_EQ(db.Run({"-s"}, &out), 0);
  EXPECT_NE(out.find("\n1 Catalog files converted"), std::string::npos) << out;
  EXPECT_EQ(FileSize(JoinPath(db.Groups(), "comp.cat")), 10 * kGroupRecordSize);
  EXPECT_EQ(db.Group("comp.g9").count, 9);
  EXPECT_EQ(ReadWholeFile(CatalogPath("alt.test")), altBefore);
  EXPECT_FALSE(PathExists(JoinPath(db.Groups(), "comp.ca$")));
}

TEST(CatalogConversion, ConditionalRunsOnlyWithOldCatalogs) {
  RebuildDatabase db;
  db.AddGroup("alt.test");
  db.AddArticle("alt.test", 1, "a@x");
  std::string out;
  EXPECT_EQ(db.Run({"-x"}, &out), 0);
  EXPECT_EQ(out, kBanner);
  EXPECT_FALSE(PathExists(GroupDatPath("alt.test")));
  EXPECT_FALSE(PathExists(JoinPath(db.News(), "index.dat")));

  ASSERT_TRUE(WriteFileAtomic(JoinPath(db.Groups(), "misc.cat"), OldRecord("misc.old", 1, 0)));
  EXPECT_EQ(db.Run({"-x"}, &out), 0);
  EXPECT_EQ(FileSize(JoinPath(db.Groups(), "misc.cat")), kGroupRecordSize);
  EXPECT_TRUE(PathExists(GroupDatPath("alt.test")));  // -i and -c ran
  EXPECT_EQ(db.Index().size(), 1u);
  EXPECT_EQ(db.Group("alt.test").count, 1);
}

TEST(GroupList, BothFormsOfTheNameAndNoneBeforeIt) {
  RebuildDatabase db;
  db.AddGroup("comp", 0);
  db.AddGroup("comp.lang.c");
  db.AddGroup("alt.test");
  const std::string list = JoinPath(db.News(), "../list.txt");
  const std::string expected =
      "Name\tTitle\tNumber of articles\tDatabase size\r\n"
      "alt.test\t\t0\t0\r\ncomp\t\t0\t0\r\ncomp.lang.c\t\t0\t0\r\n";
  for (const auto& args : {std::vector<std::string>{"-l", list}, {"-l" + list}}) {
    ::unlink(list.c_str());
    std::string out;
    EXPECT_EQ(db.Run(args, &out), 0);
    EXPECT_EQ(ReadWholeFile(list).value_or("<none>"), expected);
    EXPECT_NE(out.find("\n3 groups listed in file " + list + "\n"), std::string::npos) << out;
  }
  ::unlink(list.c_str());
  std::string out;
  EXPECT_EQ(db.Run({list, "-l"}, &out), 0);
  EXPECT_FALSE(PathExists(list));
  EXPECT_EQ(out, std::string(kBanner) + "\n\n");
}

TEST(IndexOrder, EqualNeighboursAndRecordsOutOfOrder) {
  RebuildDatabase db;
  auto record = [](const std::string& id, const std::string& group) {
    IndexRecord r;
    r.messageId = id;
    r.group = group;
    r.feed = "f";
    r.fileName = "1.in";
    const auto e = EncodeIndexRecord(r);
    return std::string(e.begin(), e.end());
  };
  ASSERT_TRUE(WriteFileAtomic(JoinPath(db.News(), "index.dat"),
                              record("a@x", "g") + record("A@X", "G") + record("c@x", "g") +
                                  record("b@x", "g") + record("d@x", "g")));
  std::string out;
  EXPECT_EQ(db.Run({"-y", "-i"}, &out), 0);
  EXPECT_EQ(out, std::string(kBanner) +
                     "Gleich: A@X, G, f, 1.in\n        a@x, g, f, 1.in\n"
                     "Kleiner: b@x, g, f, 1.in\n"
                     "\nEnde: 5\n");
}

}  // namespace
}  // namespace bvk
