#include "common/articlesource.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "common/scramble.h"
#include "testing/test_root.h"

namespace bvk {
namespace {

// An article whose header's closing CR LF CR LF starts at byte `headerEnd` of the text.
std::string Article(size_t headerEnd) {
  std::string header = "Path: a\r\nX-Fill: ";
  header += std::string(headerEnd - header.size(), 'h');
  return header + "\r\n\r\nline 1\r\nline 2\r\n\r\nline 4\r\n";
}

class ArticleSourceTest : public ::testing::Test {
 protected:
  // Stores the text (with the mark and scrambled, or plain) and opens it at `position`.
  int Store(const std::string& text, bool scrambled, off_t position = -1) {
    std::string content = text;
    if (scrambled) {
      ScrambleBytes(content.data(), content.size());
      content.insert(content.begin(), '\0');
    }
    root_.WriteFile("/article", content);
    if (fd_ >= 0) ::close(fd_);
    fd_ = ::open(root_.Under("/article").c_str(), O_RDONLY);
    if (position < 0) position = scrambled ? 1 : 0;
    ::lseek(fd_, position, SEEK_SET);
    return fd_;
  }
  static std::string Drain(ArticleSource& source) {
    std::string out;
    for (std::string_view piece = source.Next(); !piece.empty(); piece = source.Next()) {
      EXPECT_LE(piece.size(), ArticleSource::kBlockSize);
      out += piece;
    }
    return out;
  }
  void TearDown() override {
    if (fd_ >= 0) ::close(fd_);
  }
  testing::TestRoot root_;
  int fd_ = -1;
};

TEST_F(ArticleSourceTest, LimitsCutAtHeaderEndAndLinesAcrossBlockBoundaries) {
  // Header ends placed so that CR LF CR LF straddles the first 4096-byte block in every way.
  for (size_t headerEnd : {100u, 4092u, 4093u, 4094u, 4095u, 4096u}) {
    const std::string text = Article(headerEnd);
    const std::string header = text.substr(0, headerEnd + 4);
    struct Case { long limit; std::string expected; };
    const Case cases[] = {
        {-1, text},
        {0, header},
        {1, header + "line 1\r\n"},
        {3, header + "line 1\r\nline 2\r\n\r\n"},  // an empty body line counts as a line
        {99, text},
    };
    for (bool scrambled : {false, true}) {
      for (const auto& c : cases) {
        ArticleSource source(Store(text, scrambled), scrambled, c.limit, "HEAD\r\n", ".\r\n");
        EXPECT_EQ(Drain(source), "HEAD\r\n" + c.expected + ".\r\n")
            << "end " << headerEnd << " limit " << c.limit << " scrambled " << scrambled;
        EXPECT_TRUE(source.Done());
        EXPECT_FALSE(source.Failed());
        // The file stands just after the text that was sent.
        EXPECT_EQ(::lseek(fd_, 0, SEEK_CUR), static_cast<off_t>(c.expected.size() + (scrambled ? 1 : 0)));
      }
    }
  }
}

TEST_F(ArticleSourceTest, BodyFromAPositionAfterTheHeader) {
  const std::string text = Article(5000);
  for (bool scrambled : {false, true}) {
    ArticleSource source(Store(text, scrambled, 5004 + (scrambled ? 1 : 0)), scrambled, -1);
    EXPECT_EQ(Drain(source), "line 1\r\nline 2\r\n\r\nline 4\r\n");
  }
}

TEST_F(ArticleSourceTest, MarkByteNeverComesOut) {
  const std::string text = Article(200);
  ArticleSource source(Store(text, true, 0), true, -1);  // positioned on the mark itself
  std::string out = Drain(source);
  EXPECT_EQ(out.find('\0'), std::string::npos);
  EXPECT_EQ(out, text);
}

TEST_F(ArticleSourceTest, EdgeArticles) {
  struct Case { std::string text; long limit; std::string expected; };
  const Case cases[] = {
      {"\r\nbody\r\n", 0, "\r\n"},                          // empty header
      {"Path: a\r\nSubject: no end", 0, "Path: a\r\nSubject: no end"},  // no header end: all
      {"", -1, ""},
      {"", 0, ""},
      {"Path: a\n\nbody\n", 0, "Path: a\n\n"},              // bare LF line ends
      {"Path: a\r\n\r\n", 2, "Path: a\r\n\r\n"},
  };
  for (const auto& c : cases) {
    ArticleSource source(Store(c.text, false), false, c.limit);
    EXPECT_EQ(Drain(source), c.expected) << c.text;
    EXPECT_FALSE(source.Failed());
  }
}

TEST_F(ArticleSourceTest, ReadErrorIsReported) {
  root_.WriteFile("/article", "Path: a\r\n\r\nbody\r\n");
  int wfd = ::open(root_.Under("/article").c_str(), O_WRONLY);
  ASSERT_GE(wfd, 0);
  ArticleSource source(wfd, false, -1, "HEAD\r\n", "TAIL\r\n");
  EXPECT_EQ(source.Next(), "HEAD\r\n");
  EXPECT_EQ(source.Next(), "");
  EXPECT_TRUE(source.Failed());
  char buf[16];
  EXPECT_EQ(source.ReadPart(buf, sizeof buf), -1);
  ::close(wfd);

  ArticleSource closed(-1, false, -1);
  EXPECT_TRUE(closed.Failed());
  EXPECT_EQ(closed.Next(), "");
}

TEST_F(ArticleSourceTest, ReadPartGivesTheFilePartAlone) {
  const std::string text = Article(300);
  ArticleSource source(Store(text, true), true, 0, "ignored", "ignored");
  std::string out;
  char buf[7];  // smaller than a line: the cut still lands after the header's blank line
  for (ssize_t n; (n = source.ReadPart(buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
  EXPECT_EQ(out, text.substr(0, 304));
}

TEST_F(ArticleSourceTest, TransmitArticleSendsEverythingOnASocket) {
  int sv[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  const std::string text = Article(70000);  // more than the socket buffer holds
  std::string received;
  std::thread reader([&] {
    char buf[8192];
    for (ssize_t n; (n = ::read(sv[1], buf, sizeof buf)) > 0;) received.append(buf, static_cast<size_t>(n));
  });
  EXPECT_TRUE(TransmitArticle(sv[0], Store(text, true), true, -1, "220 0 <a@b> article\r\n", ".\r\n"));
  ::close(sv[0]);
  reader.join();
  ::close(sv[1]);
  EXPECT_EQ(received, "220 0 <a@b> article\r\n" + text + ".\r\n");

  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  ::close(sv[1]);
  EXPECT_FALSE(TransmitArticle(sv[0], Store(text, false), false, -1, "head", "tail"));  // peer gone
  ::close(sv[0]);
}

}  // namespace
}  // namespace bvk
