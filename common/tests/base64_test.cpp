/*
 * Checks the Base64 codec against the standard test vectors, round trips of every byte value at
 * several lengths, the line form that ends its output with CR LF, and how decoding treats padding,
 * short groups and characters outside the alphabet.
 */
#include "common/base64.h"

#include <gtest/gtest.h>

namespace bvk {
namespace {

TEST(Base64, Rfc4648Vectors) {
  struct Case { const char* plain; const char* encoded; };
  const Case cases[] = {{"", ""},          {"f", "Zg=="},         {"fo", "Zm8="},
                        {"foo", "Zm9v"},   {"foob", "Zm9vYg=="},  {"fooba", "Zm9vYmE="},
                        {"foobar", "Zm9vYmFy"}};
  for (const auto& c : cases) {
    EXPECT_EQ(EncodeBase64(c.plain), c.encoded) << c.plain;
    EXPECT_EQ(DecodeBase64(c.encoded), c.plain) << c.encoded;
  }
}

TEST(Base64, AllByteValuesRoundTrip) {
  std::string all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  // Lengths step by 37 from 0 to 222, so the part ends on every remainder of three.
  for (size_t len = 0; len <= all.size(); len += 37) {
    std::string part = all.substr(0, len);
    std::string encoded = EncodeBase64(part);
    // Every started group of three bytes takes four characters: for len 37, (37 + 2) / 3 * 4 = 52.
    EXPECT_EQ(encoded.size(), (len + 2) / 3 * 4);
    EXPECT_EQ(DecodeBase64(encoded), part) << len;
  }
  EXPECT_EQ(EncodeBase64("\xff\xfe\xfd"), "//79");
}

TEST(Base64, LinesOf57BytesAre76CharactersAndCrLf) {
  // 57 bytes are nineteen whole groups, 76 characters with no padding, and then CR LF; empty input
  // still gives the line end alone.
  std::string line = EncodeBase64Lines(std::string(57, 'x'));
  EXPECT_EQ(line.size(), 78u);
  EXPECT_EQ(line.substr(76), "\r\n");
  EXPECT_EQ(line.find('='), std::string::npos);
  EXPECT_EQ(EncodeBase64Lines("f"), "Zg==\r\n");
  EXPECT_EQ(EncodeBase64Lines(""), "\r\n");
}

TEST(Base64, DecodingStopsAtThePaddedGroup) {
  struct Case { const char* encoded; std::string plain; };
  const Case cases[] = {
      {"Zm9vYg==Zm9v", "foob"},                     // second group has two "=": four bytes in all
      {"Zm9vYmE=garbage", "fooba"},                  // one "=": five bytes
      {"Zm9vYg", "foob"},                            // an unpadded short group counts as padded
      {"Zm9v!!!!", std::string("foo\0\0\0", 6)},  // outside the alphabet: zero bits
  };
  for (const auto& c : cases) EXPECT_EQ(DecodeBase64(c.encoded), c.plain) << c.encoded;
}

}  // namespace
}  // namespace bvk
