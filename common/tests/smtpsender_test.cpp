/*
 * Tests the SMTP client in layers. SmtpDialogue is driven by server replies and returns the next
 * action and command for each one. DotStuffer doubles dots at line starts and ends the data. The
 * address checks refuse text that could add commands. SendMailFile is run against a loopback
 * server. The loopback tests aim the client through the MailServer setting and
 * SetSmtpPortForTesting, and TearDown resets both. Messages are passed as descriptors of temporary
 * files that stay open until the fixture is destroyed.
 */
#include "common/smtpsender.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <thread>

#include "common/settings.h"
#include "common/tests/smtp_sink_fixture.h"
#include "platform/net.h"
#include "testing/test_root.h"

namespace bvk {
namespace {

using Action = SmtpDialogue::Action;

// One reply fed to the dialogue, with the action and command it must return.
struct Exchange {
  const char* reply;
  Action action;
  const char* command;
};

// Replies go in script order. After kReadMore the next reply holds all the text read so far,
// earlier lines included.
void RunScript(SmtpDialogue& d, std::initializer_list<Exchange> script) {
  for (const auto& e : script) {
    SCOPED_TRACE(e.reply);
    SmtpDialogue::Step step = d.OnReply(e.reply);
    EXPECT_EQ(step.action, e.action);
    EXPECT_EQ(step.command, e.command);
  }
}

TEST(SmtpDialogue, DeliversToEveryRecipientInOrder) {
  // An empty sender gives the null reverse path "MAIL FROM:<>"; each recipient gets its own RCPT
  // in the given order.
  SmtpDialogue d("news.test", "", {"a@x", "b@x"});
  RunScript(d, {{"220 mail ready\r\n", Action::kSend, "HELO news.test\r\n"},
                {"250 hello\r\n", Action::kSend, "MAIL FROM:<>\r\n"},
                {"250 ok\r\n", Action::kSend, "RCPT TO:<a@x>\r\n"},
                {"250 ok\r\n", Action::kSend, "RCPT TO:<b@x>\r\n"},
                {"250 ok\r\n", Action::kSend, "DATA\r\n"},
                {"354 go\r\n", Action::kSendMessage, ""},
                {"250 queued\r\n", Action::kSend, "QUIT\r\n"},
                {"221 bye\r\n", Action::kFinish, ""}});
  EXPECT_TRUE(d.Delivered());
}

TEST(SmtpDialogue, WaitsForTheFinalGreetingLine) {
  SmtpDialogue d("h", "s@x", {"a@x"});
  RunScript(d, {{"220-first\r\n", Action::kReadMore, ""},
                {"220-first\r\n220 last\r\n", Action::kSend, "HELO h\r\n"},
                {"220 late greeting\r\n", Action::kReadAgain, ""},
                {"250-hello\r\n", Action::kReadMore, ""},
                {"250-hello\r\n250 fine\r\n", Action::kSend, "MAIL FROM:<s@x>\r\n"}});
}

TEST(SmtpDialogue, RefusalsAndAbortsAreFailures) {
  struct Case {
    const char* name;
    std::initializer_list<Exchange> script;
  };
  // A refused recipient or refused data still ends with QUIT, but Delivered stays false. An empty
  // reply, the connection closing, finishes the dialogue.
  const Case cases[] = {
      {"greeting refused", {{"554 go away\r\n", Action::kFinish, ""}}},
      {"no greeting", {{"", Action::kFinish, ""}}},
      {"HELO refused", {{"220 x\r\n", Action::kSend, "HELO h\r\n"}, {"501 no\r\n", Action::kFinish, ""}}},
      {"sender refused",
       {{"220 x\r\n", Action::kSend, "HELO h\r\n"},
        {"250 x\r\n", Action::kSend, "MAIL FROM:<s@x>\r\n"},
        {"451 later\r\n", Action::kFinish, ""}}},
      {"recipient refused",
       {{"220 x\r\n", Action::kSend, "HELO h\r\n"},
        {"250 x\r\n", Action::kSend, "MAIL FROM:<s@x>\r\n"},
        {"250 x\r\n", Action::kSend, "RCPT TO:<a@x>\r\n"},
        {"550 unknown\r\n", Action::kSend, "QUIT\r\n"},
        {"221 bye\r\n", Action::kFinish, ""}}},
      {"data refused",
       {{"220 x\r\n", Action::kSend, "HELO h\r\n"},
        {"250 x\r\n", Action::kSend, "MAIL FROM:<s@x>\r\n"},
        {"250 x\r\n", Action::kSend, "RCPT TO:<a@x>\r\n"},
        {"250 x\r\n", Action::kSend, "DATA\r\n"},
        {"354 x\r\n", Action::kSendMessage, ""},
        {"554 spam\r\n", Action::kSend, "QUIT\r\n"},
        {"", Action::kFinish, ""}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SmtpDialogue d("h", "s@x", {"a@x"});
    RunScript(d, c.script);
    EXPECT_FALSE(d.Delivered());
  }
}

TEST(DotStuffer, KeepsTheDataTransparent) {
  struct Case {
    DotStuffer::Form form;
    std::initializer_list<const char*> pieces;
    const char* sent;
  } cases[] = {
      {DotStuffer::kPlainText, {".a\r\nb.\r\n.\r\n"}, "..a\r\nb.\r\n..\r\n.\r\n"},
      {DotStuffer::kPlainText, {"x\r\n", ".y"}, "x\r\n..y\r\n.\r\n"},
      {DotStuffer::kPlainText, {"last line"}, "last line\r\n.\r\n"},
      {DotStuffer::kPlainText, {"abc\r\n."}, "abc\r\n..\r\n.\r\n"},
      {DotStuffer::kTransmissionForm, {"..a\r\n", ".", "\r\n", "b\r\n"}, "..a\r\n..\r\nb\r\n.\r\n"},
      {DotStuffer::kTransmissionForm, {"x\r\n."}, "x\r\n..\r\n.\r\n"},
  };
  for (const auto& c : cases) {
    DotStuffer s(c.form);
    std::string out;
    for (const char* p : c.pieces) out += s.Feed(p);
    out += s.Finish();
    EXPECT_EQ(out, c.sent);
  }
}

TEST(SmtpSender, RefusesAddressesThatEscapeTheirBrackets) {
  // Recipients are split on runs of spaces. Any CR or LF, angle bracket, or an empty list refuses
  // the whole input.
  EXPECT_EQ(SplitRecipients(" a@x  b@y "), (std::vector<std::string>{"a@x", "b@y"}));
  for (const char* bad : {"a@x>\r\nRCPT TO:<c@z", "a@x\nb", "<a@x>", ""})
    EXPECT_TRUE(SplitRecipients(bad).empty()) << bad;
  // An empty sender passes, since it gives the null reverse path.
  EXPECT_TRUE(IsSafeMailAddress(""));
  EXPECT_FALSE(IsSafeMailAddress("s@x>\r\nDATA"));
}

class SmtpLoopback : public ::testing::Test {
 protected:
  void SetUp() override {
    ServiceSettings s;
    s.HostName = "news.test";
    // The client connects to loopback, and HostName becomes the HELO argument.
    s.MailServer = "127.0.0.1";
    ReplaceSettings(s);
  }
  void TearDown() override {
    SetSmtpPortForTesting(0);
    ReplaceSettings(ServiceSettings{});
  }
  // The FILE stays open in files_ until the destructor, so the returned descriptor stays valid for
  // the whole test.
  int MessageFile(const std::string& text) {
    FILE* f = std::tmpfile();
    files_.push_back(f);
    std::fwrite(text.data(), 1, text.size(), f);
    std::fflush(f);
    return fileno(f);
  }
  ~SmtpLoopback() override {
    for (FILE* f : files_) std::fclose(f);
  }
  bvk::testing::TestRoot root_;
  std::vector<FILE*> files_;
};

TEST_F(SmtpLoopback, MessageArrivesWholeWithItsEnvelope) {
  bvk::testing::SmtpSink sink(root_.Path() + "/sink");
  ASSERT_GT(sink.Port(), 0);
  SetSmtpPortForTesting(sink.Port());
  // Big enough for several pieces, with dot lines inside and at a piece boundary.
  std::string body = "Subject: dots\r\nFrom: s@x\r\n\r\n.\r\n.hidden\r\n";
  while (body.size() < 2046 - 60) body += std::string(58, 'x') + "\r\n";
  body.resize(2046, 'y');
  body += "\r\n.edge\r\nend\r\n";
  const int fd = MessageFile(body);
  EXPECT_TRUE(SendMailFile(fd, "a@x b@x", "s@x"));
  // The envelope shows the sender and both recipients in order. The raw copy matches the body
  // exactly, so the sink has undone the dot-stuffing.
  EXPECT_EQ(sink.Read(0, "envelope"), "MAIL s@x\nRCPT a@x\nRCPT b@x\n");
  EXPECT_EQ(sink.Read(0, "raw"), body);
}

TEST_F(SmtpLoopback, RefusedRecipientFailsAndDeliversNothing) {
  bvk::testing::SmtpSink sink(root_.Path() + "/sink");
  SetSmtpPortForTesting(sink.Port());
  // The sink refuses "refuse@x", and one refused recipient fails the whole send, so no message is
  // kept.
  EXPECT_FALSE(SendMailFile(MessageFile("Subject: x\r\n\r\nbody\r\n"), "ok@x refuse@x", ""));
  EXPECT_FALSE(sink.Has(0));
}

TEST_F(SmtpLoopback, FailsBeforeConnectingOnBadInput) {
  // No server listens on this port; a connect attempt would also fail, but these must not
  // even get that far, which the unused listener shows.
  const int listener = OpenListener("127.0.0.1", 0, 1);
  ASSERT_GE(listener, 0);
  SetSmtpPortForTesting(LocalPort(listener));
  const int fd = MessageFile("x\r\n");
  // Each call has a bad sender, a bad or empty recipient list, or, after the replace, no mail
  // server; none of them may connect.
  EXPECT_FALSE(SendMailFile(fd, "a@x", "s@x>\r\nRCPT TO:<evil@y", ""));
  EXPECT_FALSE(SendMailFile(fd, "a@x\r\nDATA", "s@x", ""));
  EXPECT_FALSE(SendMailFile(fd, "", "s@x", ""));
  ServiceSettings noServer;
  ReplaceSettings(noServer);
  EXPECT_FALSE(SendMailFile(fd, "a@x", "s@x", ""));
  pollfd p{listener, POLLIN, 0};
  // A zero-timeout poll returning 0 means no connection is waiting on the listener.
  EXPECT_EQ(::poll(&p, 1, 0), 0);  // nobody connected
  ::close(listener);
}

TEST_F(SmtpLoopback, ServerThatHangsUpMidwayIsAFailure) {
  const int listener = OpenListener("127.0.0.1", 0, 1);
  ASSERT_GE(listener, 0);
  SetSmtpPortForTesting(LocalPort(listener));
  std::string heard;
  std::thread server([&] {
    int c = ::accept(listener, nullptr, nullptr);
    // A three-line greeting, so the client has to wait for "220 ready" before sending anything.
    const std::string greeting = "220-one\r\n220-two\r\n220 ready\r\n";
    ::send(c, greeting.data(), greeting.size(), MSG_NOSIGNAL);
    char buf[256];
    ssize_t n = ::recv(c, buf, sizeof buf, 0);
    if (n > 0) heard.assign(buf, n);
    ::close(c);
  });
  EXPECT_FALSE(SendMailFile(MessageFile("x\r\n"), "a@x", "s@x", ""));
  server.join();
  ::close(listener);
  // The client sent exactly one HELO after the whole greeting, then failed when the server closed
  // the connection.
  EXPECT_EQ(heard, "HELO news.test\r\n");
}

}  // namespace
}  // namespace bvk
