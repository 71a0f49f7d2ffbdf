/*
 * Tests the support report: the plain file form, mail through a local SMTP sink, the configuration
 * and feed/user sections built from settings and stored records, the one-line request format, and
 * the list of busy ports. The fixture puts the log, config and temp directories under a per-test
 * root, installs those settings process-wide and pins the clock to noon on a fixed day, so the
 * date-named log files picked by the days argument are known in advance. Mail tests must point the
 * SMTP port at the sink before calling WriteSupportReport. They also check afterwards that the
 * temp directory was left empty.
 */
#include "common/supportreport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "common/feedrecord.h"
#include "common/settings.h"
#include "common/smtpsender.h"
#include "common/tests/smtp_sink_fixture.h"
#include "common/userrecord.h"
#include "platform/fs.h"
#include "platform/time.h"
#include "testing/test_root.h"

namespace bvk {
namespace {

// Setting tm_isdst to -1 lets mktime decide daylight saving itself. Noon keeps the result on the
// asked day even if the clock moves by an hour.
std::time_t LocalNoon(int year, int month, int day) {
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = 12;
  t.tm_isdst = -1;
  return std::mktime(&t);
}

class SupportReport : public ::testing::Test {
 protected:
  void SetUp() override {
    settings_.HostName = "news.test";
    settings_.MailServer = "127.0.0.1";
    settings_.LogPath = root_.Under("/var/log/brantovik");
    settings_.ConfigPath = root_.Under("/etc/brantovik");
    settings_.TempPath = root_.Under("/var/lib/brantovik/temp");
    settings_.NewsPath = "/news";
    settings_.GroupPath = "/groups";
    MakeDirectories(settings_.LogPath);
    MakeDirectories(settings_.ConfigPath);
    MakeDirectories(settings_.TempPath);
    ReplaceSettings(settings_);
    // With the clock on the 10th, a days value of 3 covers the 10th, 9th and 8th. The file of the
    // 6th therefore falls outside the window.
    SetNowForTesting(LocalNoon(2024, 3, 10));
  }
  // Settings, clock and SMTP port are process-wide state, so each is put back to its default for
  // the next test.
  void TearDown() override {
    SetNowForTesting(0);
    SetSmtpPortForTesting(0);
    ReplaceSettings(ServiceSettings{});
  }
  // Leaf names follow the n + two-digit year, month, day form the report looks for, e.g.
  // n240309.txt for the 9th.
  void WriteLogFile(const char* leaf, const std::string& bytes) {
    ASSERT_TRUE(WriteFileAtomic(JoinPath(settings_.LogPath, leaf), bytes));
  }
  bvk::testing::TestRoot root_;
  ServiceSettings settings_;
};

// Of the three days, only the 9th has a file, so it alone gets a heading; the 10th and 8th are
// passed over silently.
TEST_F(SupportReport, FileFormHasNoHeaderAndSkipsMissingDays) {
  WriteLogFile("n240309.txt", "yesterday's log\r\n");
  WriteLogFile("n240306.txt", "too old\r\n");
  const std::string path = root_.Under("/report.txt");
  ASSERT_TRUE(WriteSupportReport(path, "me@x", "them@y", "", "Hello", reportsections::kLogs, 3));
  EXPECT_EQ(*ReadWholeFile(path),
            "Hello\r\n\r\n\r\n\r\n----- NNTP Logs -----\r\n\r\nNNTP Log at  9.03.2024:\r\nyesterday's log\r\n\r\n");
  // The directory is not created on demand, so writing into a missing one makes the call return
  // false.
  EXPECT_FALSE(WriteSupportReport(root_.Under("/missing/dir/report.txt"), "", "", "", "x", 0, 0));
}

TEST_F(SupportReport, MailWithLogsIsValidMultipart) {
  bvk::testing::SmtpSink sink(root_.Path() + "/sink");
  SetSmtpPortForTesting(sink.Port());
  const std::string log(60, 'L');
  WriteLogFile("n240310.txt", log);
  // The second message line starts with a dot, so the check at part0 shows that dot-stuffing on
  // the wire is undone intact. The sections combine logs (each day's file as an attachment) with
  // the configuration text.
  ASSERT_TRUE(WriteSupportReport({}, "me@x", "them@y", "", "Problem:\r\n.starts with a dot",
                                 reportsections::kLogs | reportsections::kConfiguration, 2));
  EXPECT_EQ(sink.Read(0, "envelope"), "MAIL me@x\nRCPT them@y\n");
  const std::string parsed = sink.Read(0, "parsed");
  // Exactly one From and one To header must be present, not a repeated header per section or part.
  EXPECT_NE(parsed.find("count From: 1\n"), std::string::npos) << parsed;
  EXPECT_NE(parsed.find("count To: 1\n"), std::string::npos) << parsed;
  EXPECT_NE(parsed.find("header To: VELDRA Support <them@y>"), std::string::npos);
  EXPECT_NE(parsed.find("header Subject: BRANTOVIK Support Message"), std::string::npos);
  EXPECT_NE(parsed.find("part 0: text/plain -\npart 1: application/octet-stream n240310.txt\n"),
            std::string::npos)
      << parsed;
  // The attachment decodes back to the same 60 bytes, with no line ends added.
  EXPECT_EQ(sink.Read(0, "part1"), log);
  const std::string text = sink.Read(0, "part0");
  EXPECT_EQ(text.rfind("Problem:\r\n.starts with a dot\r\n\r\n", 0), 0u) << text;
  EXPECT_NE(text.find("Update database every:  "), std::string::npos);
  // 57 bytes per Base64 line: 60 bytes give a full line and one of 4 characters.
  const std::string raw = sink.Read(0, "raw");
  // Adding 10 skips the "base64" line and the blank line after it. Adding 76 skips the first full
  // line, which holds 57 bytes, and lands on its CRLF.
  EXPECT_EQ(raw.substr(raw.find("base64\r\n\r\n") + 10 + 76, 8), "\r\nTExM\r\n");
  // Any temp file used to build the mail is removed once it has been sent.
  EXPECT_TRUE(std::filesystem::is_empty(settings_.TempPath));
}

// With no sections the mail carries no MIME headers, and its body is the message plus a trailing
// blank line.
TEST_F(SupportReport, MailWithoutSectionsIsPlainText) {
  bvk::testing::SmtpSink sink(root_.Path() + "/sink");
  SetSmtpPortForTesting(sink.Port());
  ASSERT_TRUE(WriteSupportReport({}, "me@x", "them@y", "", "Just this", 0, 0));
  const std::string raw = sink.Read(0, "raw");
  EXPECT_EQ(raw.find("MIME-Version"), std::string::npos);
  const size_t body = raw.find("\r\n\r\n");
  EXPECT_EQ(raw.substr(body + 4), "Just this\r\n\r\n");
}

// Addresses separated by blanks each get their own RCPT, yet all appear in a single To header
// joined by commas.
TEST_F(SupportReport, EveryAddressOfTheListIsARecipient) {
  bvk::testing::SmtpSink sink(root_.Path() + "/sink");
  SetSmtpPortForTesting(sink.Port());
  ASSERT_TRUE(WriteSupportReport({}, "me@x", "a@y  b@z", "", "Two of us", 0, 0));
  EXPECT_EQ(sink.Read(0, "envelope"), "MAIL me@x\nRCPT a@y\nRCPT b@z\n");
  const std::string parsed = sink.Read(0, "parsed");
  EXPECT_NE(parsed.find("count To: 1\nheader To: VELDRA Support <a@y>, VELDRA Support <b@z>\n"),
            std::string::npos)
      << parsed;
  EXPECT_TRUE(std::filesystem::is_empty(settings_.TempPath));
}

// Every call here must fail, and none may leave a message at the sink or a file in the temp
// directory.
TEST_F(SupportReport, RefusedDeliveryAndUnsafeAddressesFail) {
  bvk::testing::SmtpSink sink(root_.Path() + "/sink");
  SetSmtpPortForTesting(sink.Port());
  EXPECT_FALSE(WriteSupportReport({}, "me@x", "refuse@y", "", "x", 0, 0));
  // Both addresses carry CR LF that would start a new header line. They are refused before
  // anything reaches the sink, as the Has(0) check shows.
  EXPECT_FALSE(WriteSupportReport({}, "me@x", "them@y>\r\nBcc: all@z", "", "x", 0, 0));
  EXPECT_FALSE(WriteSupportReport({}, "me@x\r\nTo: z", "them@y", "", "x", 0, 0));
  EXPECT_FALSE(sink.Has(0));
  EXPECT_TRUE(std::filesystem::is_empty(settings_.TempPath));
}

// The expected lines are found as substrings, so a case lists only what it checks. The timer is in
// minutes: 45 stays as minutes, 180 becomes 3 hours, and 3000 becomes 2 whole days.
TEST_F(SupportReport, ConfigurationLinesFollowTheFlags) {
  struct Case {
    uint32_t flags;
    uint32_t updateTimer;
    std::vector<const char*> lines;
  } cases[] = {
      {0, 45,
       {"Report errors by mail:  NO\r\n", "Use adapter:            ANY\r\n", "Deny telnet conections: NO\r\n",
        "Create new groups:      NO\r\n", "Max. size of database:  UNLIMITED\r\n",
        "Update database every:  45 minutes\r\n", "Store event log:        as file in directory "}},
      {flags::kErrorMail | flags::kSpecialIp | flags::kDenyTelnet | flags::kCreateGroups | flags::kSubgroupsOnly |
           flags::kLimitData | flags::kScrambleArticles | flags::kOdbcLog,
       180,
       {"Report errors by mail:  YES, to admin@x on mail.x\r\n", "Use adapter:            10.0.0.1\r\n",
        "Deny telnet conections: YES\r\n", "Create new groups:      YES (Subgroups only)\r\n",
        "Max. size of database:  1000\r\n", "Encrypt article files:  YES\r\n", "Update database every:  3 hours\r\n",
        "Store event log:        in ODBC datasource/table dsn/logtab\r\n\r\n"}},
      {flags::kCreateGroups, 3000, {"Create new groups:      YES\r\n", "Update database every:  2 days\r\n"}},
  };
  // Each case starts from the fixture settings so the paths stay valid. It installs its copy
  // before composing, because the report reads the global settings.
  for (const auto& c : cases) {
    ServiceSettings s = settings_;
    s.Flags = c.flags;
    s.UpdateTimer = c.updateTimer;
    s.AdminAddress = "admin@x";
    s.MailServer = "mail.x";
    s.UseSpecialIP = "10.0.0.1";
    s.LimitData = 1000;
    s.ODBCLogSource = "dsn";
    s.ODBCLogTable = "logtab";
    ReplaceSettings(s);
    SupportRequest r;
    r.sections = reportsections::kConfiguration;
    const std::string report = ComposeSupportReport(true, r);
    for (const char* line : c.lines) EXPECT_NE(report.find(line), std::string::npos) << line << "\n" << report;
  }
}

// The records are stored under the test root's config directory and read back by the report.
// Continuation lines are indented to line up under the name.
TEST_F(SupportReport, ListsFeedsAndUsersWithoutPasswords) {
  FeedRecord client;
  client.name = "*";
  client.description = "All users";
  client.flags = feedflags::kClient | feedflags::kLogin;
  ASSERT_TRUE(StoreFeedRecord("ADD", client));
  FeedRecord pull;
  pull.name = "news.peer";
  pull.port = 119;
  pull.password = "feedsecret";
  pull.flags = feedflags::kPull | feedflags::kLogin | feedflags::kCreateGroups;
  pull.schedule = "11000001270;bad;0000001270";
  pull.list = "comp.*";
  ASSERT_TRUE(StoreFeedRecord("ADD", pull));
  UserRecord admin;
  admin.name = "root";
  admin.password = "usersecret";
  admin.memberOf = "staff";
  admin.flags = userflags::kAdministrator;
  ASSERT_TRUE(StoreUserRecord("ADD", admin));

  SupportRequest r;
  r.sections = reportsections::kFeedsAndUsers;
  const std::string report = ComposeSupportReport(true, r);
  EXPECT_NE(report.find("\r\nCLIENT:  * (All users), SERVERMODE, LOGIN\r\n"), std::string::npos) << report;
  EXPECT_NE(report.find("\r\nPULL:    news.peer:119, LOGIN, CREATEGROUPS\r\n         Timer: Every 2 Hours on all "
                        "days Once at service startup on all days\r\n         Groups: comp.*\r\n"),
            std::string::npos)
      << report;
  EXPECT_NE(report.find("\r\nUSER:    root, ADMIN\r\n         Groups: staff\r\n"), std::string::npos);
  // Both passwords contain "secret", so one search proves that neither leaked into the report.
  EXPECT_EQ(report.find("secret"), std::string::npos);
}

// The message holds CR LF, a bare LF, a '|' and a backslash. The output still has exactly five
// separators for its six fields, so the inner '|' must be escaped. Parsing brings the bare LF back
// as CR LF.
TEST(SupportRequest, CarriesMultiLineTextInOneLine) {
  SupportRequest r{"me@x", "them@y", "mail.x", "line 1\r\nline | 2 with \\ back\nend", 0x9, 3};
  const std::string line = FormatSupportRequest(r);
  EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos);
  EXPECT_EQ(std::count(line.begin(), line.end(), '|'), 5);
  SupportRequest back = ParseSupportRequest(line + "\r\n");
  EXPECT_EQ(back.sender, "me@x");
  EXPECT_EQ(back.mailServer, "mail.x");
  EXPECT_EQ(back.message, "line 1\r\nline | 2 with \\ back\r\nend");
  EXPECT_EQ(back.sections, 0x9u);
  EXPECT_EQ(back.days, 3);

