#include "platform/linesplitter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace bvk {
namespace {

// Feeds the pieces and collects what comes out; "!" stands for a refused over-long line.
std::vector<std::string> Split(const std::vector<std::string>& pieces) {
  LineSplitter s;
  std::vector<std::string> out;
  std::string line;
  for (const auto& p : pieces) {
    s.Append(p);
    for (;;) {
      auto r = s.Next(line);
      if (r == LineSplitter::Result::kNone) break;
      out.push_back(r == LineSplitter::Result::kLine ? line : "!");
    }
  }
  return out;
}

TEST(LineSplitter, SplitsAtEveryLineEnd) {
  struct Case {
    std::vector<std::string> pieces;
    std::vector<std::string> lines;
  } cases[] = {
      {{"HE", "LP", "\r\n"}, {"HELP"}},
      {{"GROUP a\r\nARTICLE 1\r\n"}, {"GROUP a", "ARTICLE 1"}},
      {{"DATE\nHELP\r\nQUIT"}, {"DATE", "HELP"}},
      {{"DATE\r", "\nX"}, {"DATE"}},
      {{"\r\n\n"}, {"", ""}},
      {{"A\rB\r\n"}, {"A\rB"}},
      {{std::string("X\0Y\n", 4)}, {std::string("X\0Y", 3)}},
  };
  for (const auto& c : cases) EXPECT_EQ(Split(c.pieces), c.lines);
}

TEST(LineSplitter, RefusesOverLongLinesOnceAndGoesOn) {
  std::string big(LineSplitter::kMaxLine + 1, 'x');
  // Complete in one piece, and arriving in pieces without an end for a while.
  EXPECT_EQ(Split({big + "\r\nHELP\r\n"}), (std::vector<std::string>{"!", "HELP"}));
  EXPECT_EQ(Split({big, big, "tail\r\nHELP\r\n"}), (std::vector<std::string>{"!", "HELP"}));
  // A line at the limit is still a line (administration lines run long).
  std::string limit(LineSplitter::kMaxLine, 'y');
  EXPECT_EQ(Split({limit + "\r\n"}), (std::vector<std::string>{limit}));
}

// A peer's endless line (100 MB in pieces of 4 KiB): reported once, at the limit, and never more
// than the limit and one piece held; the line after it comes through.
TEST(LineSplitter, AnEndlessLineHoldsNoMoreThanTheLimit) {
  LineSplitter s;
  const std::string piece(4096, 'x');
  std::string line;
  int reports = 0;
  size_t most = 0;
  size_t fedWhenReported = 0;
  for (size_t fed = 0; fed < 100u * 1024 * 1024; fed += piece.size()) {
    s.Append(piece);
    most = std::max(most, s.Buffered());
    for (LineSplitter::Result r; (r = s.Next(line)) != LineSplitter::Result::kNone;) {
      ASSERT_EQ(r, LineSplitter::Result::kTooLong);
      if (reports++ == 0) fedWhenReported = fed + piece.size();
    }
  }
  EXPECT_EQ(reports, 1);
  EXPECT_LE(fedWhenReported, LineSplitter::kMaxLine + 2 * piece.size());
  EXPECT_LE(most, LineSplitter::kMaxLine + piece.size());
  s.Append("tail\r\n200 ok\r\n");
  ASSERT_EQ(s.Next(line), LineSplitter::Result::kLine);
  EXPECT_EQ(line, "200 ok");
}

TEST(LineSplitter, UnreadBytesComeFirst) {
  LineSplitter s;
  s.Append("B\r\n");
  s.Unread("A\r\n");
  std::string line;
  ASSERT_EQ(s.Next(line), LineSplitter::Result::kLine);
  EXPECT_EQ(line, "A");
  ASSERT_EQ(s.Next(line), LineSplitter::Result::kLine);
  EXPECT_EQ(line, "B");
}

TEST(LineSplitter, RestGoesToTheUploadAndLeavesNothing) {
  LineSplitter s;
  s.Append("POST\r\nSubject: x\r\n");
  std::string line;
  ASSERT_EQ(s.Next(line), LineSplitter::Result::kLine);
  EXPECT_EQ(s.TakeRest(), "Subject: x\r\n");
  EXPECT_TRUE(s.Empty());
  EXPECT_EQ(s.Next(line), LineSplitter::Result::kNone);
}

}  // namespace
}  // namespace bvk
