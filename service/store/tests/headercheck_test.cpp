#include "service/store/headercheck.h"

#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace bvk {
namespace {

int MemFile(const std::string& text) {
  int fd = memfd_create("article", MFD_CLOEXEC);
  EXPECT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  return fd;
}

TEST(ReadReceivedHeaderTest, HeaderEndsAtTheFirstEmptyLineUpTo64KiB) {
  // A header of `length` bytes (its last line end included in the empty line), then a body.
  const struct {
    size_t length;
    bool withEmptyLine;
    bool ok;
  } kCases[] = {
      {100, true, true},
      {16 * 1024 - 2, true, true},  // the empty line straddles the first read
      {16 * 1024 - 1, true, true},
      {16 * 1024, true, true},
      {kMaxHeaderBytes, true, true},
      {kMaxHeaderBytes + 1, true, false},
      {100, false, true},  // no empty line: all of it is header
      {kMaxHeaderBytes, false, true},
      {kMaxHeaderBytes + 1, false, false},
  };
  for (const auto& c : kCases) {
    std::string header = "From: a\r\nX: " + std::string(c.length - 13, 'x');
    ASSERT_EQ(header.size(), c.length - 1);
    header += 'y';
    std::string text = c.withEmptyLine ? header + "\r\n\r\nbody\r\n\r\nmore" : header;
    int fd = MemFile(text);
    std::string part;
    bool hasEmptyLine = !c.withEmptyLine;
    EXPECT_EQ(ReadReceivedHeader(fd, part, hasEmptyLine), c.ok) << c.length;
    if (c.ok) {
      EXPECT_EQ(part, header) << c.length;
      EXPECT_EQ(hasEmptyLine, c.withEmptyLine) << c.length;
    }
    close(fd);
  }
  int empty = MemFile("");
  std::string part;
  bool hasEmptyLine = false;
  EXPECT_FALSE(ReadReceivedHeader(empty, part, hasEmptyLine));
  close(empty);
}

TEST(ParseReceivedHeaderTest, FieldsByNameInAnyCase) {
  HeaderRecord h;
  ParseReceivedHeader(
      "FROM:   Ann <a@b>\r\nnewsgroups: x.a,x.b\r\nSubject: s\r\nMessage-ID: <<id@h>>\r\n"
      "Xref: old x.a:1\r\nPath: a!b\r\nNNTP-Posting-Host: p\r\nDate-Received: no\r\nDate: d\r\n"
      "Subject: later wins",
      h);
  EXPECT_EQ(h.From, "Ann <a@b>");
  EXPECT_EQ(h.Newsgroups, "x.a,x.b");
  EXPECT_EQ(h.Subject, "later wins");
  EXPECT_EQ(h.MessageId, "id@h");
  EXPECT_EQ(h.Xref, "");  // never taken from the article
  EXPECT_EQ(h.Path, "a!b");
  EXPECT_EQ(h.NntpPostingHost, "p");
  EXPECT_EQ(h.Date, "d");

  HeaderRecord cut;
  ParseReceivedHeader("Subject: " + std::string(300, 's'), cut);
  EXPECT_EQ(cut.Subject.size(), 127u);
}

TEST(HasBareLineFeedTest, OnlyALineFeedWithoutCarriageReturnCounts) {
  EXPECT_FALSE(HasBareLineFeed(""));
  EXPECT_FALSE(HasBareLineFeed("From: a\r\nSubject: b"));
  EXPECT_FALSE(HasBareLineFeed("From: a\rb"));
  EXPECT_TRUE(HasBareLineFeed("\nFrom: a"));
  EXPECT_TRUE(HasBareLineFeed("From: a\nNewsgroups: b"));
  EXPECT_TRUE(HasBareLineFeed("From: a\r\nNewsgroups: b\nSubject: c"));
}

TEST(CheckRequiredHeadersTest, OrderFromNewsgroupsSubject) {
  HeaderRecord h;
  EXPECT_EQ(CheckRequiredHeaders(h), kMissingFromError);
  h.From = "a";
  EXPECT_EQ(CheckRequiredHeaders(h), kMissingNewsgroupsError);
  h.Newsgroups = "x.a";
  EXPECT_EQ(CheckRequiredHeaders(h), kMissingSubjectError);
  h.Subject = "s";
  EXPECT_EQ(CheckRequiredHeaders(h), "");
}

}  // namespace
}  // namespace bvk
