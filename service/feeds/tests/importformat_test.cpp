/*
 * Tests the two incremental converters of the import path. StoredFormWriter turns article text
 * into the stored form. RnewsBatchReader splits an rnews batch into articles and passes each one,
 * already in stored form, to a BatchSink as Begin, then Data pieces, then End. Every input is fed
 * in pieces of several sizes, down to one byte, so the results must not depend on where a line or
 * a size line is split.
 */
#include "service/feeds/importformat.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace bvk {
namespace {

// Feed may be called any number of times; Finish is called once after the last piece so that its
// output completes the text.
std::string Stored(std::string_view text, size_t piece) {
  StoredFormWriter w;
  std::string out;
  for (size_t i = 0; i < text.size(); i += piece) w.Feed(text.substr(i, piece), out);
  w.Finish(out);
  return out;
}

TEST(StoredForm, LineEndsDotsAndTheLastLine) {
  using namespace std::string_literals;
  const struct {
    std::string in, out;
  } cases[] = {
      {"A: 1\n\nbody\n", "A: 1\r\n\r\nbody"},
      {"A: 1\r\n\r\nbody\r\n", "A: 1\r\n\r\nbody"},
      {"A: 1\r\rbody\r", "A: 1\r\n\r\nbody"},
      {"a\n\n\nb\n\n", "a\r\n\r\n\r\nb\r\n"},  // empty lines stay, the last one too
      {".x\n..y\n.\nRegards.\n", "..x\r\n...y\r\n..\r\nRegards."},
      {"a\0b\n\0.\n"s, "a\0b\r\n\0.\r\n"s.substr(0, 7)},  // NUL is data; "." after NUL is not at the start
      {"\xff\xfe\n\x01", "\xff\xfe\r\n\x01"},
      {"", ""},
  };
  // Piece sizes run from 1 to 4096, so a CR at the end of one piece and the LF at the start of the
  // next must still count as one line end; the third case shows a bare CR is also a line end.
  for (const auto& c : cases) {
    for (size_t piece : {1, 2, 3, 7, 4096}) EXPECT_EQ(Stored(c.in, piece), c.out) << c.in << " / " << piece;
  }
}

// Collects the articles a batch reader hands on.
struct Collect : BatchSink {
  // Begin receives the size from the article's rnews line and opens a new article; Data appends
  // stored text to the newest one.
  void Begin(int64_t size) override {
    sizes.push_back(size);
    articles.emplace_back();
  }
  void Data(std::string_view stored) override { articles.back() += stored; }
  void End() override { ++ended; }
  std::vector<int64_t> sizes;
  std::vector<std::string> articles;
  int ended = 0;
};

std::string Rnews(const std::string& article) { return "#! rnews " + std::to_string(article.size()) + "\n" + article; }

// Feeding stops at the first kUnsupported status, and the result is what Finish reports for the
// whole batch.
RnewsBatchReader::End Read(const std::string& batch, size_t piece, Collect& c) {
  RnewsBatchReader r;
  for (size_t i = 0; i < batch.size(); i += piece) {
    if (r.Feed(std::string_view(batch).substr(i, piece), c) == RnewsBatchReader::Status::kUnsupported) break;
  }
  return r.Finish(c);
}

// The size on the rnews line decides where an article ends, so an rnews line inside an article is
// kept as text, and junk between articles is skipped.
TEST(RnewsBatch, ArticlesBySize) {
  using namespace std::string_literals;
  const std::string one = "Subject: one\n\n.dot\nline #! rnews 3\n";
  const std::string two = "Subject: two\n\nbin\0ary\r\n#! rnews 99\n\n"s;  // a size line inside an article
  const std::string batch = Rnews(one) + "junk between\n" + Rnews(two);
  for (size_t piece : {1, 5, 64, 65536}) {
    Collect c;
    EXPECT_EQ(Read(batch, piece, c), RnewsBatchReader::End::kComplete);
    ASSERT_EQ(c.articles.size(), 2u) << piece;
    EXPECT_EQ(c.ended, 2);
    EXPECT_EQ(c.sizes, (std::vector<int64_t>{int64_t(one.size()), int64_t(two.size())}));
    EXPECT_EQ(c.articles[0], "Subject: one\r\n\r\n..dot\r\nline #! rnews 3");
    EXPECT_EQ(c.articles[1], "Subject: two\r\n\r\nbin\0ary\r\n#! rnews 99\r\n"s);
  }
  Collect crlf;  // size lines with CR LF, the word in capitals
  EXPECT_EQ(Read("#! RNEWS 5\r\nA: 1\n#! rnews 4\r\nB: 2", 1, crlf), RnewsBatchReader::End::kComplete);
  EXPECT_EQ(crlf.articles, (std::vector<std::string>{"A: 1", "B: 2"}));
}

// ended counts the articles finished before the batch stopped. A truncated second article finishes
// none, a batch that starts with an unsupported header finishes none, and text that never begins
// with a valid size line counts as complete with no articles.
TEST(RnewsBatch, TruncatedAndUnsupported) {
  const std::string whole = Rnews("A: 1\n\nbody\n");
  const struct {
    std::string batch;
    RnewsBatchReader::End end;
    int ended;
  } cases[] = {
      {whole + Rnews("B: 2\n\nlong body\n").substr(0, 25), RnewsBatchReader::End::kTruncated, 1},
      {whole + "#! rnews 10", RnewsBatchReader::End::kTruncated, 1},
      {"#! cunbatch\n\x1f\x9d\x90...", RnewsBatchReader::End::kUnsupported, 0},
      {whole + "#! gunbatch\n", RnewsBatchReader::End::kUnsupported, 1},
      {"#! rnews\nA: 1\n", RnewsBatchReader::End::kUnsupported, 0},
      {"#! rnews 0\n", RnewsBatchReader::End::kUnsupported, 0},
      {"#! rnews 12x\n", RnewsBatchReader::End::kUnsupported, 0},
      {"\x1f\x8b\x08\x00 gzip data", RnewsBatchReader::End::kUnsupported, 0},
      {"BZh91AY&SY", RnewsBatchReader::End::kUnsupported, 0},
      {"no batch here\n#!rnews 4\n", RnewsBatchReader::End::kComplete, 0},
  };
  for (const auto& c : cases) {
    for (size_t piece : {1, 4096}) {
      Collect got;
      EXPECT_EQ(Read(c.batch, piece, got), c.end) << c.batch;
      EXPECT_EQ(got.ended, c.ended) << c.batch;
    }
  }
}

}  // namespace
}  // namespace bvk