  // Leading blanks of the first field are dropped, and the recipient is cut to 127 characters.
  // Here the third field fills the mail server, so days is missing and reads as 0.
  SupportRequest cut = ParseSupportRequest("  a|" + std::string(300, 'b') + "|s");
  EXPECT_EQ(cut.sender, "a");
  EXPECT_EQ(cut.recipient.size(), 127u);
  EXPECT_EQ(cut.days, 0);
}

// Each input is the kernel's socket table text: the header line is skipped and only rows in state
// 0A count. The tcp6 row repeats port 119, yet nntp is listed once.
TEST(SupportReportPorts, ListsListeningPortsBelow255) {
  const std::string tcp =
      "  sl  local_address rem_address   st tx_queue rx_queue\n"
      "   0: 00000000:0077 00000000:0000 0A 00000000:00000000 00:00000000 00000000\n"
      "   1: 0100007F:0019 00000000:0000 0A 00000000:00000000 00:00000000 00000000\n"
      "   2: 0100007F:0050 0100007F:9C40 01 00000000:00000000 00:00000000 00000000\n"
      "   3: 00000000:1F90 00000000:0000 0A 00000000:00000000 00:00000000 00000000\n"
      "   4: 00000000:00F0 00000000:0000 0A 00000000:00000000 00:00000000 00000000\n";
  const std::string tcp6 =
      "  sl  local_address remote_address st\n"
      "   0: 00000000000000000000000000000000:0077 00000000000000000000000000000000:0000 0A 0\n";
  const std::string list = BusyPortList({tcp, tcp6});
  // 25 and 119 by their service names, 240 (no name) by number; 80 is not listening, 8080 too high.
  EXPECT_EQ(list, "smtp, nntp, 240");
}

}  // namespace
}  // namespace bvk
