/*
 * Tests the service's event log in three layers. The first is pure formatting: file names, the
 * fixed-column line, splitting text into lines, escaping control bytes, masking passwords, date
 * text and ODBC row kinds. The second is the daily text files written through WriteLog, HoldLog
 * and FlushLog. The third is the rows inserted into an ODBC table when flags::kOdbcLog is set. The
 * clock is pinned with SetNowForTesting and the zone with ScopedTz, so every line has a known
 * date. File tests flush before they read, because entries are handed to a writer first, and the
 * ODBC tests are skipped without a SQLite ODBC driver.
 */
#include "common/eventlog.h"

#include <gtest/gtest.h>

#include "testing/scoped_tz.h"

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include "common/flushatexit.h"
#include "common/logline.h"
#include "common/settings.h"
#include "platform/fs.h"
#include "platform/odbc.h"
#include "platform/time.h"
#include "testing/child_process.h"
#include "testing/odbc_fixture.h"
#include "testing/test_root.h"

namespace bvk {
namespace {

// 1998-09-10 12:03:22 GMT, a Thursday.
std::time_t SampleTime() {
  // tm_year counts from 1900 and tm_mon from 0, so 98 and 8 give 10 September 1998. timegm reads
  // the fields as UTC, so the TZ that the tests set has no effect here.
  std::tm t{};
  t.tm_year = 98;
  t.tm_mon = 8;
  t.tm_mday = 10;
  t.tm_hour = 12;
  t.tm_min = 3;
  t.tm_sec = 22;
  return timegm(&t);
}

using ZoneScope = testing::ScopedTz;

// ---- the pure pieces ----

TEST(LogLine, FileNameAndLineForm) {
  // The name is the prefix, then the two-digit year, month and day, then ".txt". So 2005-01-02
  // gives n050102.txt.
  EXPECT_EQ(LogFileName("n", 1998, 9, 10), "n980910.txt");
  EXPECT_EQ(LogFileName("n", 2005, 1, 2), "n050102.txt");
  EXPECT_EQ(FormatLogLine(7, "10.0.0.1", "Thu, 10 Sep 98  14:03:22 +0200", "-->", "GROUP x"),
            "00007  10.0.0.1         Thu, 10 Sep 98  14:03:22 +0200   --> GROUP x\r\n");
  // The number column at and past its five digits; the appended form, masked, behind what is there.
  struct Case { int connection; const char* number; } cases[] = {
      {0, "00000"}, {99999, "99999"}, {100000, "100000"}, {-3, "-0003"}};
  // A number wider than five digits is printed whole. A negative one keeps the width, with the
  // sign in front of the zeros, so -3 becomes -0003.
  for (const auto& c : cases) {
    const std::string tail = "  h                d   --> ";
    EXPECT_EQ(FormatLogLine(c.connection, "h", "d", "-->", "QUIT"), c.number + tail + "QUIT\r\n");
    std::string out = "x";
    AppendLogLine(out, c.connection, "h", "d", "-->", "PASS secret");
    // AppendLogLine writes after what the string already holds. It replaces everything after PASS
    // with ten asterisks, whatever the password's length.
    EXPECT_EQ(out, "x" + (c.number + tail) + "PASS **********\r\n");
  }
}

TEST(LogLine, HostColumn) {
  // Shorter hosts are padded with spaces to 15 and longer names are cut to 15. The long IPv6
  // address is kept whole, which pushes the later columns to the right.
  struct Case { const char* host; const char* column; } cases[] = {
      {"abc", "abc            "},
      {"12345678901234567890", "123456789012345"},
      {"123456789012345", "123456789012345"},
      {"", "               "},
      {"::1", "::1            "},
      {"2001:db8:1234:5678::abcd", "2001:db8:1234:5678::abcd"},  // an IPv6 address whole
  };
  for (const auto& c : cases) {
    EXPECT_EQ(LogHostColumn(c.host), c.column) << c.host;
    // The appended line lays out its own column: the same one.
    std::string out = "x";
    AppendLogLine(out, 42, c.host, "Thu, 10 Sep 98  14:03:22 +0200", "<--", "211 3 1 3 g");
    EXPECT_EQ(out, "x00042  " + std::string(c.column) + "  Thu, 10 Sep 98  14:03:22 +0200   <-- 211 3 1 3 g\r\n")
        << c.host;
  }
}

TEST(LogLine, SplitSkipsEmptyLinesEndsAtNulAndCutsLongLines) {
  using Lines = std::vector<std::string>;
  // The empty lines between CR LF pairs produce no entries.
  EXPECT_EQ(SplitLogText("\r\nQUIT\r\n\r\nPASS x\r\n"), (Lines{"QUIT", "PASS x"}));
  // The explicit length of 9 keeps the NUL inside the view. Everything from the NUL on is ignored,
  // so neither "c" nor "d" shows up.
  EXPECT_EQ(SplitLogText(std::string_view("a\r\nb\0c\r\nd", 9)), (Lines{"a", "b"}));
  std::string longLine(300, 'x');
  ASSERT_EQ(SplitLogText(longLine).size(), 1u);
  // A 300-byte line is cut to 255 bytes; the rest is dropped, not turned into a second line.
  EXPECT_EQ(SplitLogText(longLine)[0].size(), 255u);
}

// The log's own lines end in CR LF; every other control byte came from outside and is shown
// escaped in its line, so that nobody outside makes a line or moves a terminal's cursor.
TEST(LogLine, ControlBytesFromOutsideStayInTheirLineEscaped) {
  using Lines = std::vector<std::string>;
  const struct {
    const char* what;
    std::string text;
    Lines lines;
  } kCases[] = {
      {"a bare CR", "AUTHINFO USER x\r00001  forged\r\n", {"AUTHINFO USER x\\x0D00001  forged"}},
      {"a bare LF inside", "a\nb\r\n", {"a\\x0Ab"}},
      {"a screen-clearing ESC sequence", "AUTHINFO USER \x1b[2J\x1b[H\r\n", {"AUTHINFO USER \\x1B[2J\\x1B[H"}},
      {"DEL and other controls", std::string("a\x7f\x01\x1f\tb"), {"a\\x7F\\x01\\x1F\tb"}},
      {"a command ended by LF alone", "GROUP x\n", {"GROUP x"}},
      {"a piece ended by a CR, or begun by the LF after it", "\nline\r", {"line"}},
      {"end runs of CR and LF are the text's end", "x\r\r\n\n", {"x"}},
      {"bytes of 0x80 and above are no controls", "caf\xc3\xa9", {"caf\xc3\xa9"}},
      {"controls in every place of a word", std::string("12345678\x1b" "2345678\x1b"), {"12345678\\x1B2345678\\x1B"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    // A CR or LF inside a line is shown as \x0D or \x0A, so the forged "00001" stays inside the
    // first line. Runs of CR and LF at a piece's start or end only end lines and are dropped. A
    // tab and bytes from 0x80 up pass unchanged.
    EXPECT_EQ(SplitLogText(c.text), c.lines);
  }
  // Escaped lines keep the bound of a line, cut between escapes and whole characters.
  const std::string escapes(100, '\x1b');
  EXPECT_EQ(SplitLogText(escapes), Lines{EscapeLogControls(escapes)});
  // 100 ESC bytes would escape to 400 bytes. The cut keeps only whole 4-byte escapes, so 63 of
  // them fill 252 bytes, and a 64th would make 256.
  EXPECT_EQ(EscapeLogControls(escapes).size(), 252u);  // 63 escapes; a 64th would pass 255
  // With a limit of 55, the escape and 50 x's use 54 bytes. The two-byte UTF-8 é would end at 56,
  // so it is dropped whole rather than split.
  EXPECT_EQ(EscapeLogControls("\x1b" + std::string(50, 'x') + "\xc3\xa9", 55), "\\x1B" + std::string(50, 'x'));
  // A password behind a bare CR is still masked, and the masked line still escaped.
  std::string out;
  AppendLogLine(out, 1, "h", "d", "-->", "AUTHINFO USER x\rAUTHINFO PASS secret");
  // "h" padded to 15 plus the two separating spaces gives the 16 spaces before the date.
  EXPECT_EQ(out, "00001  h" + std::string(16, ' ') + "d   --> AUTHINFO USER x\\x0DAUTHINFO PASS **********\r\n");
  // The password the service reads runs to the line's end, CR and all.
  out.clear();
  AppendLogLine(out, 1, "h", "d", "-->", "AUTHINFO PASS sec\rret\x1b");
  EXPECT_EQ(out, "00001  h" + std::string(16, ' ') + "d   --> AUTHINFO PASS **********\r\n");
}

TEST(LogLine, OdbcRowKinds) {
  struct Case { const char* direction; bool sent; const char* operation; long received, bytesSent; } cases[] = {
      {"-->", false, "RECEIVE", 10, 0},
      {"<--", false, "SEND", 0, 10},
      {"<DATA>", false, "DATA", 0, 0},
      {"<BYTES>1234", true, "TRANSFER", 0, 1234},
      {"<bytes>1234", false, "TRANSFER", 1234, 0},
      {"***", false, "***", 0, 0},
      {"<INFO>>", false, "INFO", 0, 0},
  };
  for (const auto& c : cases) {
    // For --> and <--, the length passed (10) becomes bytes received or sent. A transfer takes its
    // count from the digits after the tag instead, 1234 here. The other kinds count no bytes, and
    // "<INFO>>" is reported as INFO.
    OdbcRowKind kind = ClassifyOdbcEntry(c.direction, 10, c.sent);
    EXPECT_EQ(kind.operation, c.operation) << c.direction;
    EXPECT_EQ(kind.bytesReceived, c.received) << c.direction;
    EXPECT_EQ(kind.bytesSent, c.bytesSent) << c.direction;
  }
}

TEST(LogLine, OdbcCommands) {
  using Rows = std::vector<std::string>;
  // For <DATA>, each header line becomes its own row, up to the blank line that ends the headers;
  // the body never does. Double quotes become spaces.
  EXPECT_EQ(OdbcCommands("<DATA>", "From: a\r\nSubject: \"b\"\r\n\r\nbody\r\n"), (Rows{"From: a", "Subject:  b "}));
  EXPECT_EQ(OdbcCommands("<DATA>", "\r\nbody"), Rows{});
  // A single quote becomes a space too, in command rows as well as data rows.
  EXPECT_EQ(OdbcCommands("-->", "GROUP it's\r\n"), Rows{"GROUP it s"});
  // The whole text is one row, and a password in any of its lines stays masked.
  EXPECT_EQ(OdbcCommands("-->", "QUIT\r\n\r\nPASS secret\r\n"), Rows{"QUIT\r\n\r\nPASS **********"});
  // "AUTHINFOPASS" run together is still recognised: the row gets the space back and the mask.
  EXPECT_EQ(OdbcCommands("-->", "AUTHINFOPASS secret\r\n"), Rows{"AUTHINFO PASS **********"});
  EXPECT_EQ(OdbcCommands("-->", "\r\n"), Rows{});
}

// ---- dates ----

TEST(DateText, LocalZoneUnderSeveralZones) {
  // In a POSIX TZ string, the sign is the reverse of the offset printed: "<+02>-2" is two hours
  // east of GMT and shows as +0200. The day has no leading zero, and two spaces stand before the
  // time.
  struct Case { const char* tz; std::time_t shift; const char* expected; } cases[] = {
      {"UTC0", 0, "Thu, 10 Sep 98  12:03:22 +0000"},
      {"<-01>1", 0, "Thu, 10 Sep 98  11:03:22 -0100"},
      {"<+02>-2", 0, "Thu, 10 Sep 98  14:03:22 +0200"},
      {"<+0530>-5:30", 0, "Thu, 10 Sep 98  17:33:22 +0530"},
      {"<-0330>3:30", 0, "Thu, 10 Sep 98  08:33:22 -0330"},
      // The local date is a day later or earlier than the GMT date.
      {"<+02>-2", 11 * 3600, "Fri, 11 Sep 98  01:03:22 +0200"},
      {"<-01>1", -12 * 3600 - 30 * 60, "Wed, 9 Sep 98  22:33:22 -0100"},
      {"<+0530>-5:30", 11 * 3600 + 1800, "Fri, 11 Sep 98  05:03:22 +0530"},
  };
  for (const auto& c : cases) {
    ZoneScope zone(c.tz);
    SetNowForTesting(SampleTime() + c.shift);
    EXPECT_EQ(FormatLocalDate(), c.expected) << c.tz;
  }
  SetNowForTesting(0);
}

TEST(DateText, GmtForm) {
  std::tm t = GmtTime(SampleTime());
  EXPECT_EQ(FormatGmtDate(t), "Thu, 10 Sep 1998  12:03:22 GMT");
  // 120 days after 10 September 1998 is 20 days to the end of September, then 31, 30 and 31 for
  // the next three months (112 days), plus 8, which gives 8 January 1999. The GMT form has a
  // four-digit year.
  t = GmtTime(SampleTime() + 120L * 86400);
  EXPECT_EQ(FormatGmtDate(t), "Fri, 8 Jan 1999  12:03:22 GMT");
}

TEST(ReplyBlocks, DupAndAppend) {
  size_t length = 99;
  EXPECT_EQ(DupReplyString("211 1 1 1 a\r\n", length), "211 1 1 1 a\r\n");
  // The length is set to the copy's size: 13 for "211 1 1 1 a\r\n", and 0 for an empty string,
  // overwriting the 99 the caller passed in.
  EXPECT_EQ(length, 13u);
  EXPECT_EQ(DupReplyString("", length), "");
  EXPECT_EQ(length, 0u);
  EXPECT_EQ(AppendWord({}, "word"), "word");
  // AppendWord puts a single space between existing text and the word, and no space when the text
  // is empty.
  EXPECT_EQ(AppendWord("text", "word"), "text word");
}

// ---- daily files ----

class EventLogFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ServiceSettings s;
    // Only /var/log is made. The brantovik directory below it stays missing, so a test can check
    // that the first entry creates it.
    MakeDirectories(root_.Under("/var/log"));
    s.LogPath = root_.Under("/var/log/brantovik");
    s.LogLevel = 5;
    ReplaceSettings(s);
    // With zone_ at "<+02>-2", the pinned sample time prints as Thu, 10 Sep 98 14:03:22 +0200, and
    // the day's file is n980910.txt.
    SetNowForTesting(SampleTime());
  }
  void TearDown() override {
    FlushLog();  // nothing of this test goes to the next one's files
    SetNowForTesting(0);
    ReplaceSettings(ServiceSettings{});
  }
  void SetLevel(uint32_t level) {
    ServiceSettings s = *Settings();
    s.LogLevel = level;
    ReplaceSettings(s);
  }
  std::string LogFile(const char* name = "n980910.txt") const {
    return JoinPath(Settings()->LogPath, name);
  }
  std::vector<std::string> Lines(const char* name = "n980910.txt") const {
    std::vector<std::string> lines;
    // getline splits only on LF, so every line read back keeps its trailing CR. That is why the
    // searches below end in "\r".
    FlushLog();
    auto text = ReadWholeFile(LogFile(name));
    if (!text) return lines;
    std::istringstream in(*text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  ZoneScope zone_{"<+02>-2"};
  testing::TestRoot root_;
};

TEST_F(EventLogFileTest, ReceivedLinesWithPasswordAreMaskedAndWholeLinesWritten) {
  // The multi-line text gives one log line per non-empty line, and the PASS in the third line is
  // masked on its own line.
  WriteLog(kLogDebug, 3, "127.0.0.1", "-->", "QUIT\r\n\r\nPASS secret\r\n");
  WriteLog(kLogDebug, 3, "127.0.0.1", "-->", "AUTHINFO PASS hunter2");
  FlushLog();
  auto text = ReadWholeFile(LogFile());
  ASSERT_TRUE(text);
  EXPECT_EQ(*text,
            "00003  127.0.0.1        Thu, 10 Sep 98  14:03:22 +0200   --> QUIT\r\n"
            "00003  127.0.0.1        Thu, 10 Sep 98  14:03:22 +0200   --> PASS **********\r\n"
            "00003  127.0.0.1        Thu, 10 Sep 98  14:03:22 +0200   --> AUTHINFO PASS **********\r\n");
}

TEST_F(EventLogFileTest, LevelFilter) {
  // LogLevel n lets in entries of levels 0 through n. So LogLevel 0 writes one line and LogLevel 4
  // writes five, and the last line is always the highest level let in.
  struct Case { uint32_t logLevel; size_t lines; } cases[] = {{0, 1}, {1, 2}, {4, 5}, {5, 6}};
  for (const auto& c : cases) {
    std::remove(LogFile().c_str());
    // NoteLogFileRemoved makes the next entry open a fresh file at once, instead of waiting for
    // the once-a-second check.
    NoteLogFileRemoved();
    SetLevel(c.logLevel);
    for (int level = 0; level <= 5; ++level) WriteLog(level, 0, "SYSTEM", "***", "level " + std::to_string(level));
    auto lines = Lines();
    ASSERT_EQ(lines.size(), c.lines) << "LogLevel " << c.logLevel;
    EXPECT_NE(lines.back().find("*** level " + std::to_string(c.lines - 1)), std::string::npos);
  }
}

// A command held back goes out in the one write of the next entry of its thread, before it;
// what the thread logs meanwhile comes between them in that write.
TEST_F(EventLogFileTest, HeldLinesGoOutWithTheNextEntryOrAtAFlush) {
  HoldLog(kLogDebug, 4, "127.0.0.1", "-->", "GROUP misc.test");
  // FlushLog hands over only the entries that were written. A held line stays with its thread, so
  // no file exists yet.
  FlushLog();  // held lines are not handed over
  EXPECT_FALSE(PathExists(LogFile()));
  WriteLog(kLogInfo, 4, "127.0.0.1", "***", "made by the command");
  WriteLog(kLogDebug, 4, "127.0.0.1", "<--", "211 3 1 3 misc.test\r\n");
  auto lines = Lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_NE(lines[0].find("--> GROUP misc.test\r"), std::string::npos);
  EXPECT_NE(lines[1].find("*** made by the command\r"), std::string::npos);
  EXPECT_NE(lines[2].find("<-- 211 3 1 3 misc.test\r"), std::string::npos);

  HoldLog(kLogDebug, 4, "127.0.0.1", "-->", "AUTHINFO PASS hunter2");
  HoldLog(kLogExtended + 1, 4, "127.0.0.1", "-->", "above the level");
  WriteLog(kLogExtended + 1, 4, "127.0.0.1", "<--", "above the level");
  // Both the held line and the written entry above the log level are dropped, so the file still
  // has three lines.
  EXPECT_EQ(Lines().size(), 3u);
  // FlushHeldLog writes the thread's held line by itself, masked. The second call finds nothing
  // held and adds nothing.
  FlushHeldLog();
  lines = Lines();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_NE(lines[3].find("--> AUTHINFO PASS **********\r"), std::string::npos);
  FlushHeldLog();
  EXPECT_EQ(Lines().size(), 4u);

  // A held line of one day is not moved into the next day's file.
  HoldLog(kLogDebug, 4, "127.0.0.1", "-->", "QUIT");
  SetNowForTesting(SampleTime() + 86400);
  WriteLog(kLogDebug, 4, "127.0.0.1", "<--", "205 bye");
  EXPECT_EQ(Lines().size(), 5u);
  // The held QUIT goes to the 10 September file with its own day. The reply written a day later
  // starts n980911.txt.
  ASSERT_EQ(Lines("n980911.txt").size(), 1u);
}

// The held lines and the next entry are one append: threads writing at once never come between.
TEST_F(EventLogFileTest, ACommandAndItsReplyStayTogetherAmongThreads) {
  constexpr int kThreads = 8, kEntries = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kEntries; ++i) {
        HoldLog(kLogDebug, t, "10.0.0.1", "-->", "STAT " + std::to_string(i));
        WriteLog(kLogDebug, t, "10.0.0.1", "<--", "223 " + std::to_string(i));
      }
    });
  }
  for (auto& th : threads) th.join();
  FlushLog();
  auto lines = Lines();
  ASSERT_EQ(lines.size(), static_cast<size_t>(kThreads * kEntries * 2));
  for (size_t i = 0; i < lines.size(); i += 2) {
    std::smatch m;
    ASSERT_TRUE(std::regex_search(lines[i], m, std::regex("--> STAT (\\d+)\r"))) << lines[i];
    // The first five characters are the connection number, so a command and the reply after it
    // come from the same thread.
    EXPECT_EQ(lines[i + 1].substr(0, 5), lines[i].substr(0, 5));
    EXPECT_NE(lines[i + 1].find("<-- 223 " + m[1].str() + "\r"), std::string::npos) << lines[i + 1];
  }
}

