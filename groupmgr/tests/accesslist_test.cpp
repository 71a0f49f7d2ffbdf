// Access lists seen from one group: the permission rule, and the change that gives the chosen
// group the chosen permission while no group outside it changes.
#include "groupmgr/accesslist.h"

#include <gtest/gtest.h>

#include <random>

namespace bvk::groupmgr {
namespace {

// Semicolons or commas separate the entries. An entry covers a group and the groups below it, and
// a leading ! denies. A list of only denials permits the rest, while a list with a permission
// leaves uncovered groups unpermitted. "comp" does not cover "computer", because a match must end
// at a dot.
TEST(AccessList, PermissionOfAGroup) {
  struct Case {
    const char* list;
    const char* group;
    bool permitted;
  } cases[] = {
      {"", "comp.lang.c", true},
      {"alt;comp.lang", "comp.lang.c", true},
      {"alt;comp.lang", "comp.os", false},
      {"!comp.lang", "comp.lang.c", false},
      {"!comp.lang", "comp.os", true},
      {"comp", "computer", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsPermitted(c.group, c.list), c.permitted) << c.list << " / " << c.group;
}

// The new entry is put first. Denying comp.lang.c under "comp" yields "!comp.lang.c;comp".
// Permitting comp.lang.c under "!comp" also adds "*", which keeps groups outside comp permitted as
// before. An empty trailing entry is dropped.
TEST(AccessList, ApplyPermission) {
  struct Case {
    const char* list;
    const char* group;
    bool permit;
    const char* after;
  } cases[] = {
      {"", "comp.lang", false, "!comp.lang"},
      {"", "comp.lang", true, ""},  // every group is permitted already
      {"!comp.lang", "comp.lang", true, ""},
      {"alt", "comp", true, "alt;comp"},
      {"comp", "comp.lang.c", false, "!comp.lang.c;comp"},
      {"!comp", "comp.lang.c", true, "comp.lang.c;!comp;*"},
      {"alt;comp.lang", "comp.lang.c", true, "alt;comp.lang"},
      {"<feed>;alt", "comp", true, "<feed>;alt"},  // lists with "<" are left alone when permitting
      {"alt, comp.*", "comp.os", false, "alt, !comp.os;comp.*"},
      {"alt;", "comp", true, "alt;comp"},
  };
  for (const auto& c : cases) {
    auto after = ApplyPermission(c.list, c.group, c.permit);
    ASSERT_TRUE(after) << c.list;
    EXPECT_EQ(*after, c.after) << c.list << " / " << c.group;
  }
}

TEST(AccessList, ResultThatDoesNotFitIsRefused) {
  // The list is kAccessListWidth - 5 characters, so adding "!comp.lang;" (11 characters) would
  // pass the width by 6 and yields no result.
  const std::string list = "!" + std::string(kAccessListWidth - 6, 'a');
  EXPECT_FALSE(ApplyPermission(list, "comp.lang", false));
  // The one denial does not cover a group named like the whole list, so it is already permitted
  // and the long list comes back unchanged.
  EXPECT_TRUE(ApplyPermission(list, list, true));  // no change needed
}

// The fixed seed gives the same 3000 random lists on every run, each with 0 to 4 tokens and either
// separator.
TEST(AccessList, ChosenGroupChangesAndNoGroupOutsideIt) {
  const std::vector<std::string> groups = {"alt",     "alt.x",       "comp",   "comp.lang", "comp.lang.c",
                                           "comp.os", "comp.os.unix", "rec.arts", "computer"};
  const std::vector<std::string> tokens = {"alt", "!alt", "comp", "!comp", "comp.lang", "!comp.lang", "comp.*",
                                           "!comp.lang.c", "rec", "*", "!rec.arts", "computer"};
  std::mt19937 random(20240229);
  for (int round = 0; round < 3000; ++round) {
    std::string list;
    const int n = static_cast<int>(random() % 5);
    for (int i = 0; i < n; ++i) {
      if (!list.empty()) list += random() % 2 ? ";" : ",";
      list += tokens[random() % tokens.size()];
    }
    const std::string& group = groups[random() % groups.size()];
    const bool permit = random() % 2;
    auto after = ApplyPermission(list, group, permit);
    ASSERT_TRUE(after);
    EXPECT_EQ(IsPermitted(group, *after), permit) << "[" << list << "] " << group << " -> [" << *after << "]";
    for (const auto& other : groups) {
      // The group's own subgroups may change with it, so only the other groups must keep their
      // permission.
      if (other == group || other.starts_with(group + ".")) continue;
      EXPECT_EQ(IsPermitted(other, *after), IsPermitted(other, list))
          << "[" << list << "] " << (permit ? "permit " : "deny ") << group << " -> [" << *after << "] changed " << other;
    }
  }
}

// Names are matched whole and without regard to case, and a space also separates them.
TEST(AccessList, PermittedNamesCompareWholeNames) {
  EXPECT_TRUE(NameListHolds("ann;Bob", "bob"));
  EXPECT_FALSE(NameListHolds("bob", "bobby"));
  EXPECT_TRUE(NameListHolds("x, y z", "z"));
}

}  // namespace
}  // namespace bvk::groupmgr
