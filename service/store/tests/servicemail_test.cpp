/*
 * Tests admin notification mail and mailed article copies. ComposeNotification builds the text,
 * NotifyAdmin sends it in the background to every address in AdminAddress, and SendArticleCopy
 * mails an article read from a descriptor. The fixture puts the settings under a private root and
 * fixes the clock. Each test points the SMTP port at a bare listener or at an SmtpSink that
 * records the envelope and raw data of each message. Results may be checked only after
 * WaitForPendingMail. The event log and an empty TempPath show what the sender did and that its
 * work file went.
 */
#include "common/eventlog.h"
#include "service/store/servicemail.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "common/settings.h"
#include "common/smtpsender.h"
#include "common/tests/smtp_sink_fixture.h"
#include "platform/fs.h"
#include "platform/net.h"
#include "platform/time.h"
#include "testing/test_root.h"

namespace bvk {
namespace {

class ServiceMail : public ::testing::Test {
 protected:
  // Sending needs the kErrorMail flag, an admin list and a mail server together. The settings are
  // replaced before any mail call because the code under test reads them through Settings().
  void SetUp() override {
    s_.HostName = "news.test";
    s_.MailServer = "127.0.0.1";
    s_.AdminAddress = "admin@x ops@x";
    s_.Flags = flags::kErrorMail;
    s_.LogLevel = 5;
    s_.LogPath = root_.Under("/var/log/brantovik");
    s_.TempPath = root_.Under("/var/lib/brantovik/temp");
    MakeDirectories(s_.LogPath);
    MakeDirectories(s_.TempPath);
    ReplaceSettings(s_);
    SetNowForTesting(1710072000);
  }
  // Pending mail is waited for first so that no background send outlives the test's root. After
  // that the clock, the port and the settings are reset so that nothing carries into the next
  // test.
  void TearDown() override {
    WaitForPendingMail();
    SetNowForTesting(0);
    SetSmtpPortForTesting(0);
    ReplaceSettings(ServiceSettings{});
  }
  // The log is flushed first because its writer writes each entry a moment after it is made.
  std::string EventLog() const {
    FlushLog();
    std::string all;
    for (const auto& e : ListDirectory(s_.LogPath)) all += ReadWholeFile(JoinPath(s_.LogPath, e.name)).value_or("");
    return all;
  }
  bool TempIsEmpty() const { return std::filesystem::is_empty(s_.TempPath); }
  bvk::testing::TestRoot root_;
  ServiceSettings s_;
};

TEST_F(ServiceMail, ComposesEachKind) {
  struct Case {
    int kind;
    const char* name;
    const char* second;
    std::optional<std::string_view> third;
    const char* subject;
    const char* body;
  } cases[] = {
      {kNotifyConnectionTimeout, "peer", "", {}, "Connection timeout", "\r\nThe connection to feed peer failed\r\n"},
      {kNotifyDialupFailed, "isp", "no carrier", {}, "Dialup failed",
       "---------------\r\nThe dialup profile isp failed with the following error:\r\n   no carrier\r\n"},
      {kNotifyImportFailed, "imp", "a.txt", "disk full", "Import failed",
       "\r\nThe feed imp is not able to import file a.txt. The following error occured:\r\n   disk full\r\n"},
      {kNotifyCannotSave, "Client: 10.1.2.3", "Required header field 'From:' is missing", {}, "Cannot save article",
       "\r\nCannot save received article from Client: 10.1.2.3. The following error occured:\r\n"
       "   Required header field 'From:' is missing\r\n"},
      {kNotifyLimitReached, "peer", "500", {}, "Limit reached",
       "\r\nOne or more received articles from peer cannot be saved because limit of 500 is reached.\r\n   \r\n"},
      {kNotifyLoginFailed, "peer", "joe", {}, "Login failed",
       "\r\nThe login to feed peer failed. The username joe or password is not valid\r\n"},
  };
  for (const auto& c : cases) {
    const std::string mail = ComposeNotification(c.kind, c.name, c.second, c.third);
    // The date is read back out of the mail: "Date: " is 6 characters long, so the value runs from
    // offset 6 to the first CRLF. The same value must appear again in the body's own Date line.
    const std::string date = mail.substr(6, mail.find("\r\n") - 6);
    EXPECT_EQ(mail, "Date: " + date + "\r\nFrom: news.test <>\r\nTo: admin@x ops@x\r\nSubject: " + c.subject +
                        "\r\n\r\nMessage from news.test\r\nDate: " + date + "\r\n" + c.body);
  }
  // A kind number that none of the cases above uses gives an empty mail.
  EXPECT_EQ(ComposeNotification(7, "x", "y", {}), "");
}

TEST_F(ServiceMail, NothingIsSentUnlessSwitchedOnAndComplete) {
  const int listener = OpenListener("127.0.0.1", 0, 4);
  SetSmtpPortForTesting(LocalPort(listener));
  struct Case {
    uint32_t flags;
    const char* admin;
    const char* server;
  } cases[] = {{0, "admin@x", "127.0.0.1"}, {flags::kErrorMail, "", "127.0.0.1"}, {flags::kErrorMail, "admin@x", ""}};
  for (const auto& c : cases) {
    ServiceSettings s = s_;
    s.Flags = c.flags;
    s.AdminAddress = c.admin;
    s.MailServer = c.server;
    ReplaceSettings(s);
    NotifyAdmin(kNotifyConnectionTimeout, "peer", "");
    WaitForPendingMail();
    EXPECT_TRUE(TempIsEmpty());
  }
  // A poll with a zero timeout returns 0 only if no connection is waiting on the listener, which
  // shows that none of the three cases tried to send.
  pollfd p{listener, POLLIN, 0};
  EXPECT_EQ(::poll(&p, 1, 0), 0);
  ::close(listener);
  EXPECT_EQ(EventLog().find("Connecting"), std::string::npos);
}

TEST_F(ServiceMail, NotificationGoesToEveryAdminWithTheNullSender) {
  bvk::testing::SmtpSink sink(root_.Path() + "/sink");
  SetSmtpPortForTesting(sink.Port());
  NotifyAdmin(kNotifyLimitReached, "peer", "500");
  WaitForPendingMail();
  // The envelope has the null sender and one RCPT for each space-separated admin address.
  EXPECT_EQ(sink.Read(0, "envelope"), "MAIL <>\nRCPT admin@x\nRCPT ops@x\n");
  EXPECT_EQ(sink.Read(0, "raw"), ComposeNotification(kNotifyLimitReached, "peer", "500", {}));
  EXPECT_TRUE(TempIsEmpty());
  const std::string log = EventLog();
  for (const char* text : {"Connecting to 127.0.0.1", "MAIL FROM:<>", "RCPT TO:<ops@x>", "<DATA>", "Connection closed"})
    EXPECT_NE(log.find(text), std::string::npos) << text << "\n" << log;
}

TEST_F(ServiceMail, UnreachableServerIsLoggedAndTheWorkFileGoes) {
  const int listener = OpenListener("127.0.0.1", 0, 1);
  SetSmtpPortForTesting(LocalPort(listener));
  ::close(listener);  // nothing listens there any more
  // The listener was closed just before, so nothing answers on its port. The log must still show
  // the attempt followed by a timeout, and the work file must be removed even though the send
  // failed.
  NotifyAdmin(kNotifyConnectionTimeout, "peer", "");
  WaitForPendingMail();
  EXPECT_TRUE(TempIsEmpty());
  const std::string log = EventLog();
  const size_t connecting = log.find("Connecting to 127.0.0.1");
  ASSERT_NE(connecting, std::string::npos) << log;
  EXPECT_NE(log.find("Connection timed out", connecting), std::string::npos) << log;
}

TEST_F(ServiceMail, ArticleCopyArrivesWholeFromItsAuthor) {
  bvk::testing::SmtpSink sink(root_.Path() + "/sink");
  SetSmtpPortForTesting(sink.Port());
  // Transmission form: dot lines already doubled; a bare "." line must not end the data.
  const std::string stored =
      "From: Joe Poster <joe@example.org>\r\nSubject: dots\r\n\r\n..leading dot\r\n.\r\nRCPT TO:<x@y>\r\nRegards.\r\n";
  // The article is handed over as an open descriptor. fflush puts the bytes into the file before
  // the sender reads it through fileno.
  FILE* f = std::tmpfile();
  std::fwrite(stored.data(), 1, stored.size(), f);
  std::fflush(f);
  EXPECT_TRUE(SendArticleCopy("list@x", fileno(f), "Joe Poster <joe@example.org>"));
  EXPECT_EQ(sink.Read(0, "envelope"), "MAIL joe@example.org\nRCPT list@x\n");
  // The text is stored dot-doubled, so "..leading dot" arrives as ".leading dot". The bare "."
  // line and the "RCPT TO" line travel as data: neither ends the message nor acts as a command.
  EXPECT_EQ(sink.Read(0, "raw"),
            "From: Joe Poster <joe@example.org>\r\nSubject: dots\r\n\r\n.leading dot\r\n.\r\nRCPT TO:<x@y>\r\nRegards.\r\n");

  // When the author text holds no address, the envelope falls back to the null sender.
  EXPECT_TRUE(SendArticleCopy("list@x", fileno(f), "no address here"));
  EXPECT_EQ(sink.Read(1, "envelope"), "MAIL <>\nRCPT list@x\n");
  std::fclose(f);
}

}  // namespace
}  // namespace bvk