// A file removed from outside is noticed within a second; one the service removes, at once.
TEST_F(EventLogFileTest, ARemovedFileIsOpenedAgain) {
  WriteLog(kLogInfo, 0, "SYSTEM", "***", "first");
  FlushLog();
  ASSERT_EQ(std::remove(LogFile().c_str()), 0);
  // The file was deleted from outside. A write one second later finds it gone and opens a new one,
  // which holds only the new line.
  SetNowForTesting(SampleTime() + 1);
  WriteLog(kLogInfo, 0, "SYSTEM", "***", "after a second");
  ASSERT_EQ(Lines().size(), 1u);  // flushed
  ASSERT_EQ(std::remove(LogFile().c_str()), 0);
  NoteLogFileRemoved();
  WriteLog(kLogInfo, 0, "SYSTEM", "***", "in the same second");
  auto lines = Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("in the same second"), std::string::npos);
}

TEST_F(EventLogFileTest, NothingForEmptyTextsAndTransferSummaries) {
  WriteLog(kLogInfo, 1, "h", "-->", "");
  WriteLog(kLogInfo, 1, "h", "-->", "\r\n\r\n");
  WriteLog(kLogInfo, 1, "h", "<BYTES>1234", "1234 bytes");
  WriteLog(kLogInfo, 1, "h", "<bytes>1", "1 bytes");
  FlushLog();
  // Empty texts, texts of nothing but line ends, and <BYTES> or <bytes> summaries write nothing at
  // all, so not even the file is made.
  EXPECT_FALSE(PathExists(LogFile()));
  EXPECT_FALSE(LogsToTable());  // so the service makes no summaries for the files
}

