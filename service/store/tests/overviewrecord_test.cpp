/*
 * Tests the overview side-file records by building values by hand and comparing what the decoders
 * give back. Slot and head records must round-trip, and any one flipped byte, an all-zero buffer
 * or the other record kind must be refused. Text entries must keep a field that is present, one
 * that is present but empty, and one that is absent apart. UsableOverviewSlots counts how many
 * slots of a side file still agree with the article list they shadow.
 */
#include "service/store/overviewrecord.h"

#include <gtest/gtest.h>

namespace bvk {
namespace {

TEST(OverviewRecordTest, SlotsAndHeadsRoundTripAndEveryTornByteIsSeen) {
  OverviewSlot s{-7, overviewflags::kNoEntry, 0x123456789aull, 4000, 0x5a3c1234, 0x5a3d0000, 77, 99};
  const OverviewBytes b = EncodeOverviewSlot(s);
  ASSERT_EQ(DecodeOverviewSlot(b.data()), s);
  // One bit (0x10) is flipped in each byte in turn, and every such copy must fail to decode, so
  // the check covers every byte of the encoding. The streamed index names any byte that slipped
  // through.
  for (size_t i = 0; i < b.size(); ++i) {
    OverviewBytes torn = b;
    torn[i] ^= 0x10;
    EXPECT_FALSE(DecodeOverviewSlot(torn.data())) << i;
  }
  const OverviewBytes zeros{};
  EXPECT_FALSE(DecodeOverviewSlot(zeros.data()));
  EXPECT_FALSE(DecodeOverviewHead(zeros.data()));

  const OverviewHead h{{123456789012ull, 1797498583309383902ull}, 42};
  const OverviewBytes hb = EncodeOverviewHead(h);
  ASSERT_EQ(DecodeOverviewHead(hb.data()), h);
  EXPECT_FALSE(DecodeOverviewSlot(hb.data()));  // a head is never taken for a slot
  EXPECT_FALSE(DecodeOverviewHead(b.data()));
}

TEST(OverviewRecordTest, EntriesKeepPresentEmptyAndAbsentFieldsApart) {
  // The result starts with Subject, From, Date, Message-ID, References and Xref. Of the names
  // asked for, only X-Tag (its first spelling) and Keywords are added; Bytes, lines and the
  // repeated Subject are not.
  const std::vector<std::string> fields = OverviewEntryFields({"Subject", "Bytes", "lines", "X-Tag", "x-tag", "Keywords"});
  EXPECT_EQ(fields, (std::vector<std::string>{"Subject", "From", "Date", "Message-ID", "References",
                                              "Xref", "X-Tag", "Keywords"}));
  const std::string header =
      "Subject: a\tb\r\n  folded\r\nFrom: x@y\r\nKeywords:\r\nMessage-ID: <1@x>\r\n";
  // The header has a tab in Subject and a folded continuation line, yet the entry must come out as
  // one line: the tab becomes a space and the CRLF of the fold goes, which gives "a b  folded".
  const std::string text = EncodeOverviewEntry(header, 1234, 17, fields);
  EXPECT_EQ(text.find('\n'), std::string::npos);
  OverviewEntry e;
  ASSERT_TRUE(DecodeOverviewEntry(text, e));
  EXPECT_EQ(e.size, 1234);
  EXPECT_EQ(e.lines, 17);
  struct Case {
    const char* name;
    bool kept, present;
    const char* value;
  } cases[] = {
      {"Subject", true, true, "a b  folded"}, {"subject:", true, true, "a b  folded"},
      {"From", true, true, "x@y"},            {"Keywords", true, true, ""},
      {"References", true, false, ""},        {"X-Tag", true, false, ""},
      {"Organization", false, false, ""},     {"Bytes", false, false, ""},
  };
  // Field returns two layers. The outer optional tells whether the name is one of the entry's
  // fields, and the inner one whether the header had it. Keywords is present but empty, References
  // is kept but absent, and Organization is not kept at all. The lookup also matches "subject:" to
  // Subject.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto kept = e.Field(c.name);
    ASSERT_EQ(kept.has_value(), c.kept);
    if (!c.kept) continue;
    ASSERT_EQ(kept->has_value(), c.present);
    if (c.present) {
      EXPECT_EQ(**kept, c.value);
    }
  }
  // Each of these strings must be refused. The last check shows that a size and a line count with
  // no fields still make a valid entry.
  for (const char* bad : {"", "12", "x\t3", "1\t2\tSubject", "1\t2\t:+a", "1\t2\tSubject:a"}) {
    EXPECT_FALSE(DecodeOverviewEntry(bad, e)) << bad;
  }
  EXPECT_TRUE(DecodeOverviewEntry("1\t2", e));
}

TEST(OverviewRecordTest, SideFilesCountOnlyWhileTheyMatchTheirList) {
  OverviewSlot last;
  last.number = 9;
  last.recordHash = 5;
  // The helper builds a match in which the head, the list identity {10, 30} and the data inode 20
  // all agree, and the last slot names article 9 with hash 5. Only the slot and record counts
  // vary.
  auto match = [&](int64_t slots, int64_t records) {
    OverviewMatch m;
    m.head = OverviewHead{{10, 30}, 20};
    m.list = {10, 30};
    m.dataInode = 20;
    m.slots = slots;
    m.records = records;
    m.lastSlot = last;
    m.lastNumber = 9;
    m.lastRecordHash = 5;
    return m;
  };
  struct Case {
    const char* what;
    OverviewMatch m;
    std::optional<int64_t> usable;
  };
  // While the identities agree, the usable count is the smaller of slots and records: 4 slots and
  // 5 records give 4, 6 and 5 give 5, and either one at zero gives 0.
  std::vector<Case> cases = {{"in step", match(5, 5), 5},
                             {"a store's slot still to come", match(4, 5), 4},
                             {"a record taken back", match(6, 5), 5},
                             {"no records", match(3, 0), 0},
                             {"no slots", match(0, 3), 0}};
  // Each case below breaks one identity or the last slot. Any of them makes the side file count
  // for nothing (nullopt) rather than for fewer slots.
  Case c{"list replaced", match(5, 5), std::nullopt};
  c.m.list.inode = 11;
  cases.push_back(c);
  c = {"list renamed in on a freed inode", match(5, 5), std::nullopt};
  c.m.list.birth = 31;
  cases.push_back(c);
  c = {"data replaced", match(5, 5), std::nullopt};
  c.m.dataInode = 21;
  cases.push_back(c);
  c = {"no head", match(5, 5), std::nullopt};
  c.m.head.reset();
  cases.push_back(c);
  c = {"last slot torn", match(5, 5), std::nullopt};
  c.m.lastSlot.reset();
  cases.push_back(c);
  c = {"another number there", match(5, 5), std::nullopt};
  c.m.lastNumber = 8;
  cases.push_back(c);
  c = {"another article there", match(5, 5), std::nullopt};
  c.m.lastRecordHash = 6;
  cases.push_back(c);
  for (const Case& k : cases) EXPECT_EQ(UsableOverviewSlots(k.m), k.usable) << k.what;
}

}  // namespace
}  // namespace bvk
