/*
 * Tests the group catalogs: files of fixed 944-byte records, named by the lower-cased first name
 * part plus ".cat" and kept in case-insensitive order. They cover the record layout, storing,
 * subgroup edits, deletes, lookups held across another writer's change, and the on-disk sorts.
 * SetUp points GroupPath into the per-test root, so every path the code builds lands there. Read
 * and Names decode the file straight from disk, and WriteRaw puts records down in any order to set
 * up unsorted or replaced catalogs.
 */
#include "common/catalog.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <random>

#include "common/settings.h"
#include "common/textutil.h"
#include "platform/fs.h"
#include "testing/test_root.h"

namespace bvk {
namespace {

class CatalogTest : public ::testing::Test {
 protected:
  // The settings are copied and replaced whole, so only GroupPath differs from the defaults.
  void SetUp() override {
    groups_ = root_.Under("/var/lib/brantovik/groups");
    ServiceSettings s = *Settings();
    s.GroupPath = groups_;
    ReplaceSettings(s);
  }
  // Fixed description, count and filter rules let the edit tests tell copied fields from kept
  // ones.
  static GroupRecord Group(const std::string& name, uint32_t flags = groupflags::kNewsgroup) {
    GroupRecord g;
    g.name = name;
    g.description = "about " + name;
    g.flags = flags;
    g.count = 3;
    g.filterRules = "rule";
    return g;
  }
  std::vector<GroupRecord> Read(const std::string& file) {
    std::vector<GroupRecord> out;
    auto bytes = ReadWholeFile(JoinPath(groups_, file));
    // Only whole records are decoded; a trailing partial record is dropped, and a missing file
    // gives an empty list.
    for (size_t i = 0; bytes && i + kGroupRecordSize <= bytes->size(); i += kGroupRecordSize) {
      out.push_back(DecodeGroupRecord(reinterpret_cast<const uint8_t*>(bytes->data() + i)));
    }
    return out;
  }
  std::vector<std::string> Names(const std::string& file) {
    std::vector<std::string> names;
    for (auto& g : Read(file)) names.push_back(g.name);
    return names;
  }
  // Names are written in the given order, unsorted, and the file is replaced atomically.
  void WriteRaw(const std::string& file, const std::vector<std::string>& names) {
    std::string bytes;
    for (auto& n : names) {
      auto enc = EncodeGroupRecord(Group(n));
      bytes.append(reinterpret_cast<const char*>(enc.data()), enc.size());
    }
    ASSERT_TRUE(MakeDirectories(groups_));
    ASSERT_TRUE(WriteFileAtomic(JoinPath(groups_, file), bytes));
  }

  testing::TestRoot root_;
  std::string groups_;
};

TEST_F(CatalogTest, RecordOffsets) {
  GroupRecord g = Group("comp.lang.c");
  // lastNumber is stored little-endian: 0x04 lands at byte 256 and 0x01 at byte 259.
  g.lastNumber = 0x01020304;
  g.createdTime = 0xBEEF;
  g.expiryDays = 9;
  g.mailAddress = "list@x";
  g.flags = 0x21;
  auto b = EncodeGroupRecord(g);
  ASSERT_EQ(b.size(), 944u);
  EXPECT_EQ(b[256], 0x04);
  EXPECT_EQ(b[259], 0x01);
  EXPECT_EQ(b[282], 0xEF);
  EXPECT_EQ(b[296], 9);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(&b[300])), "list@x");
  EXPECT_EQ(std::string(reinterpret_cast<char*>(&b[428])), "rule");
  EXPECT_EQ(b[940], 0x21);
  GroupRecord back = DecodeGroupRecord(b.data());
  EXPECT_EQ(back.name, "comp.lang.c");
  EXPECT_EQ(back.createdTime, 0xBEEF);
}

TEST_F(CatalogTest, StoreCreatesInsertsSortedAndOverwritesAnyCase) {
  // The record keeps its capitals while the file name is lower-cased.
  CatalogStoreGroup(Group("Comp.Lang.C"), false);
  EXPECT_EQ(Names("comp.cat"), std::vector<std::string>{"Comp.Lang.C"});  // lower-case file
  CatalogStoreGroup(Group("comp.os"), false);
  CatalogStoreGroup(Group("comp.ai"), false);
  CatalogStoreGroup(Group("comp.lang"), false);
  GroupRecord changed = Group("COMP.OS");
  changed.description = "new";
  // The case-insensitive match overwrites comp.os, and the record now carries the name COMP.OS.
  CatalogStoreGroup(changed, false);
  EXPECT_EQ(Names("comp.cat"),
            (std::vector<std::string>{"comp.ai", "comp.lang", "Comp.Lang.C", "COMP.OS"}));
  EXPECT_EQ(Read("comp.cat")[3].description, "new");
  CatalogStoreGroup(Group("../etc"), false);  // not a group name: no path is built
  EXPECT_FALSE(PathExists(root_.Under("/var/lib/brantovik/etc.cat")));
}