TEST_F(EventLogFileTest, FirstLineOfADayCreatesItsFileAndTheLogDirectory) {
  ASSERT_FALSE(PathExists(Settings()->LogPath));
  WriteLog(kLogInfo, 0, "SYSTEM", "***", "first day");
  SetNowForTesting(SampleTime() + 86400);
  WriteLog(kLogInfo, 0, "SYSTEM", "***", "second day");
  ASSERT_EQ(Lines("n980910.txt").size(), 1u);
  ASSERT_EQ(Lines("n980911.txt").size(), 1u);
  EXPECT_NE(Lines("n980911.txt")[0].find("Fri, 11 Sep 98"), std::string::npos);
}

TEST_F(EventLogFileTest, LogFileErrorTellsWhetherTheLogCanBeWritten) {
  // LogFileError returns 0 or an errno value. Here it makes the missing directory and the day's
  // file.
  EXPECT_EQ(LogFileError(), 0);  // the missing directory is made, as by WriteLog
  EXPECT_TRUE(PathExists(LogFile()));
  // A regular file where the directory should be (root ignores permissions, so not a mode).
  ServiceSettings s = *Settings();
  s.LogPath = root_.Under("/var/log/plain");
  ReplaceSettings(s);
  root_.WriteFile("/var/log/plain", "x");
  // With a plain file where LogPath should be a directory, opening fails with ENOTDIR. WriteLog
  // then drops the entry and leaves that file as it was.
  EXPECT_EQ(LogFileError(), ENOTDIR);
  WriteLog(kLogInfo, 0, "SYSTEM", "***", "lost");  // no crash, nothing written
  FlushLog();
  EXPECT_EQ(ReadWholeFile(root_.Under("/var/log/plain")), "x");
}

