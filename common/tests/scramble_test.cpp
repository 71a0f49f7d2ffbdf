/*
 * Checks the article scrambler: a byte permutation that keeps zero, text helpers that scramble in
 * place with optional base64, and file helpers where a leading NUL byte marks a scrambled file and
 * a flag decides whether reads and writes pass through the scrambler.
 */
#include "common/scramble.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <set>
#include <string>

#include "common/base64.h"
#include "testing/test_root.h"

namespace bvk {
namespace {

// Zero maps only to zero, so scrambled text without NULs stays free of them; 256 distinct images
// make it a permutation, and fewer than 4 of the 255 nonzero bytes may stay fixed.
TEST(Scrambler, IsAPermutationKeepingZero) {
  std::set<int> images;
  for (int b = 0; b < 256; ++b) {
    uint8_t s = ScrambleByte(static_cast<uint8_t>(b));
    EXPECT_EQ(s == 0, b == 0) << b;
    EXPECT_EQ(UnscrambleByte(s), b);
    images.insert(s);
  }
  EXPECT_EQ(images.size(), 256u);
  int unchanged = 0;
  for (int b = 1; b < 256; ++b) unchanged += ScrambleByte(static_cast<uint8_t>(b)) == b;
  EXPECT_LT(unchanged, 4);  // the text really changes
}

TEST(Scrambler, TextRoundTripsWithAndWithoutBase64) {
  std::string all;
  for (int i = 1; i < 256; ++i) all += static_cast<char>(i);
  for (bool base64 : {false, true}) {
    std::string text = all;
    // With base64 the text grows to the base64 length of the input; unscramble returns the plain
    // length either way.
    ScrambleText(text, text.size(), base64);
    if (!base64) {
      EXPECT_EQ(text.size(), all.size());
      EXPECT_EQ(text.find('\0'), std::string::npos);
      EXPECT_NE(text, all);
    } else {
      EXPECT_EQ(text.size(), EncodeBase64(all).size());
    }
    EXPECT_EQ(UnscrambleText(text, text.size(), base64), all.size());
    EXPECT_EQ(text, all) << base64;
  }
  std::string part = "secret";
  ScrambleText(part, 3);
  EXPECT_EQ(part.substr(3), "ret");  // only the first length bytes
  std::string empty;
  // An empty string with base64 must stay empty too.
  ScrambleText(empty, 0, true);
  EXPECT_EQ(empty, "");
}

class ScrambledFileTest : public ::testing::Test {
 protected:
  int Open(const std::string& content) {
    root_.WriteFile("/f", content);
    fd_ = ::open(root_.Under("/f").c_str(), O_RDWR);
    return fd_;
  }
  // Closes a descriptor a test left open, so an assertion failing mid-test does not leak it.
  void TearDown() override {
    if (fd_ >= 0) ::close(fd_);
  }
  testing::TestRoot root_;
  int fd_ = -1;
};

TEST_F(ScrambledFileTest, MarkIsRecognisedWithoutMovingThePosition) {
  struct Case { std::string content; bool scrambled; };
  const Case cases[] = {{std::string("\0abc", 4), true}, {"Path: x\r\n", false}, {"", false}};
  for (const auto& c : cases) {
    int fd = Open(c.content);
    ASSERT_GE(fd, 0);
    // The position is set to 2 first, so the check must restore it rather than leave it at 0 or
    // after the mark.
    ASSERT_EQ(::lseek(fd, 2, SEEK_SET), 2);
    EXPECT_EQ(IsScrambledFile(fd), c.scrambled);
    EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), 2);
    ::close(fd);
    // Reset so TearDown does not close this descriptor a second time.
    fd_ = -1;
  }
  EXPECT_FALSE(IsScrambledFile(-1));
}

TEST_F(ScrambledFileTest, WrittenScrambledReadsBackWhateverTheSettingIsNow) {
  int fd = Open("");
  ASSERT_GE(fd, 0);
  std::string article = "Subject: t\r\n\r\n" + std::string(20000, 'b');  // more than one write piece
  const std::string original = article;
  size_t written = 0;
  // The mark is written unscrambled first; the article then starts at offset 1, which is where
  // both reads seek back to.
  ASSERT_TRUE(WriteScrambled(fd, "\0", 1, written, false));
  ASSERT_TRUE(WriteScrambled(fd, article.data(), article.size(), written, true));
  // written holds only this call's count, not a running total across the two writes.
  EXPECT_EQ(written, article.size());
  EXPECT_EQ(article, original);  // the caller's data is untouched

  EXPECT_TRUE(IsScrambledFile(fd));
  ASSERT_EQ(::lseek(fd, 1, SEEK_SET), 1);
  std::string raw(article.size(), '\0'), plain(article.size(), '\0');
  size_t got = 0;
  ASSERT_TRUE(ReadScrambled(fd, raw.data(), raw.size(), got, false));
  EXPECT_EQ(got, article.size());
  EXPECT_NE(raw, article);  // stored scrambled
  ASSERT_EQ(::lseek(fd, 1, SEEK_SET), 1);
  ASSERT_TRUE(ReadScrambled(fd, plain.data(), plain.size(), got, true));
  EXPECT_EQ(plain, article);
  ASSERT_TRUE(ReadScrambled(fd, plain.data(), plain.size(), got, true));
  EXPECT_EQ(got, 0u);  // end of file is not an error

  size_t dummy = 0;
  // A bad descriptor fails both ways rather than reporting zero bytes.
  EXPECT_FALSE(ReadScrambled(-1, plain.data(), 1, dummy, true));
  EXPECT_FALSE(WriteScrambled(-1, "x", 1, dummy, true));
}

}  // namespace
}  // namespace bvk
