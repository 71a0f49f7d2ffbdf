#include "common/recordcodec.h"

#include <gtest/gtest.h>

namespace bvk {
namespace {

TEST(RecordCodec, IntegersAreLittleEndianAndTextIsPadded) {
  RecordWriter w(12);
  w.U32(0x01020304);
  w.U16(0xA0B0);
  w.Text("abcdef", 6);
  const auto& d = w.Data();
  EXPECT_EQ(d[0], 0x04);
  EXPECT_EQ(d[3], 0x01);
  EXPECT_EQ(d[4], 0xB0);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&d[6]), 5), "abcde");
  EXPECT_EQ(d[11], 0);

  RecordReader r(d.data(), d.size());
  EXPECT_EQ(r.U32(), 0x01020304u);
  EXPECT_EQ(r.U16(), 0xA0B0);
  EXPECT_EQ(r.Text(6), "abcde");
}

TEST(RecordCodec, CuttingNeverSplitsAUtf8Character) {
  // "aé" is 3 bytes; a field of 3 bytes holds 2 text bytes, so the é must go whole.
  RecordWriter w(3);
  w.Text("a\xC3\xA9", 3);
  RecordReader r(w.Data().data(), 3);
  EXPECT_EQ(r.Text(3), "a");
  EXPECT_EQ(CutUtf8("a\xC3\xA9z", 3), "a\xC3\xA9");
}

TEST(RecordCodec, ReadingPastTheEndGivesZeros) {
  uint8_t one = 7;
  RecordReader r(&one, 1);
  EXPECT_EQ(r.U32(), 7u);
  EXPECT_EQ(r.Text(4), "");
  // A field that the data ends inside: what is there, then NULs.
  const uint8_t text[] = {'a', 'b', 'c'};
  RecordReader partial(text, sizeof text);
  partial.Skip(1);
  EXPECT_EQ(partial.Text(8), "bc");
  EXPECT_EQ(partial.Offset(), 9u);
  uint8_t bytes[4] = {9, 9, 9, 9};
  RecordReader tail(text, sizeof text);
  tail.Skip(2);
  tail.Bytes(bytes, sizeof bytes);
  EXPECT_EQ(bytes[0], 'c');
  EXPECT_EQ(bytes[1], 0);
  EXPECT_EQ(bytes[3], 0);
}

// Fields that run past the end of the record keep what fits and move the position on whole.
TEST(RecordCodec, WritingPastTheEndKeepsWhatFits) {
  RecordWriter w(6);
  w.Skip(2);
  w.Text("abcdefgh", 8);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(w.Data().data() + 2), 4), "abcd");
  EXPECT_EQ(w.Offset(), 10u);
  RecordWriter b(3);
  b.Skip(1);
  const uint8_t raw[] = {1, 2, 3, 4};
  b.Bytes(raw, sizeof raw);
  EXPECT_EQ(b.Data()[1], 1);
  EXPECT_EQ(b.Data()[2], 2);
  EXPECT_EQ(b.Offset(), 5u);
  RecordWriter padded(5);
  padded.Text("ab", 5);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(padded.Data().data()), 5), std::string("ab\0\0\0", 5));
}

}  // namespace
}  // namespace bvk