TEST_F(EventLogFileTest, OdbcSwitchedOnButNotLoadedStillWritesFiles) {
  // With the driver manager released, setting kOdbcLog does not move entries to a table. They
  // still go to the day's file, and LogsToTable stays false.
  ReleaseOdbcDriverManager();
  ServiceSettings s = *Settings();
  s.Flags |= flags::kOdbcLog;
  ReplaceSettings(s);
  WriteLog(kLogInfo, 0, "SYSTEM", "***", "to the file");
  EXPECT_EQ(Lines().size(), 1u);
  EXPECT_FALSE(LogsToTable());
}

// A process that ends without its exit handlers, or replaces itself, keeps the entry it wrote last.
// In a forked child the writer's thread is gone, so only the flush of the end can write it.
TEST_F(EventLogFileTest, AnEndOrExecRightAfterAnEntryKeepsIt) {
  FlushLog();  // the child starts with nothing held and no write going on
  EXPECT_TRUE(testing::InChildProcess([]() -> bool {
    WriteLog(kLogInfo, 0, "SYSTEM", "***", "last before the end");
    // ExitFlushed ends the child. The entry must still reach the file, although the writer's
    // thread does not exist in a forked child.
    ExitFlushed(0);
  }));
  // Static arrays give exec the writable char* const argv it takes, and they stay alive in the
  // child.
  static char truePath[] = "/bin/true";
  static char* const trueArgv[] = {truePath, nullptr};
  EXPECT_TRUE(testing::InChildProcess([] {
    WriteLog(kLogInfo, 0, "SYSTEM", "***", "last before the exec");
    ExecFlushed(trueArgv[0], trueArgv);
    // The child's result comes from /bin/true's exit. Returning false counts only when the exec
    // came back.
    return false;
  }));
  auto lines = Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("*** last before the end"), std::string::npos);
  EXPECT_NE(lines[1].find("*** last before the exec"), std::string::npos);
}

