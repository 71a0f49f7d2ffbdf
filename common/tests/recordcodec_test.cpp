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
}

}  // namespace
}  // namespace bvk
