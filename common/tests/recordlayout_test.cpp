// One field table drives both directions of a record's codec.
#include "common/recordlayout.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace bvk {
namespace {

struct Sample {
  std::string name;
  int32_t count = 0;
  uint16_t small = 0;
  std::string list;
  uint32_t flags = 0;
  DosDateTime stamps[2];
};

// A gap at 20-23 that no field covers, and the list before the fields that follow it.
RecordLayout<Sample> Layout() {
  using S = Sample;
  return RecordLayout<S>(48, {
                                 {&S::name, 0, 10},
                                 {&S::count, 10, 4},
                                 {&S::small, 14, 2},
                                 {&S::list, 24, 12},
                                 {&S::flags, 36, 4},
                                 {DosStampField<S>{&S::stamps, 0}, 40, 4},
                                 {DosStampField<S>{&S::stamps, 1}, 44, 4},
                             });
}

Sample Full() {
  Sample s;
  s.name = "name-longer-than-ten";
  s.count = -2;
  s.small = 0xA0B0;
  s.list = "a;b;c";
  s.flags = 0x01020304;
  s.stamps[0] = {0x1112, 0x2122};
  s.stamps[1] = {0x3132, 0x4142};
  return s;
}

TEST(RecordFieldTableTest, EncodesEveryKindAtItsOffsetAndDecodesItBack) {
  const auto bytes = Layout().Encode(Full());
  ASSERT_EQ(bytes.size(), 48u);
  const std::vector<uint8_t> expected = {
      'n', 'a', 'm', 'e', '-', 'l', 'o', 'n', 'g', 0,  // cut to width - 1
      0xFE, 0xFF, 0xFF, 0xFF, 0xB0, 0xA0, 0, 0, 0, 0, 0, 0, 0, 0,  // gap stays zero
      'a', ';', 'b', ';', 'c', 0, 0, 0, 0, 0, 0, 0,
      0x04, 0x03, 0x02, 0x01, 0x12, 0x11, 0x22, 0x21, 0x32, 0x31, 0x42, 0x41};
  EXPECT_EQ(bytes, expected);
  Sample back = Layout().Decode(bytes.data());
  EXPECT_EQ(back.name, "name-long");
  EXPECT_EQ(back.count, -2);
  EXPECT_EQ(back.small, 0xA0B0);
  EXPECT_EQ(back.list, "a;b;c");
  EXPECT_EQ(back.flags, 0x01020304u);
  EXPECT_EQ(back.stamps[1].time, 0x4142);
  EXPECT_EQ(Layout().EncodeText(back), std::string(bytes.begin(), bytes.end()));
}

TEST(RecordFieldTableTest, BytesShortOfTheRecordDecodeAsZero) {
  const std::string bytes = Layout().EncodeText(Full()).substr(0, 26);
  Sample back = Layout().Decode(bytes);
  EXPECT_EQ(back.count, -2);
  EXPECT_EQ(back.list, "a;");
  EXPECT_EQ(back.flags, 0u);
  EXPECT_EQ(back.stamps[0].date, 0);
}

TEST(RecordFieldTableTest, NarrowedFormMovesTheLaterFields) {
  const RecordLayout<Sample> narrow = Layout().Narrowed(24, 4);
  EXPECT_EQ(narrow.Size(), 40u);
  const std::string bytes = narrow.EncodeText(Full());
  ASSERT_EQ(bytes.size(), 40u);
  EXPECT_EQ(bytes.substr(24, 4), std::string("a;b\0", 4));
  EXPECT_EQ(static_cast<uint8_t>(bytes[28]), 0x04);  // flags right after the narrow list
  Sample back = narrow.Decode(bytes);
  EXPECT_EQ(back.flags, 0x01020304u);
  EXPECT_EQ(back.stamps[1].date, 0x3132);
  EXPECT_EQ(Layout().Size(), 48u);  // the full form is untouched
}

TEST(RecordFieldTableTest, BadTablesAreRefused) {
  using S = Sample;
  const std::vector<std::vector<RecordField<S>>> bad = {
      {{&S::name, 0, 10}, {&S::count, 8, 4}},  // overlap
      {{&S::count, 4, 4}, {&S::name, 0, 4}},   // out of order
      {{&S::list, 40, 12}},                    // past the end
      {{&S::count, 0, 2}},                     // a 4-byte number given 2
      {{&S::small, 0, 4}},                     // a 2-byte number given 4
      {{&S::name, 0, 0}},                      // empty text
  };
  for (size_t i = 0; i < bad.size(); ++i) {
    EXPECT_THROW(RecordLayout<S>(48, bad[i]), std::logic_error) << i;
  }
  EXPECT_THROW(Layout().Narrowed(25, 4), std::logic_error);  // no field there
  EXPECT_THROW(Layout().Narrowed(24, 20), std::logic_error); // not narrower
}

}  // namespace
}  // namespace bvk