TEST_F(EventLogFileTest, ManyThreadsWriteOnlyWholeLines) {
  constexpr int kThreads = 16, kEntries = 150;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kEntries; ++i) {
        std::string text = "thread " + std::to_string(t) + " entry " + std::to_string(i) + " " +
                           std::string(150, static_cast<char>('a' + t)) + "\r\nsecond " + std::to_string(i);
        WriteLog(kLogDebug, t, "10.0.0." + std::to_string(t), "<--", text);
      }
    });
  }
  for (auto& th : threads) th.join();
  FlushLog();
  auto lines = Lines();
  ASSERT_EQ(lines.size(), static_cast<size_t>(kThreads * kEntries * 2));
  const std::regex whole(R"((\d{5})  10\.0\.0\.(\d+) +Thu, 10 Sep 98  14:03:22 \+0200   <-- )"
                         R"((thread (\d+) entry \d+ ([a-p])\5{149}|second \d+)\r)");
  std::vector<int> perThread(kThreads, 0);
  for (const auto& line : lines) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, whole)) << line;
    // The connection number in m[1] must equal the host's last number in m[2], so no line mixes
    // two threads' pieces.
    EXPECT_EQ(std::stoi(m[1]), std::stoi(m[2]));
    ++perThread[std::stoi(m[1])];
  }
  for (int count : perThread) EXPECT_EQ(count, kEntries * 2);
}

