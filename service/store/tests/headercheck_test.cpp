/*
 * Tests the checks the store makes on a received article's header. ReadReceivedHeader reads the
 * header from a descriptor up to the first empty line, within kMaxHeaderBytes. ParseReceivedHeader
 * fills a HeaderRecord by field name in any case, with continuation lines folded into the field
 * before them. CheckNewsgroupsField and CheckMessageId return an error text, or "" when the field
 * is accepted. HasBareLineFeed finds a line feed that has no carriage return before it.
 * CheckRequiredHeaders names the first missing field of From, Newsgroups and Subject. Most tests
 * are tables of header text with the expected fields or errors.
 */
#include "service/store/headercheck.h"

#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace bvk {
namespace {

// Returns an anonymous in-memory file holding the text, so the reader gets a real descriptor; the
// caller closes it.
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
    // The prefix "From: a\r\nX: " is 12 bytes, so adding length - 13 x's and then one 'y' makes
    // the header exactly length bytes: 100 gives 12 + 87 + 1.
    std::string header = "From: a\r\nX: " + std::string(c.length - 13, 'x');
    ASSERT_EQ(header.size(), c.length - 1);
    header += 'y';
    // The body holds an empty line of its own, so the reader must stop at the first empty line,
    // not the last.
    std::string text = c.withEmptyLine ? header + "\r\n\r\nbody\r\n\r\nmore" : header;
    int fd = MemFile(text);
    std::string part;
    // The flag starts opposite to the expected value, so the check below proves the reader set it.
    bool hasEmptyLine = !c.withEmptyLine;
    EXPECT_EQ(ReadReceivedHeader(fd, part, hasEmptyLine), c.ok) << c.length;
    if (c.ok) {
      EXPECT_EQ(part, header) << c.length;
      EXPECT_EQ(hasEmptyLine, c.withEmptyLine) << c.length;
    }
    close(fd);
  }
  // An empty file yields no header and is refused.
  int empty = MemFile("");
  std::string part;
  bool hasEmptyLine = false;
  EXPECT_FALSE(ReadReceivedHeader(empty, part, hasEmptyLine));
  close(empty);
}

TEST(ParseReceivedHeaderTest, FieldsByNameInAnyCase) {
  HeaderRecord h;
  // The later Subject replaces the earlier one, Date-Received does not fill Date, and the id loses
  // its surrounding brackets even when they are doubled.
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
  // A Subject of 300 bytes is cut to 127.
  EXPECT_EQ(cut.Subject.size(), 127u);
}

// A line that begins with a blank or tab continues the field before it: it is never a field
// of its own, whatever it holds; a Newsgroups given twice or past its field is refused.
TEST(ParseReceivedHeaderTest, ContinuationLinesBelongToTheFieldBeforeThem) {
  // 1023 bytes is the longest Newsgroups value kept whole; one byte more is refused with
  // kNewsgroupsTooLongError.
  const std::string longest = std::string(1023, 'g');
  const struct {
    const char* what;
    std::string header;
    std::string newsgroups, subject, refused;
  } kCases[] = {
      {"folded Newsgroups line after Subject",
       "Newsgroups: test.one\r\nSubject: hi\r\n Newsgroups: test.hidden", "test.one",
       "hi Newsgroups: test.hidden", ""},
      {"and with a tab", "Subject: hi\r\n\tNewsgroups: test.hidden\r\nNewsgroups: test.one", "test.one",
       "hi\tNewsgroups: test.hidden", ""},
      {"a folded list is one value", "Newsgroups: a,\r\n b\r\nSubject: s", "a, b", "s", ""},
      {"a continuation before any field belongs to none", " Newsgroups: x\r\nSubject: s", "", "s", ""},
      {"two Newsgroups fields", "Newsgroups: a\r\nSubject: s\r\nNEWSGROUPS: b", "b", "s",
       kRepeatedNewsgroupsError},
      {"the longest that fits", "Newsgroups: " + longest, longest, "", ""},
      {"one byte more would be cut", "Newsgroups: " + longest + "g", longest, "", kNewsgroupsTooLongError},
      {"folded past its field", "Newsgroups: " + longest.substr(0, 1000) + ",\r\n " + std::string(30, 'h'),
       (longest.substr(0, 1000) + ", " + std::string(30, 'h')).substr(0, 1023), "", kNewsgroupsTooLongError},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    HeaderRecord h;
    ParseReceivedHeader(c.header, h);
    EXPECT_EQ(h.Newsgroups, c.newsgroups);
    EXPECT_EQ(h.Subject, c.subject);
    // CheckNewsgroupsField judges the raw header apart from the parse, so two Newsgroups fields
    // parse to the later value "b" and are still refused.
    EXPECT_EQ(CheckNewsgroupsField(c.header), c.refused);
  }
}

