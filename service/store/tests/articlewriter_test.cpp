#include "service/store/articlewriter.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "common/scramble.h"

namespace bvk {
namespace {

HeaderRecord Completed() {
  HeaderRecord h;
  h.Date = "Thu, 10 Sep 98 14:03:22 +0200";
  h.MessageId = "1@h";
  h.Path = "h!a!b";
  h.Xref = "h x.a:5";
  h.NntpPostingHost = "10.0.0.1";
  return h;
}

int MemFile(std::string_view text) {
  int fd = memfd_create("article", MFD_CLOEXEC);
  EXPECT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  return fd;
}

std::string Contents(int fd) {
  std::string out;
  char buf[4096];
  off_t off = 0;
  for (ssize_t n; (n = pread(fd, buf, sizeof buf, off)) > 0; off += n) out.append(buf, static_cast<size_t>(n));
  return out;
}

TEST(RewriteHeaderTest, ReplacesAndAddsTheCompletedFields) {
  const struct {
    const char* received;
    const char* stored;
  } kCases[] = {
      {"From: a\r\nPath: a!b\r\nSubject: s",
       "From: a\r\nPath: h!a!b\r\nSubject: s\r\nDate: Thu, 10 Sep 98 14:03:22 +0200\r\n"
       "Message-Id: <1@h>\r\nXref: h x.a:5\r\nNNTP-Posting-Host: 10.0.0.1\r\n"},
      {"MESSAGE-ID: <1@h>\r\ndate: x\r\nxref: old\r\nnntp-posting-host: forged",
       "MESSAGE-ID: <1@h>\r\ndate: x\r\nXref: h x.a:5\r\nNNTP-Posting-Host: 10.0.0.1\r\n"
       "Path: h!a!b\r\n"},
      // a folded Path goes with the line it continues
      {"Path: a!\r\n b\r\nFrom: a\r\nDate: d\r\nMessage-ID: <1@h>",
       "Path: h!a!b\r\nFrom: a\r\nDate: d\r\nMessage-ID: <1@h>\r\nXref: h x.a:5\r\n"
       "NNTP-Posting-Host: 10.0.0.1\r\n"},
      // the Message-ID on one line, the id the store made for "<>" or nothing included
      {"Message-id:\r\n  <1@h>  \r\nPath: a\r\nDate: d\r\nXref: x\r\nNNTP-Posting-Host: p",
       "Message-id: <1@h>\r\nPath: h!a!b\r\nDate: d\r\nXref: h x.a:5\r\nNNTP-Posting-Host: 10.0.0.1\r\n"},
      {"Message-ID: <>\r\nPath: a\r\nDate: d\r\nXref: x\r\nNNTP-Posting-Host: p",
       "Message-ID: <1@h>\r\nPath: h!a!b\r\nDate: d\r\nXref: h x.a:5\r\nNNTP-Posting-Host: 10.0.0.1\r\n"},
      {"Message-ID:\r\nPath: a\r\nDate: d\r\nXref: x\r\nNNTP-Posting-Host: p",
       "Message-ID: <1@h>\r\nPath: h!a!b\r\nDate: d\r\nXref: h x.a:5\r\nNNTP-Posting-Host: 10.0.0.1\r\n"},
  };
  for (const auto& c : kCases) EXPECT_EQ(RewriteHeaderPart(c.received, Completed()), c.stored);
}

TEST(BodyDotFilterTest, KeepsTransmissionFormAtEverySplit) {
  const struct {
    std::string in;
    std::string out;
  } kCases[] = {
      {"\r\nRegards.", "\r\nRegards."},            // a final full stop stays
      {"\r\n..\r\nx", "\r\n..\r\nx"},              // stuffed dots stay as they are
      {"\r\na\r\n.\r\nb", "\r\na\r\n..\r\nb"},     // an unstuffed lone dot is stuffed
      {"\r\n.\r\n.\r\nb", "\r\n..\r\n..\r\nb"},    // two in a row
      {"\r\na\r\n.", "\r\na"},                     // a terminator left at the end goes
      {"\r\na\r\n.\r\n", "\r\na"},
      {std::string("\r\na\0b", 5), std::string("\r\na\0b", 5)},  // NUL bytes are data
      {"", ""},
  };
  for (const auto& c : kCases) {
    for (size_t split = 0; split <= c.in.size(); ++split) {
      BodyDotFilter filter;
      std::string out;
      filter.Feed(std::string_view(c.in).substr(0, split), out);
      filter.Feed(std::string_view(c.in).substr(split), out);
      filter.Finish(out);
      EXPECT_EQ(out, c.out) << "split at " << split;
    }
  }
}

TEST(WriteStoredArticleTest, StoredForms) {
  const std::string longLine = "X-Long: " + std::string(9000, 'x');
  const struct {
    std::string received;
    std::string stored;
  } kCases[] = {
      // no empty line: header lines and the added ones, no body
      {"From: a\r\nMessage-ID: <1@h>\r\nDate: d\r\nPath: p",
       "From: a\r\nMessage-ID: <1@h>\r\nDate: d\r\nPath: h!a!b\r\nXref: h x.a:5\r\n"
       "NNTP-Posting-Host: 10.0.0.1\r\n"},
      // the body follows the empty line as received
      {"From: a\r\nMessage-ID: <1@h>\r\nDate: d\r\n\r\nline\r\n..dot\r\nRegards.",
       "From: a\r\nMessage-ID: <1@h>\r\nDate: d\r\nPath: h!a!b\r\nXref: h x.a:5\r\n"
       "NNTP-Posting-Host: 10.0.0.1\r\n\r\nline\r\n..dot\r\nRegards."},
      // a header past 8 KiB keeps all of its lines and its body
      {longLine + "\r\nMessage-ID: <1@h>\r\nDate: d\r\n\r\nbody",
       longLine + "\r\nMessage-ID: <1@h>\r\nDate: d\r\nPath: h!a!b\r\nXref: h x.a:5\r\n"
                  "NNTP-Posting-Host: 10.0.0.1\r\n\r\nbody"},
      // a body longer than the pieces the file is read in, with lone dots across them
      {"Message-ID: <1@h>\r\nDate: d\r\n\r\n" + std::string(70000, 'y') + "\r\n.\r\nz\r\n.",
       "Message-ID: <1@h>\r\nDate: d\r\nPath: h!a!b\r\nXref: h x.a:5\r\n"
       "NNTP-Posting-Host: 10.0.0.1\r\n\r\n" + std::string(70000, 'y') + "\r\n..\r\nz"},
  };
  for (const auto& c : kCases) {
    int in = MemFile(c.received);
    int out = MemFile("");
    EXPECT_TRUE(WriteStoredArticle(in, out, Completed(), false));
    EXPECT_EQ(Contents(out), c.stored);
    // The form made from the article held in memory is the same, byte for byte.
    std::string formatted;
    EXPECT_TRUE(FormatStoredArticle(c.received, Completed(), formatted));
    EXPECT_EQ(formatted, c.stored);
    close(in);
    close(out);
  }
  std::string none;
  EXPECT_FALSE(FormatStoredArticle("", Completed(), none));
}

TEST(WriteStoredArticleTest, EmptyFileWritesNothing) {
  int in = MemFile("");
  int out = MemFile("");
  EXPECT_FALSE(WriteStoredArticle(in, out, Completed(), false));
  EXPECT_EQ(Contents(out), "");
  close(in);
  close(out);
}

TEST(WriteStoredArticleTest, ScrambledFormUnscramblesToThePlainForm) {
  const std::string received = "From: a\r\nMessage-ID: <1@h>\r\nDate: d\r\n\r\nbody\r\n";
  int in = MemFile(received);
  int plain = MemFile("");
  int scrambled = MemFile("");
  ASSERT_TRUE(WriteStoredArticle(in, plain, Completed(), false));
  ASSERT_TRUE(WriteStoredArticle(in, scrambled, Completed(), true));
  std::string p = Contents(plain), s = Contents(scrambled);
  ASSERT_EQ(s.size(), p.size());
  EXPECT_NE(s, p);
  UnscrambleBytes(s.data(), s.size());
  EXPECT_EQ(s, p);
  close(in);
  close(plain);
  close(scrambled);
}

}  // namespace
}  // namespace bvk