// ---- ODBC rows ----

class EventLogOdbcTest : public EventLogFileTest {
 protected:
  void SetUp() override {
    // Skipped before the base SetUp runs, so without the driver this fixture changes no settings.
    if (!testing::OdbcTestSource::Available()) GTEST_SKIP() << "no SQLite ODBC driver";
    EventLogFileTest::SetUp();
    source().RemoveDatabase();
    ASSERT_TRUE(source().CreateLogTable("EventLog"));
    ASSERT_TRUE(source().Execute("CREATE TABLE y(a int)"));
    // A new load makes the log open a new connection, to the new database.
    ReleaseOdbcDriverManager();
    ASSERT_TRUE(LoadOdbcDriverManager());
    ServiceSettings s = *Settings();
    s.Flags |= flags::kOdbcLog;
    s.ODBCLogSource = testing::OdbcTestSource::kDsn;
    s.ODBCLogTable = "EventLog";
    s.ODBCLogLogin = "user;x=y";
    // The login and password hold ";", "=" and "}", characters that have meaning in an ODBC
    // connection string. Every row test below runs with them.
    s.ODBCLogPass = "pa}ss;word";
    ReplaceSettings(s);
  }
  void TearDown() override {
    ReleaseOdbcDriverManager();
    EventLogFileTest::TearDown();
  }
  static testing::OdbcTestSource& source() { return testing::OdbcTestSource::Shared(); }
  std::vector<std::vector<std::string>> Rows() {
    FlushLog();
    // Column order fixes the indexes used below: [6] is BytesRecvd, [7] BytesSent, [8] Operation
    // and [9] Command.
    return source().Query(
        "SELECT Service,SocketId,ClientHost,UserName,LogDate,LogTime,BytesRecvd,BytesSent,Operation,Command "
        "FROM EventLog ORDER BY rowid");
  }
  void SetTable(const std::string& table) {
    ServiceSettings s = *Settings();
    s.ODBCLogTable = table;
    ReplaceSettings(s);
  }
};

