// The pane's flag table, the statistics texts, when Save is possible, and the joined lists.
#include "groupmgr/grouppanemodel.h"

#include <gtest/gtest.h>

#include <set>

namespace bvk::groupmgr {
namespace {

// Each counter bit i selects order[i], so the 64 counters cover every subset of the six shown
// bits, with 0x20 taken third.
TEST(GroupPaneModel, FlagBoxesLoadAndStoreTheirBitsOnly) {
  // Every combination of the six bits comes back through the boxes; bits the pane does not
  // show stay.
  for (uint32_t bits = 0; bits < 64; ++bits) {
    uint32_t flags = 0;
    const uint32_t order[] = {0x1, 0x2, 0x20, 0x4, 0x8, 0x10};
    for (int i = 0; i < 6; ++i) {
      if (bits & (1u << i)) flags |= order[i];
    }
    // 0x40000000 lies outside the six shown bits and must come back from StoreFlagBoxes untouched.
    flags |= 0x40000000;
    std::set<int> checked;
    for (const auto& box : kFlagBoxes) {
      if (FlagBoxChecked(box, flags)) checked.insert(box.id);
    }
    // Box 210 is checked exactly when 0x20 is clear, the opposite of the other boxes.
    EXPECT_EQ(checked.count(210) != 0, !(flags & 0x20));  // "public" is the restricted bit cleared
    // The start value has every shown bit inverted, so only the boxes can restore flags; for flags
    // 0x40000021 it is 0x4000001e.
    EXPECT_EQ(StoreFlagBoxes(0x40000000 | (~flags & 0x3f), [&](int id) { return checked.count(id) != 0; }), flags);
  }
}

TEST(GroupPaneModel, StatisticsTexts) {
  struct Case {
    int32_t bytes;
    const char* text;
  } cases[] = {{0, "0 Bytes"}, {2047, "2047 Bytes"}, {2048, "2 KByte"}, {2559, "2 KByte"}, {2560, "3 KByte"}};
  for (const auto& c : cases) EXPECT_EQ(BytesText(c.bytes), c.text);
  EXPECT_EQ(ArticleCountText(0, 0, 0), "0");
  // A zero count shows only "0"; otherwise the count is followed by the first and last article
  // numbers.
  EXPECT_EQ(ArticleCountText(3, 5, 7), "3 (5-7)");
  // DOS date: years since 1980 from bit 9, month from bit 5, day in the low five bits; the time
  // has hours from bit 11 and minutes from bit 5, with zero seconds.
  const uint16_t date = static_cast<uint16_t>(((1998 - 1980) << 9) | (12 << 5) | 14);
  const uint16_t time = static_cast<uint16_t>((13 << 11) | (5 << 5));
  EXPECT_EQ(DosStampText(date, time), "14.12.1998  13:05");
}

TEST(GroupPaneModel, NamesAndSave) {
  // The root's pane shows "*", a set shows its name plus ".*", and NameOfPaneText strips that
  // suffix again.
  EXPECT_EQ(PaneNameText("", true), "*");
  EXPECT_EQ(PaneNameText("comp.lang", false), "comp.lang.*");
  EXPECT_EQ(NameOfPaneText("comp.lang.*"), "comp.lang");
  struct Case {
    const char* name;
    bool limit;
    const char* size;
    bool expiry;
    const char* days;
    bool canSave;
  } cases[] = {
      {"comp.lang", false, "", false, "", true},  {"", false, "", false, "", false},
      {"*", false, "", false, "", false},         {"comp lang", false, "", false, "", false},
      {"comp", true, "0", false, "", false},      {"comp", true, "10", false, "", true},
      {"comp", false, "", true, "", false},       {"comp", false, "", true, "7", true},
  };
  // Save is refused for an empty name, "*", a name with a space, a size limit of "0", and expiry
  // with no day count.
  for (const auto& c : cases) EXPECT_EQ(CanSavePane(c.name, c.limit, c.size, c.expiry, c.days), c.canSave) << c.name;
}

TEST(GroupPaneModel, ListsFitTheirFieldsOrAreRefused) {
  // The pieces are joined with ";"; the joined text must be shorter than the field, so "a;bc" (4
  // characters) is refused for a field of 4.
  EXPECT_EQ(JoinFieldList({"a", "b"}, 4), "a;b");
  EXPECT_FALSE(JoinFieldList({"a", "bc"}, 4));
  EXPECT_EQ(JoinFieldList({}, 1), "");
  // Empty pieces from leading, doubled or trailing separators are dropped.
  EXPECT_EQ(SplitFilterRules(";a;;b;"), (std::vector<std::string>{"a", "b"}));
}

}  // namespace
}  // namespace bvk::groupmgr