TEST_F(CatalogTest, EditSubCopiesSettingsIntoEverySubgroup) {
  for (const char* n : {"a.b", "a.b.c", "a.b+", "a.b.d", "a.bc"}) CatalogStoreGroup(Group(n), false);
  // "a.b+" sorts between "a.b" and "a.b.c": the subgroups after it must still be reached.
  ASSERT_EQ(Names("a.cat"), (std::vector<std::string>{"a.b", "a.b+", "a.b.c", "a.b.d", "a.bc"}));
  GroupRecord edit = Group("a.b", groupflags::kNewsgroup | 0x1e);
  edit.description = "parent";
  edit.sizeLimitKb = 64;
  edit.expiryDays = 3;
  edit.mailAddress = "m@x";
  // With the subgroup flag, the expiry, flags, mail address and size limit go into a.b.c and
  // a.b.d. a.b+ and a.bc keep theirs because the character after "a.b" is not a dot.
  CatalogStoreGroup(edit, true);
  for (auto& g : Read("a.cat")) {
    bool sub = g.name == "a.b.c" || g.name == "a.b.d";
    SCOPED_TRACE(g.name);
    if (g.name == "a.b") {
      EXPECT_EQ(g.description, "parent");
    }
    // Groups outside the edit keep Group's defaults: expiry 0 and the newsgroup flag alone.
    EXPECT_EQ(g.expiryDays, sub || g.name == "a.b" ? 3 : 0);
    EXPECT_EQ(g.flags, sub || g.name == "a.b" ? groupflags::kNewsgroup | 0x1eu : groupflags::kNewsgroup);
    if (sub) {
      EXPECT_EQ(g.mailAddress, "m@x");
      EXPECT_EQ(g.sizeLimitKb, 64);
      EXPECT_EQ(g.description, "about " + g.name);  // the rest stays
      EXPECT_EQ(g.filterRules, "rule");
      EXPECT_EQ(g.count, 3);
    }
  }
  // A group that is not in its catalog changes its subgroups only.
  GroupRecord absent = Group("a.b.c.x");
  // a.b.c.x.y gives the absent group a subgroup to reach, while a.b.c.x itself is never inserted.
  CatalogStoreGroup(Group("a.b.c.x.y"), false);
  absent.expiryDays = 11;
  CatalogStoreGroup(absent, true);
  auto names = Names("a.cat");
  EXPECT_EQ(std::count(names.begin(), names.end(), "a.b.c.x"), 0);
  // a.bc is still last, so nothing was added after it.
  EXPECT_EQ(Read("a.cat").back().name, "a.bc");
}

// The settings store of the tools and the channel reports success for a set without a record of
// its own once its subgroups carry the settings.
TEST_F(CatalogTest, StoringASetWithoutItsRecordToItsSubgroupsSucceeds) {
  for (const char* n : {"comp.lang.c", "comp.lang.c.moderated", "comp.os"}) CatalogStoreGroup(Group(n), false);
  // The set has no record of its own; only comp.lang.c and its child match it, and comp.os does
  // not.
  GroupRecord set = Group("comp.lang", groupflags::kSizeLimit);
  set.sizeLimitKb = 777;
  EXPECT_TRUE(CatalogStoreGroupSettings(set, true));
  EXPECT_EQ(Names("comp.cat"), (std::vector<std::string>{"comp.lang.c", "comp.lang.c.moderated", "comp.os"}));
  for (const GroupRecord& g : Read("comp.cat")) EXPECT_EQ(g.sizeLimitKb, g.name == "comp.os" ? 0 : 777) << g.name;
  // Without the subgroup flag the set's record is stored as it is.
  EXPECT_TRUE(CatalogStoreGroupSettings(set, false));
  EXPECT_EQ(Names("comp.cat").front(), "comp.lang");
}

TEST_F(CatalogTest, DeleteWithSubgroupsKeepsSiblings) {
  for (const char* n : {"a.b", "a.b.c", "a.b.c.d", "a.bc", "a.a"}) CatalogStoreGroup(Group(n), false);
  // The name matches in any case; a.b and its whole subtree go, while a.bc stays because no dot
  // follows "a.b".
  EXPECT_TRUE(CatalogDeleteGroup("A.B", true));
  EXPECT_EQ(Names("a.cat"), (std::vector<std::string>{"a.a", "a.bc"}));
  EXPECT_TRUE(CatalogDeleteGroup("a.a", false));
  EXPECT_EQ(Names("a.cat"), std::vector<std::string>{"a.bc"});
  EXPECT_FALSE(CatalogDeleteGroup("zz.top", false));  // no catalog
  // The rewrite leaves no temporary file behind.
  EXPECT_FALSE(PathExists(JoinPath(groups_, "a.tmp")));
}