TEST_F(EventLogOdbcTest, RowsLandWithTheirColumnsAndHostileTextAsData) {
  const std::string hostile = "GROUP it's \"x\" '); DROP TABLE y; --\r\n";
  WriteLog(kLogDebug, 12, "10.1.2.3", "-->", hostile, "n", "bob");
  WriteLog(kLogDebug, 12, "10.1.2.3", "<--", "211 3 1 3 it\r\n", "n", "bob");
  WriteLog(kLogDebug, 12, "x'); DROP TABLE y; --", "***", "odd host");
  auto rows = Rows();
  ASSERT_EQ(rows.size(), 3u);
  using Row = std::vector<std::string>;
  // BytesRecvd is the full length of the command, CR LF included. In Command, quotes are turned
  // into spaces and the line end is trimmed.
  EXPECT_EQ(rows[0], (Row{"BrantovikNntp", "12", "10.1.2.3", "bob", "1998-09-10", "14:03:22",
                          std::to_string(hostile.size()), "0", "RECEIVE", "GROUP it s  x   ); DROP TABLE y; --"}));
  // 14 bytes sent is the 12 characters of "211 3 1 3 it" plus CR LF.
  EXPECT_EQ(rows[1], (Row{"BrantovikNntp", "12", "10.1.2.3", "bob", "1998-09-10", "14:03:22", "0", "14", "SEND",
                          "211 3 1 3 it"}));
  // The host column keeps its quotes as they came. The count of y staying at 0 shows that no text
  // in a row was run as a statement.
  EXPECT_EQ(rows[2][2], "x'); DROP TABLE y; --");
  EXPECT_EQ(rows[2][8], "***");
  EXPECT_EQ(source().Query("SELECT count(*) FROM y"), (std::vector<Row>{{"0"}}));
  FlushLog();
  EXPECT_FALSE(PathExists(LogFile()));  // rows replace the file
}

TEST_F(EventLogOdbcTest, TransferAndDataRows) {
  EXPECT_TRUE(LogsToTable());  // the service makes the summaries for the table
  // The last argument picks the direction. With true, 1234 goes to BytesSent; with false, 99 goes
  // to BytesRecvd. The data entry adds one row per header line, so four rows in all.
  WriteLog(kLogInfo, 4, "h", "<BYTES>1234", "1234 bytes", "n", "", true);
  WriteLog(kLogInfo, 4, "h", "<BYTES>99", "99 bytes", "n", "", false);
  WriteLog(kLogExtended, 4, "h", "<DATA>", "From: a\r\nSubject: s\r\n\r\nbody\r\n");
  auto rows = Rows();
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0][8], "TRANSFER");
  EXPECT_EQ(rows[0][6], "0");
  EXPECT_EQ(rows[0][7], "1234");
  EXPECT_EQ(rows[1][6], "99");
  EXPECT_EQ(rows[1][7], "0");
  EXPECT_EQ(rows[2][8], "DATA");
  EXPECT_EQ(rows[2][9], "From: a");
  EXPECT_EQ(rows[3][9], "Subject: s");
}

