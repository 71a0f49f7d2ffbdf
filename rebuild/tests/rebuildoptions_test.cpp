// The command line of brebuild and the texts of its reports.
#include <gtest/gtest.h>

#include "rebuild/rebuildoptions.h"
#include "rebuild/rebuildreport.h"

namespace bvk {
namespace {

// Each case lists the arguments, whether ParseRebuildOptions accepts them and, for accepted ones,
// the expected value of every flag and of the list file.
TEST(RebuildOptions, CommandLines) {
  struct Case {
    std::vector<std::string> args;
    bool parsed;
    bool index, catalogs, expire, statistics, verbose, conditional, dump, list;
    std::string listFile;
  };
  // Flags are accepted in either case ("-I" sets index). The list file is taken from the same
  // argument ("-llist.txt") or from the next one. A following option is not taken as the file ("-l
  // -i"). With "-L a b" the last name wins. "-ix" parses but sets nothing, while "-?x" and an
  // empty line are refused.
  const Case cases[] = {
      {{}, false, 0, 0, 0, 0, 0, 0, 0, 0, ""},
      {{"-?x"}, false, 0, 0, 0, 0, 0, 0, 0, 0, ""},
      {{"-I"}, true, 1, 0, 0, 0, 0, 0, 0, 0, ""},
      {{"-i", "-C", "-e", "-S", "-d", "-X", "-y"}, true, 1, 1, 1, 1, 1, 1, 1, 0, ""},
      {{"-l", "list.txt"}, true, 0, 0, 0, 0, 0, 0, 0, 1, "list.txt"},
      {{"-llist.txt"}, true, 0, 0, 0, 0, 0, 0, 0, 1, "list.txt"},
      {{"list.txt", "-l"}, true, 0, 0, 0, 0, 0, 0, 0, 1, ""},
      {{"-L", "a", "b"}, true, 0, 0, 0, 0, 0, 0, 0, 1, "b"},
      {{"-l", "-i"}, true, 1, 0, 0, 0, 0, 0, 0, 1, ""},
      {{"-s", "-?"}, true, 0, 0, 0, 1, 0, 0, 0, 0, ""},
      {{"-ix"}, true, 0, 0, 0, 0, 0, 0, 0, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    RebuildOptions o;
    ASSERT_EQ(ParseRebuildOptions(c.args, o), c.parsed);
    // A refused command line is checked only for its result; its flag values are not compared.
    if (!c.parsed) continue;
    EXPECT_EQ(o.index, c.index);
    EXPECT_EQ(o.catalogs, c.catalogs);
    EXPECT_EQ(o.expire, c.expire);
    EXPECT_EQ(o.statistics, c.statistics);
    EXPECT_EQ(o.verbose, c.verbose);
    EXPECT_EQ(o.conditional, c.conditional);
    EXPECT_EQ(o.dump, c.dump);
    EXPECT_EQ(o.groupList, c.list);
    EXPECT_EQ(o.listFile, c.listFile);
  }
}

// The expected texts group digits by three with dots and round to the nearest whole number:
// 12345.6 becomes 12.346, and 1000000.4 becomes 1.000.000.
TEST(RebuildReport, ThousandsForm) {
  const std::pair<double, const char*> cases[] = {
      {0, "0"},         {7, "7"},          {999, "999"},          {1024, "1.024"},
      {123456, "123.456"}, {1234567, "1.234.567"}, {1000000.4, "1.000.000"}, {12345.6, "12.346"},
  };
  for (const auto& [number, text] : cases) EXPECT_EQ(FormatThousands(number), text) << number;
}

// The KBytes are the three byte totals summed and divided by 1024: 2048000 + 172000 + 434000 =
// 2654000, and 2654000 / 1024 is about 2591.8, shown as 2592. The elapsed milliseconds are shown
// as m:ss minutes below an hour (65000 gives 1:05) and as h:mm:ss hours above it (3661000 gives
// 1:01:01).
TEST(RebuildReport, SummaryKBytesAndTimes) {
  RebuildTotals t;
  t.filesSeen = 1000;
  t.groups = 3;
  t.filesDeleted = 4;
  t.articleBytes = 1000 * 2048;
  t.groupIndexBytes = 1000 * 172;
  t.indexBytes = 1000 * 434;
  // With false the deleted count is left out even though filesDeleted is 4.
  EXPECT_EQ(SummaryText(t, false, 65000),
            "\n1000 articles found in 3 groups\n2592 KBytes processed in 1:05 minutes");
  EXPECT_EQ(SummaryText(t, true, 3600000 + 61000),
            "\n1000 articles found in 3 groups\n4 articles deleted."
            "\n2592 KBytes processed in 1:01:01 hours");
}

// The maximum size is the sum of article, group index and article index bytes: 1024 + 344 + 868 =
// 2236, written as 2.236.
TEST(RebuildReport, Statistics) {
  RebuildTotals t;
  t.filesSeen = 2;
  t.groups = 3;
  t.directories = 3;
  t.articleBytes = 1024;
  t.groupIndexBytes = 344;
  t.indexBytes = 868;
  EXPECT_EQ(StatisticsText(t),
            "\n\nDatabase statistics\n-------------------"
            "\nNumber of articles:     2 (1.024 bytes)"
            "\nNumber of newsgroups:   3"
            "\nNumber of directories:  3"
            "\nSize of group index:    344 bytes"
            "\nSize of article index:  868 bytes"
            "\nMaximum database size:  2.236 bytes");
}

TEST(RebuildProgress, DotsAndOverwrittenLines) {
  std::string out;
  RebuildProgress dots([&](std::string_view t) { out += t; }, false);
  for (int i = 0; i < 502; ++i) dots.Item("");
  // A dot before items 0, 10, ..., 500; a line end once the counter passes 500.
  EXPECT_EQ(out, std::string(51, '.') + "\n.");
  out.clear();
  // In line mode each item starts with a carriage return and is padded with blanks or cut to 79
  // characters. "short" gets 74 blanks, and the 100 x's are cut to 79, so every line fully covers
  // the one before.
  RebuildProgress lines([&](std::string_view t) { out += t; }, true);
  lines.Item("short");
  lines.Item(std::string(100, 'x'));
  EXPECT_EQ(out, "\rshort" + std::string(74, ' ') + "\r" + std::string(79, 'x'));
}

}  // namespace
}  // namespace bvk
