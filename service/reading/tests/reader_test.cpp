/*
 * Tests for the reading commands' pure helpers. NNTP date and time words are turned into packed
 * DOS stamps and compared, and the NEWGROUPS/NEWNEWS argument line is split into a stamp and an
 * optional pattern. Overview format text becomes a field list that OverviewLine joins with header
 * values into one tab-separated line, and active list lines are filtered by access list and
 * pattern. The DATE reply is built from a clock fixed through SetNowForTesting.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "platform/time.h"
#include "service/reading/listbuilders.h"
#include "service/reading/listcommands.h"
#include "service/reading/newsdate.h"
#include "service/store/overview.h"
#include "service/reading/sessioncommands.h"

namespace bvk {
namespace {

// Two-digit years pivot at 50, so 49 is read as 2049 and 50 as 1950, and four-digit years are
// taken as written.
TEST(NewsDate, WordsBecomeDosStamps) {
  struct Case {
    const char* date;
    const char* time;
    int year, month, day, hour, minute, second;
  } cases[] = {
      {"980910", "120000", 1998, 9, 10, 12, 0, 0},   {"490101", "000000", 2049, 1, 1, 0, 0, 0},
      {"500101", "235958", 1950, 1, 1, 23, 59, 58},  {"19980910", "080503", 1998, 9, 10, 8, 5, 2},
      {"20240229", "000001", 2024, 2, 29, 0, 0, 0},  {"000101", "000000", 2000, 1, 1, 0, 0, 0},
  };
  for (const auto& c : cases) {
    NewsDate d = ParseNewsDate(c.date, c.time, false);
    int year, month, day, hour, minute, second;
    UnpackDosDate(d.date, year, month, day);
    UnpackDosTime(d.time, hour, minute, second);
    // DOS dates begin in 1980, so an earlier year such as the 1950 case must come back as the
    // floor stamp 1980-01-01 with time zero.
    if (c.year < 1980) {
      EXPECT_EQ(d.date, PackDosDate(1980, 1, 1)) << c.date;
      EXPECT_EQ(d.time, 0) << c.date;
      continue;
    }
    // The packed time keeps seconds in two-second steps, so the seconds 03 and 01 come back as 02
    // and 00, as the table expects.
    EXPECT_EQ(std::tie(year, month, day, hour, minute, second),
              std::tie(c.year, c.month, c.day, c.hour, c.minute, c.second))
        << c.date << " " << c.time;
  }
}

TEST(NewsDate, StampComparisons) {
  NewsDate since{PackDosDate(1998, 9, 10), PackDosTime(12, 0, 0)};
  EXPECT_FALSE(DosStampAfter(since.date, since.time, since, false));  // NEWGROUPS: strictly later
  EXPECT_TRUE(DosStampAfter(since.date, since.time, since, true));    // NEWNEWS: at or after
  // Two seconds is the smallest step the packed time can hold, so this is the nearest stamp that
  // counts as strictly later.
  EXPECT_TRUE(DosStampAfter(since.date, PackDosTime(12, 0, 2), since, false));
  // A later date wins even at midnight with time zero.
  EXPECT_TRUE(DosStampAfter(PackDosDate(1998, 9, 11), 0, since, false));
  // An earlier date loses even with a later time of day, because the date is compared before the
  // time.
  EXPECT_FALSE(DosStampAfter(PackDosDate(1998, 9, 9), PackDosTime(23, 0, 0), since, true));
}

// With TZ set to two hours east of GMT, 23:00 GMT on 1998-09-10 becomes 01:00 local on the
// following day.
TEST(NewsDate, GmtIsTurnedIntoLocalTime) {
  // The old TZ is kept so that later tests in the process see the zone they started with.
  const char* old = std::getenv("TZ");
  std::string saved = old ? old : "";
  setenv("TZ", "XYZ-2", 1);  // two hours east of GMT, no daylight saving
  tzset();
  NewsDate d = ParseNewsDate("980910", "230000", true);
  // TZ is restored right after the parse so that no expectation runs under the test zone, and
  // tzset is called again so the library rereads it.
  if (old) setenv("TZ", saved.c_str(), 1); else unsetenv("TZ");
  tzset();
  EXPECT_EQ(d.date, PackDosDate(1998, 9, 11));
  EXPECT_EQ(d.time, PackDosTime(1, 0, 0));
}

// A pattern is taken only from a word in angle brackets directly after the time, and a missing
// closing bracket still ends the pattern at the next blank. A GMT word before the bracket leaves
// no pattern. A missing time word, short words, and a five-digit time all fail.
TEST(NewsSince, ArgumentsOfNewgroupsAndNewnews) {
  struct Case {
    const char* text;
    bool ok;
    const char* pattern;  // nullptr: none
  } cases[] = {
      {"980910 120000", true, nullptr},          {"980910 120000 <comp.*,alt.*>", true, "comp.*,alt.*"},
      {"980910 120000 <comp.* GMT", true, "comp.*"}, {"980910 120000 GMT <comp.*>", true, nullptr},
      {"980910", false, nullptr},                {"9809 1", false, nullptr},
      {"980910 12000", false, nullptr},
  };
  for (const auto& c : cases) {
    NewsSince since;
    EXPECT_EQ(ParseNewsSince(c.text, since), c.ok) << c.text;
    if (!c.ok) continue;
    EXPECT_EQ(since.pattern.has_value(), c.pattern != nullptr) << c.text;
    if (c.pattern) {
      EXPECT_EQ(*since.pattern, c.pattern) << c.text;
    }
  }
}

// The built-in format has eight fields; only the last, Xref, is marked full, so that its name is
// written into the value.
TEST(Overview, FormatFilesAndTheBuiltInList) {
  auto fields = ParseOverviewFormat(kBuiltInOverviewFormat);
  ASSERT_EQ(fields.size(), 8u);
  EXPECT_EQ(fields[0].name, "Subject");
  EXPECT_EQ(fields[7].name, "Xref");
  EXPECT_TRUE(fields[7].full);
  EXPECT_FALSE(fields[6].full);
  // Leading and trailing blanks are trimmed, blank and bare CR lines are skipped, a ":FULL" suffix
  // sets full, and a name without a colon is still accepted.
  fields = ParseOverviewFormat("  Subject:\n\n\r\nX-Trace:FULL  \r\nLines");
  ASSERT_EQ(fields.size(), 3u);
  EXPECT_EQ(fields[1].name, "X-Trace");
  EXPECT_TRUE(fields[1].full);
  EXPECT_EQ(fields[2].name, "Lines");
}

// Lookup ignores case and a trailing colon in the asked name. The whole name must match, so "Subj"
// finds nothing and "Date" skips "Date-Received". Folded continuation lines are joined, leading
// blanks after the colon are dropped, and a last line without CRLF is still read.
TEST(Overview, HeaderValuesAreOneLine) {
  const std::string header =
      "Subject: a\tb\r\n"
      "Date-Received: wrong\r\n"
      "Date:   Mon, 1 Jun 2020\r\n"
      "References: <a@x>\r\n\t<b@x>\r\n  <c@x>\r\n"
      "Empty:\r\n"
      "X-Last: end";
  struct Case {
    const char* name;
    const char* value;  // nullptr: absent
  } cases[] = {
      {"Subject", "a b"},          {"subject:", "a b"},       {"Date", "Mon, 1 Jun 2020"},
      {"References", "<a@x>\t<b@x>  <c@x>"}, {"Empty", ""}, {"X-Last", "end"},
      {"Newsgroups", nullptr},     {"Subj", nullptr},
  };
  for (const auto& c : cases) {
    auto v = OverviewHeaderValue(header, c.name);
    ASSERT_EQ(v.has_value(), c.value != nullptr) << c.name;
    if (!c.value) continue;
    std::string expected = c.value;
    // Overview lines use tab as their separator, so every tab in a header value is expected back
    // as a space.
    for (char& ch : expected) {
      if (ch == '\t') ch = ' ';
    }
    EXPECT_EQ(*v, expected) << c.name;
  }
}

TEST(Overview, LineOfTheFields) {
  auto fields = ParseOverviewFormat(kBuiltInOverviewFormat);
  // The four header fields absent from the text stay empty between tabs. The byte and line counts
  // 345 and 9 come from the arguments, not the header, and Xref keeps its name because it is full.
  std::string line = OverviewLine(12, fields, "Subject: s\r\nXref: h g:12\r\n", 345, 9);
  EXPECT_EQ(line, "12\ts\t\t\t\t\t345\t9\tXref: h g:12");
}

// "10-" has no upper end but excludes 9 and 0. A single number contains only itself, and "5-9"
// includes both its ends.
TEST(ArticleRanges, Forms) {
  struct Case {
    const char* text;
    long in[3];
    long out[2];
  } cases[] = {
      {"10-", {10, 11, 1000000}, {9, 0}},
      {"12", {12, 12, 12}, {11, 13}},
      {"5-9", {5, 7, 9}, {4, 10}},
  };
  for (const auto& c : cases) {
    ArticleRange r = ParseArticleRange(c.text);
    for (long n : c.in) EXPECT_TRUE(r.Contains(n)) << c.text << " " << n;
    for (long n : c.out) EXPECT_FALSE(r.Contains(n)) << c.text << " " << n;
  }
}

TEST(ActiveList, WhichRecordsAListShows) {
  auto group = [](const char* name, const char* description, int32_t low, int32_t high,
                  uint32_t flags) {
    GroupRecord r;
    r.name = name;
    r.description = description;
    r.low = low;
    r.high = high;
    r.flags = flags;
    return r;
  };
  auto query = [](std::optional<std::string> access, std::optional<std::string> pattern,
                  ActiveForm form = ActiveForm::kActive) {
    ActiveQuery q;
    q.accessList = std::move(access);
    q.pattern = std::move(pattern);
    q.form = form;
    return q;
  };
  GroupRecord plain = group("comp.lang.c", "C", 0, 7, groupflags::kNewsgroup | groupflags::kPosting);
  GroupRecord node = group("comp.lang", "", 0, 0, 0);
  GroupRecord restricted = group("alt.secret", "", 3, 4, groupflags::kNewsgroup | groupflags::kRestricted);
  ActiveQuery none = query(std::nullopt, std::nullopt);
  ActiveQuery listed = query("alt.secret", std::nullopt);
  ActiveQuery wildcard = query(std::nullopt, "alt.*");
  ActiveQuery both = query("comp", "alt.*");
  ActiveQuery titles = query(std::nullopt, std::nullopt, ActiveForm::kNewsgroups);
  // A zero low mark is shown as 1, while restricted's low of 3 is shown as is. The last word is y
  // only when kPosting is set.
  EXPECT_EQ(ActiveLine(plain, none), "comp.lang.c 7 1 y");
  // A record without kNewsgroup, such as a hierarchy node, is never listed, in any form.
  EXPECT_EQ(ActiveLine(node, none), std::nullopt);
  EXPECT_EQ(ActiveLine(restricted, none), std::nullopt);
  // A restricted group shows when the access list names it or the pattern matches it. The access
  // list also limits the plain group, and a pattern never adds what the list leaves out.
  EXPECT_EQ(ActiveLine(restricted, listed), "alt.secret 4 3 n");
  EXPECT_EQ(ActiveLine(restricted, wildcard), "alt.secret 4 3 n");
  EXPECT_EQ(ActiveLine(restricted, both), std::nullopt);  // a pattern never widens the list
  EXPECT_EQ(ActiveLine(plain, listed), std::nullopt);
  // The newsgroups form gives the name and description separated by a tab.
  EXPECT_EQ(ActiveLine(plain, titles), "comp.lang.c\tC");
  EXPECT_EQ(ActiveLine(node, titles), std::nullopt);
}

TEST(SessionCommands, DateIsUtcAndZeroPadded) {
  std::tm t{};
  // std::tm counts years from 1900 and months from zero, so these fields are 1998-09-10 08:05:03,
  // and timegm reads them as UTC.
  t.tm_year = 98;
  t.tm_mon = 8;
  t.tm_mday = 10;
  t.tm_hour = 8;
  t.tm_min = 5;
  t.tm_sec = 3;
  SetNowForTesting(timegm(&t));
  Session session;
  Answer a = DateCommand(session, "DATE");
  // The clock override is cleared before the expectations so that later tests get the real time.
  SetNowForTesting(0);
  EXPECT_EQ(a.kind(), AnswerKind::kReplyOk);
  EXPECT_EQ(a.reply(), "111 19980910080503\r\n");
}

}  // namespace
}  // namespace bvk