TEST_F(EventLogOdbcTest, PasswordsNeverReachARow) {
  WriteLog(kLogDebug, 5, "h", "-->", "AUTHINFO PASS hunter2\r\n");
  WriteLog(kLogDebug, 5, "h", "-->", "QUIT\r\n\r\nPASS hunter2\r\n");
  WriteLog(kLogDebug, 5, "h", "-->", "PUTSTREAM LOGIN admin hunter2");
  auto rows = Rows();
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0][9], "AUTHINFO PASS **********");
  // The password is masked in every form of the command, including the PASS line of a multi-line
  // text and a PUTSTREAM LOGIN.
  for (const auto& row : rows) EXPECT_EQ(row[9].find("hunter2"), std::string::npos) << row[9];
}

TEST_F(EventLogOdbcTest, ThreadsShareTheOneConnection) {
  constexpr int kThreads = 8, kEntries = 25;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kEntries; ++i) WriteLog(kLogDebug, t, "h", "-->", "entry " + std::to_string(i));
    });
  }
  for (auto& th : threads) th.join();
  FlushLog();
  // Eight threads share the one connection, and each connection number must have all 25 of its
  // rows.
  auto counts = source().Query("SELECT SocketId, count(*) FROM EventLog GROUP BY SocketId ORDER BY SocketId");
  ASSERT_EQ(counts.size(), static_cast<size_t>(kThreads));
  for (const auto& row : counts) EXPECT_EQ(row[1], std::to_string(kEntries)) << "connection " << row[0];
}

TEST_F(EventLogOdbcTest, TableNameThatIsNotAnIdentifierIsRefused) {
  // A table name that is not an identifier is refused before any insert. The console names it, no
  // row is made, y is untouched, and nothing goes to the text file instead.
  SetTable("x; DROP TABLE y");
  ::testing::internal::CaptureStderr();
  WriteLog(kLogInfo, 0, "SYSTEM", "***", "refused");
  FlushLog();
  std::string console = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(console.find("x; DROP TABLE y"), std::string::npos);
  EXPECT_TRUE(Rows().empty());
  EXPECT_EQ(source().Query("SELECT count(*) FROM y"), (std::vector<std::vector<std::string>>{{"0"}}));
  EXPECT_FALSE(PathExists(LogFile()));
}

TEST_F(EventLogOdbcTest, FailedInsertGoesToTheConsoleOnly) {
  SetTable("NoSuchTable");
  ::testing::internal::CaptureStderr();
  WriteLog(kLogInfo, 0, "SYSTEM", "***", "lost");
  FlushLog();
  EXPECT_NE(::testing::internal::GetCapturedStderr(), "");
  EXPECT_FALSE(PathExists(LogFile()));
  // After the failed insert, the connection already open serves the next entry without a new
  // connect.
  SetTable("EventLog");  // the same connection serves the next entry
  WriteLog(kLogInfo, 0, "SYSTEM", "***", "kept");
  ASSERT_EQ(Rows().size(), 1u);
}

TEST_F(EventLogOdbcTest, DeadDataSourceIsRetriedOnlyAfterAPause) {
  ServiceSettings s = *Settings();
  s.ODBCLogSource = "nosuchsource";
  ReplaceSettings(s);
  auto entry = [] {
    ::testing::internal::CaptureStderr();
    WriteLog(kLogInfo, 0, "SYSTEM", "***", "entry");
    FlushLog();
    return ::testing::internal::GetCapturedStderr();
  };
  // After a failed connect, entries within the pause fail silently without a new attempt; 2
  // seconds later there is still no attempt. By 10 seconds the log connects again and reports the
  // failure again, and no entry ever falls back to the text file.
  EXPECT_NE(entry(), "");  // the failed connect is reported
  EXPECT_EQ(entry(), "");  // the next entries fail at once, without a connect
  SetNowForTesting(SampleTime() + 2);
  EXPECT_EQ(entry(), "");
  SetNowForTesting(SampleTime() + 10);
  EXPECT_NE(entry(), "");  // tried again
  EXPECT_FALSE(PathExists(LogFile()));
}

}  // namespace
}  // namespace bvk
