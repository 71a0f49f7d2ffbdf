#include "service/feeds/pullgroups.h"

#include <gtest/gtest.h>

#include <string>

#include "common/catalog.h"
#include "common/settings.h"
#include "platform/fs.h"
#include "platform/time.h"
#include "testing/file_size_limit.h"
#include "testing/test_root.h"

namespace bvk {
namespace {

TEST(ParseActiveLine, ReadsNameNumbersAndPosting) {
  struct Case {
    std::string line;
    bool whole;
    std::string name;
    int32_t high, low;
    bool posting;
  };
  const Case cases[] = {
      {"  comp.lang.c 0000001234 0000000010 y", true, "comp.lang.c", 1234, 10, true},
      {"alt.test 5 1 m", true, "alt.test", 5, 1, false},
      {"alt.test 5 1 Y", true, "alt.test", 5, 1, true},
      {"alt.test 5 1", false, "alt.test", 5, 1, false},  // keeps what was read
      {"nospace", false, "", 0, 0, false},
      {"", false, "", 0, 0, false},
      // A peer's name longer than the field is refused, not cut into another group's name.
      {"alt." + std::string(123, 'x') + " 5 1 y", true, "alt." + std::string(123, 'x'), 5, 1, true},
      {"alt." + std::string(124, 'x') + " 5 1 y", false, "", 0, 0, false},
  };
  SetNowForTesting(1700000000);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    GroupRecord r;
    EXPECT_EQ(ParseActiveLine(c.line, r), c.whole);
    EXPECT_EQ(r.name, c.name);
    EXPECT_EQ(r.high, c.high);
    EXPECT_EQ(r.low, c.low);
    EXPECT_EQ((r.flags & groupflags::kPosting) != 0, c.posting);
    if (c.whole) {
      EXPECT_NE(r.createdDate, 0);
      EXPECT_EQ(r.lastDate, r.createdDate);
    }
  }
  SetNowForTesting(0);
}

class PullGroupsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ServiceSettings s = *Settings();
    s.GroupPath = root_.Under("/var/lib/brantovik/groups");
    s.NewsPath = root_.Under("/var/lib/brantovik/news");
    ASSERT_TRUE(MakeDirectories(s.GroupPath) && MakeDirectories(s.NewsPath));
    ReplaceSettings(s);
  }
  static GroupRecord Group(const std::string& name, int32_t low, int32_t high, uint16_t last) {
    GroupRecord g;
    g.name = name;
    g.low = low;
    g.high = high;
    g.lastDate = last;
    g.flags = groupflags::kPosting;
    return g;
  }
  std::vector<GroupRecord> Catalog(const std::string& hierarchy) {
    std::vector<GroupRecord> out;
    auto bytes = ReadWholeFile(JoinPath(Settings()->GroupPath, hierarchy + ".cat"));
    if (!bytes) return out;
    for (size_t at = 0; at + kGroupRecordSize <= bytes->size(); at += kGroupRecordSize) {
      out.push_back(DecodeGroupRecord(reinterpret_cast<const uint8_t*>(bytes->data() + at)));
    }
    return out;
  }
  testing::TestRoot root_;
};

TEST_F(PullGroupsTest, ListsMergeIntoSortedCatalogsAndKeepTheCountersOfKnownGroups) {
  GroupRecord known = Group("comp.b", 3, 9, 100);
  known.flags |= groupflags::kNewsgroup;
  known.description = "kept";
  CatalogStoreGroup(known, false);
  {
    GroupListFiles lists;
    EXPECT_TRUE(lists.Add(Group("comp.c", 1, 50, 200)));
    EXPECT_TRUE(lists.Add(Group("alt.x", 1, 2, 200)));
    EXPECT_TRUE(lists.Add(Group("comp.b", 1, 77, 200)));  // its hierarchy's file again
    EXPECT_TRUE(lists.Add(Group("comp.a", 4, 5, 200)));
    EXPECT_TRUE(lists.MergeAll());
    EXPECT_EQ(ListDirectory(Settings()->GroupPath, "~pull.*").size(), 1u);
  }
  // The work directory goes with the run.
  EXPECT_TRUE(ListDirectory(Settings()->GroupPath, "~pull.*").empty());
  const auto comp = Catalog("comp");
  ASSERT_EQ(comp.size(), 3u);
  EXPECT_EQ(comp[0].name, "comp.a");
  EXPECT_EQ(comp[1].name, "comp.b");
  EXPECT_EQ(comp[2].name, "comp.c");
  EXPECT_EQ(comp[1].high, 9);  // its own counters
  EXPECT_EQ(comp[1].lastDate, 200);  // the list's time
  EXPECT_EQ(comp[1].description, "kept");
  EXPECT_EQ(comp[2].high, 50);  // a new group: the peer's numbers
  EXPECT_EQ(comp[2].flags, groupflags::kPosting);
  ASSERT_EQ(Catalog("alt").size(), 1u);
}

// A file that cannot grow (as on a full disk): the work file of the list, or the catalog it is
// merged into. Either way the merge reports the failure and the catalog stays as it was.
TEST_F(PullGroupsTest, AListOrCatalogThatCannotBeWrittenFailsTheMerge) {
  struct Case {
    std::string hierarchy;
    int listed;  // new groups of the list
    rlim_t cap;  // bytes any file may grow to
  };
  const std::vector<Case> cases = {
      {"comp", 3, 2 * kGroupRecordSize},  // the work file
      {"sci", 1, 3 * kGroupRecordSize},   // the list fits, the merged catalog of four does not
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hierarchy);
    for (const char* g : {".k1", ".k2", ".k3"}) CatalogStoreGroup(Group(c.hierarchy + g, 1, 1, 1), false);
    {
      GroupListFiles lists;
      testing::FileSizeLimit cap(c.cap);
      bool added = true;
      for (int i = 0; i < c.listed; ++i) {
        added = lists.Add(Group(c.hierarchy + ".n" + std::to_string(i), 1, 5, 200)) && added;
      }
      EXPECT_FALSE(added && lists.MergeAll());
      EXPECT_NE(lists.Error(), "");
      EXPECT_FALSE(lists.MergeAll());  // the failure holds for the rest of the run
    }
    EXPECT_TRUE(ListDirectory(Settings()->GroupPath, "~pull.*").empty());
    const auto cat = Catalog(c.hierarchy);
    ASSERT_EQ(cat.size(), 3u);
    EXPECT_EQ(cat[2].name, c.hierarchy + ".k3");
  }
}

TEST_F(PullGroupsTest, DescriptionsAreCutAndLoseTheFieldSeparators) {
  CatalogStoreGroup(Group("comp.a", 1, 1, 1), false);
  EXPECT_TRUE(SetGroupDescription("comp.a", "one|two\rthree\n" + std::string(200, 'x')));
  EXPECT_FALSE(SetGroupDescription("comp.missing", "text"));
  const auto comp = Catalog("comp");
  ASSERT_EQ(comp.size(), 1u);
  EXPECT_EQ(comp[0].description.substr(0, 14), "one two three ");
  EXPECT_EQ(comp[0].description.size(), 127u);
}

}  // namespace
}  // namespace bvk