TEST(CheckMessageIdTest, FormOfTheIdBetweenItsBrackets) {
  // kMaxMessageIdLength - 2 i's plus "@x" fill exactly kMaxMessageIdLength bytes between the
  // brackets; the case with one more 'i' is refused.
  const std::string longest = std::string(kMaxMessageIdLength - 2, 'i') + "@x";
  const struct {
    std::string header;
    std::string id;     // what the store files it under ("" with no error: it makes one)
    std::string error;  // why it is refused
  } cases[] = {
      {"From: a", "", ""},
      {"Message-ID: <a.b$c@host.example>", "a.b$c@host.example", ""},
      {"message-id:\t<A@B>  \t", "A@B", ""},                   // any case, blanks around
      {"Message-ID:\r\n <folded@x>", "folded@x", ""},           // unfolded
      {"Message-ID: <\"q@x\"@[10.0.0.1]>", "\"q@x\"@[10.0.0.1]", ""},
      {"Message-ID: <a..b@c>", "a..b@c", ""},                    // not dot-atom, still an id
      {"Message-ID: <" + longest + ">", longest, ""},
      {"Message-ID: <>", "", ""},                                // no id: one is made
      {"Message-ID:", "", ""},
      {"Message-ID:  \r\n  <>", "", ""},
      {"Message-ID: <i" + longest + ">", "", kMessageIdTooLongError},
      {"Message-ID: no-angle@fr", "", kMalformedMessageIdError},
      {"Message-ID: <sp ace@fr>", "", kMalformedMessageIdError},
      {"Message-ID: <tab\t@fr>", "", kMalformedMessageIdError},
      {"Message-ID: <no-at>", "", kMalformedMessageIdError},
      {"Message-ID: <@right>", "", kMalformedMessageIdError},
      {"Message-ID: <left@>", "", kMalformedMessageIdError},
      {"Message-ID: <<a@b>>", "", kMalformedMessageIdError},
      {"Message-ID: <a>b@c>", "", kMalformedMessageIdError},
      {"Message-ID: <a@b> <c@d>", "", kMalformedMessageIdError},
      {"Message-ID: <\xc3\xa9@fr>", "", kMalformedMessageIdError},  // 8-bit
      {"Message-ID: <a@b", "", kMalformedMessageIdError},
      {"Message-ID: <a@b>\r\nMessage-Id: <a@b>", "", kRepeatedMessageIdError},
  };
  for (const auto& c : cases) {
    // The id is preset so that each case shows CheckMessageId overwrites it, with "" on an error
    // or when no id is given.
    std::string id = "stale";
    EXPECT_EQ(CheckMessageId(c.header, id), c.error) << c.header;
    EXPECT_EQ(id, c.id) << c.header;
  }
}

TEST(HasBareLineFeedTest, OnlyALineFeedWithoutCarriageReturnCounts) {
  EXPECT_FALSE(HasBareLineFeed(""));
  EXPECT_FALSE(HasBareLineFeed("From: a\r\nSubject: b"));
  // A carriage return alone, with no line feed after it, is not a bare line feed.
  EXPECT_FALSE(HasBareLineFeed("From: a\rb"));
  EXPECT_TRUE(HasBareLineFeed("\nFrom: a"));
  EXPECT_TRUE(HasBareLineFeed("From: a\nNewsgroups: b"));
  EXPECT_TRUE(HasBareLineFeed("From: a\r\nNewsgroups: b\nSubject: c"));
}

TEST(CheckRequiredHeadersTest, OrderFromNewsgroupsSubject) {
  HeaderRecord h;
  // Only the first missing field is reported, in the order From, Newsgroups, Subject; with all
  // three set the result is "".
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