// A thread keeps the catalog it looked a group up in open, with the group's place: whatever
// another writer did to the catalog since, the next lookup finds the group's record as it is now.
TEST_F(CatalogTest, AGroupLookedUpAgainIsFoundAfterAnyChangeOfItsCatalog) {
  struct Case {
    const char* what;
    std::function<void()> change;
    int32_t count;  // of a.m's record afterwards
  } cases[] = {
      {"a record inserted before it", [] { CatalogStoreGroup(Group("a.a"), false); }, 7},
      {"a record before it removed (the catalog rewritten)", [] { CatalogDeleteGroup("a.b", false); }, 7},
      {"the catalog replaced by another file", [this] { WriteRaw("a.cat", {"a.c", "a.m", "a.x"}); }, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteRaw("a.cat", {"a.b", "a.c", "a.m"});
    GroupRecord found;
    {
      // The record is overwritten through the file and place the lookup found.
      CatalogGroupFile file("a.m");
      ASSERT_TRUE(file.Find(found));
      found.count = 7;
      ASSERT_TRUE(file.Write(found));
    }
    c.change();
    GroupRecord changed = Group("a.m");
    changed.count = 11;
    {
      CatalogGroupFile file("a.m");
      ASSERT_TRUE(file.Find(found));
      EXPECT_EQ(found.name, "a.m");
      // The first two changes keep the earlier write of 7; WriteRaw's new file holds Group's count
      // of 3.
      EXPECT_EQ(found.count, c.count);  // the record of the catalog as it is now
      ASSERT_TRUE(file.Write(changed));
    }
    std::vector<GroupRecord> records = Read("a.cat");
    auto m = std::find_if(records.begin(), records.end(), [](const GroupRecord& g) { return g.name == "a.m"; });
    ASSERT_NE(m, records.end());
    EXPECT_EQ(m->count, 11);
    // The write after the change keeps the catalog in case-insensitive order.
    EXPECT_TRUE(std::is_sorted(records.begin(), records.end(),
                               [](const GroupRecord& a, const GroupRecord& b) { return a.name < b.name; }));
  }
}

// Catalogs of any order and size come out sorted, two records included.
TEST_F(CatalogTest, SortOrdersAnyCatalog) {
  std::mt19937 rng(3);
  for (int n : {0, 1, 2, 3, 50, 52, 300}) {
    std::vector<std::string> names;
    for (int i = 0; i < n; ++i) names.push_back("h.g" + std::to_string(rng() % 100000) + "_" + std::to_string(i));
    // For two records a reversed pair is forced, so the sort has to swap them.
    if (n == 2) names = {"h.b", "h.a"};
    WriteRaw("h.cat", names);
    int fd = ::open(JoinPath(groups_, "h.cat").c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    ::lseek(fd, 100, SEEK_SET);
    CatalogSort(fd);
    EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), 0);
    ::close(fd);
    // Expected order uses the same case-insensitive comparison as the catalog.
    std::sort(names.begin(), names.end(),
              [](const std::string& a, const std::string& b) { return CompareNoCase(a, b) < 0; });
    EXPECT_EQ(Names("h.cat"), names) << n;
  }
}

TEST_F(CatalogTest, OnDiskSortsOrderTheirRange) {
  std::mt19937 rng(5);
  for (bool quick : {false, true}) {
    std::vector<std::string> names;
    for (int i = 0; i < 200; ++i) names.push_back("s.x" + std::to_string(rng() % 1000));
    WriteRaw("s.cat", names);
    int fd = ::open(JoinPath(groups_, "s.cat").c_str(), O_RDWR);
    // A one-record range returns false, and so does a check-only pass over the unsorted file.
    EXPECT_FALSE(CatalogBubbleSort(fd, 1, 1));
    EXPECT_FALSE(CatalogBubbleSort(fd, 0, 199, /*checkOnly=*/true));
    EXPECT_TRUE(quick ? CatalogQuickSort(fd, 0, 199) : CatalogBubbleSort(fd, 0, 199));
    // A check-only pass over the sorted range returns true.
    EXPECT_TRUE(CatalogBubbleSort(fd, 0, 199, true));
    ::close(fd);
    auto sorted = Names("s.cat");
    EXPECT_TRUE(std::is_sorted(sorted.begin(), sorted.end(), [](auto& a, auto& b) {
      return CompareNoCase(a, b) < 0;
    }));
    // Both lists are sorted plainly so they compare as multisets.
    std::sort(names.begin(), names.end());
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, names);  // nothing lost or doubled
  }
}

}  // namespace
}  // namespace bvk
