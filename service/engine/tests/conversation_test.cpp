#include "service/engine/conversation.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/eventlog.h"
#include "common/settings.h"
#include "platform/fs.h"
#include "service/engine/dispatcher.h"
#include "service/engine/upload.h"
#include "service/reading/readerreply.h"
#include "testing/test_root.h"

namespace bvk {
namespace {

using Action = Step::Action;

const std::string kArticle = "From: a@b\r\nSubject: s\r\n\r\nline 1\r\n";

// One event of a script: bytes that arrive, or a send that completed (`in` null), and the step
// the conversation must answer with.
struct Exchange {
  const char* in;
  Action action;
  std::string bytes;
  uint64_t partBytes = 0;
};

class ScriptedConversation : public ::testing::Test, public TrafficLog {
 protected:
  void SetUp() override {
    ServiceSettings s;
    s.TempPath = root.Path() + "/temp";
    s.LogPath = root.Path() + "/log";
    MakeDirectories(s.TempPath);
    ReplaceSettings(s);
    article = root.Path() + "/a.art";
    WriteFileAtomic(article, kArticle);
    session.peerAddress = "10.0.0.1";
    session.state = sessionstate::kReady;

    commands.RegisterCommand("DATE", [](Session&, std::string_view) { return Answer::Ok("111 x\r\n"); });
    for (auto [word, make] : {std::pair{"HEAD", &Answer::Head}, {"BODY", &Answer::Body}}) {
      commands.RegisterCommand(word, [this, make](Session&, std::string_view) {
        return make("221 head\r\n", open(article.c_str(), O_RDONLY | O_CLOEXEC));
      });
    }
    commands.RegisterCommand("LIST", [](Session& s, std::string_view) {
      ListFile list;
      list.Line("alt.test 2 1 y");
      return list.ToAnswer(s, "215 list");
    });
    commands.RegisterCommand("POST", [this](Session&, std::string_view) {
      return Answer::Receive("340 go\r\n", [this](Session&, const FinishedUpload& u) {
        upload = u;
        stored = u.file >= 0 ? ReadWholeFile(u.path).value_or("?") : std::string(u.held);
        uploadInFile = u.file >= 0;
        tempFilesDuringReply = TempFiles();
        return Answer::Ok("240 " + std::to_string(u.receivedBytes) + " in " +
                          std::to_string(u.ElapsedMs()) + "\r\n");
      });
    });
  }
  void TearDown() override { ReplaceSettings(ServiceSettings{}); }

  bool Wants(int level) const override { return level <= kLogExtended; }
  void Write(int level, std::string_view direction, std::string_view text, bool sent) override {
    log.push_back(std::to_string(level) + (sent ? " sent " : " got ") + std::string(direction) + " " +
                  std::string(text));
  }

  void Hold(int level, std::string_view direction, std::string_view text, bool sent) override {
    if (!joins) return Write(level, direction, text, sent);
    log.push_back("held " + std::to_string(level) + (sent ? " sent " : " got ") + std::string(direction) + " " +
                  std::string(text));
  }
  void Flush() override {
    if (joins) log.push_back("flush");
  }

  size_t TempFiles() const { return ListDirectory(Settings()->TempPath).size(); }

  void Run(Conversation& c, std::initializer_list<Exchange> script) {
    for (const auto& e : script) {
      SCOPED_TRACE(e.in ? std::string("in: ") + e.in : "sent: " + e.bytes);
      Step step = e.in ? c.Received(e.in) : c.Sent(e.partBytes);
      EXPECT_EQ(step.action, e.action);
      EXPECT_EQ(step.bytes, e.bytes);
      last = step;
    }
  }
  Conversation Make() { return Conversation(session, *this, commands, [this] { return ticks; }); }

  testing::TestRoot root;
  CommandTable commands;
  Session session;
  std::string article;
  std::vector<std::string> log;
  bool joins = false;  // Hold and Flush recorded as such
  uint32_t ticks = 1000;
  Step last;
  FinishedUpload upload;
  std::string stored;
  size_t tempFilesDuringReply = 0;
  bool uploadInFile = false;
};

constexpr const char* kSentDone = nullptr;

TEST_F(ScriptedConversation, LinesAreJoinedAndAnsweredOneAtATimeInOrder) {
  Conversation c(session, *this, commands);
  Run(c, {{"DA", Action::kRead, ""},
          {"TE\r\nXYZZY\nQUIT\r\nDATE\r\n", Action::kSend, "111 x\r\n"},
          {kSentDone, Action::kSend, "500 Unknown command\r\n"},
          {kSentDone, Action::kSend, "205 10.0.0.1 closing connection\r\n"},
          // The reply to QUIT has gone: the close, and the DATE behind it is never run.
          {kSentDone, Action::kClose, ""}});
  EXPECT_EQ(log.front(), "4 got --> DATE");
  EXPECT_EQ(log[1], "4 sent <-- 111 x\r\n");
}

// The command's line waits for its reply's, and both are out before the host gets the step
// that sends the reply; a command that answers later has its line out before its wait.
TEST_F(ScriptedConversation, ACommandIsLoggedWithItsReplyBeforeTheReplyGoesOut) {
  joins = true;
  commands.RegisterCommand("LISTGROUP", [](Session&, std::string_view) {
    return Answer::Later(LaterWait{1000, {}}, [](Session&) { return Answer::Ok("111 later\r\n"); });
  });
  Conversation c(session, *this, commands);
  Run(c, {{"DATE\r\n", Action::kSend, "111 x\r\n"}});
  EXPECT_EQ(log, (std::vector<std::string>{"held 4 got --> DATE", "4 sent <-- 111 x\r\n", "flush"}));
  log.clear();
  Run(c, {{kSentDone, Action::kRead, ""}, {"LISTGROUP\r\n", Action::kWait, ""}});
  EXPECT_EQ(log, (std::vector<std::string>{"held 4 got --> LISTGROUP", "flush"}));
  log.clear();
  Step step = c.Resumed();
  EXPECT_EQ(step.bytes, "111 later\r\n");
  EXPECT_EQ(log, (std::vector<std::string>{"4 sent <-- 111 later\r\n"}));
}

// A command that answers later hands its wait to the host and holds the lines behind it until
// the wait is over; its answer then goes out in order, a file answer as a transmission, and an
// answer that ends the session closes it after its reply.
TEST_F(ScriptedConversation, ALaterAnswerWaitsThenAnswersInOrder) {
  std::string seen;
  commands.RegisterCommand("ARTICLE", [this, &seen](Session& s, std::string_view) {
    LaterWait wait;
    wait.delayMs = 250;
    wait.work = [&seen](const std::atomic<bool>&) { seen += "work"; };
    s.currentArticle = 7;
    return Answer::Later(std::move(wait), [this](Session& s) {
      return Answer::Head("220 " + std::to_string(s.currentArticle) + "\r\n",
                          open(article.c_str(), O_RDONLY | O_CLOEXEC));
    });
  });
  commands.RegisterCommand("AUTHINFO", [](Session&, std::string_view) {
    return Answer::Later(LaterWait{1000, {}}, [](Session& s) {
      s.state = sessionstate::kQuit;
      return Answer::Refused("502 no\r\n");
    });
  });
  Conversation c(session, *this, commands);
  Run(c, {{"ARTICLE 7\r\nDATE\r\n", Action::kWait, ""}});
  EXPECT_EQ(c.State(), IoState::kWaiting);
  EXPECT_EQ(last.wait.delayMs, 250u);
  ASSERT_TRUE(last.wait.work);
  const std::atomic<bool> noStop{false};
  last.wait.work(noStop);  // the host runs it off its workers
  EXPECT_EQ(seen, "work");
  Step step = c.Resumed();
  EXPECT_EQ(step.action, Action::kTransmit);
  EXPECT_EQ(step.bytes, "220 7\r\n");
  Run(c, {{kSentDone, Action::kSend, "111 x\r\n"},  // the DATE that waited behind it
          {kSentDone, Action::kRead, ""},
          {"AUTHINFO PASS x\r\nDATE\r\n", Action::kWait, ""}});
  EXPECT_EQ(last.wait.delayMs, 1000u);
  EXPECT_FALSE(last.wait.work);
  step = c.Resumed();
  EXPECT_EQ(step.action, Action::kSend);
  EXPECT_EQ(step.bytes, "502 no\r\n");
  Run(c, {{kSentDone, Action::kClose, ""}});
}

TEST_F(ScriptedConversation, OverlongLineIsRefusedAndTheNextOneRuns) {
  Conversation c(session, *this, commands);
  const std::string longLine(LineSplitter::kMaxLine + 10, 'X');
  const std::string input = longLine.substr(0, 100) + "\r\n" + longLine + "\r\nDATE\r\n";
  Run(c, {{input.c_str(), Action::kSend, "500 Unknown command\r\n"},
          {kSentDone, Action::kSend, "501 Syntax error\r\n"},
          {kSentDone, Action::kSend, "111 x\r\n"},
          {kSentDone, Action::kRead, ""}});
}

TEST_F(ScriptedConversation, WithTelnetDeniedEveryPieceIsACommand) {
  ServiceSettings s = *Settings();
  s.Flags |= flags::kDenyTelnet;
  ReplaceSettings(s);
  Conversation c(session, *this, commands);
  Run(c, {{"DA", Action::kSend, "500 Unknown command\r\n"},
          {kSentDone, Action::kRead, ""},
          {"DATE\r\n", Action::kSend, "111 x\r\n"}});
}

TEST_F(ScriptedConversation, FileAnswersBecomeTransmissionsOfTheirPart) {
  Conversation c(session, *this, commands);
  Run(c, {{"HEAD\r\nBODY\r\n", Action::kTransmit, "221 head\r\n"}});
  EXPECT_EQ(c.State(), IoState::kFileSend);
  EXPECT_EQ(last.part.offset, 0);
  EXPECT_EQ(last.part.length, 21);  // up to the CR LF of the last header line
  EXPECT_EQ(last.tail, kTerminator);
  Run(c, {{nullptr, Action::kTransmit, "221 head\r\n", 21}});
  EXPECT_EQ(last.part.offset, 25);  // right after the empty line
  EXPECT_EQ(last.part.length, -1);
  Run(c, {{nullptr, Action::kRead, "", 8}});
  EXPECT_NE(std::find(log.begin(), log.end(), "5 sent <DATA> From: a@b\r\nSubject: s"), log.end());
  EXPECT_NE(std::find(log.begin(), log.end(), "3 sent <BYTES>21 Transfer of 21 bytes completed"),
            log.end());

  // A list file is deleted once it has gone out.
  Run(c, {{"LIST\r\n", Action::kTransmit, "215 list"}});
  EXPECT_EQ(TempFiles(), 1u);
  Run(c, {{kSentDone, Action::kRead, ""}});
  EXPECT_EQ(TempFiles(), 0u);
}

TEST_F(ScriptedConversation, UploadGoesToTheContinuationAndWhatFollowsIsTheNextCommand) {
  Conversation c = Make();
  // Bytes behind the POST line are already article data.
  Run(c, {{"POST\r\nSubject: t\r\n", Action::kSend, "340 go\r\n"},
          {kSentDone, Action::kRead, ""},
          {"\r\n.body\r\n.", Action::kRead, ""}});
  EXPECT_EQ(c.State(), IoState::kArticleRead);
  ticks += 1500;
  Run(c, {{"\r\nDATE\r\n", Action::kSend, "240 24 in 1500\r\n"}});
  EXPECT_EQ(c.State(), IoState::kFinalReplySend);
  EXPECT_EQ(stored, "Subject: t\r\n\r\n.body");
  EXPECT_FALSE(upload.failed);
  EXPECT_FALSE(uploadInFile);  // a small article is held in memory
  EXPECT_EQ(tempFilesDuringReply, 0u);
  EXPECT_EQ(session.receivedBytes, 24);
  // The command behind the article runs once the final reply is sent.
  Run(c, {{kSentDone, Action::kSend, "111 x\r\n"}});
  EXPECT_NE(std::find(log.begin(), log.end(), "3 got <BYTES>24 Transfer of 24 bytes completed"),
            log.end());
}

TEST_F(ScriptedConversation, ALargeUploadsFileStaysUntilTheFinalReplyIsSent) {
  Conversation c = Make();
  const std::string body(kHeldUploadBytes + 10, 'b');
  const std::string text = "Subject: t\r\n\r\n" + body;
  Run(c, {{"POST\r\n", Action::kSend, "340 go\r\n"},
          {kSentDone, Action::kRead, ""},
          {text.c_str(), Action::kRead, ""}});
  ticks += 1500;
  Run(c, {{"\r\n.\r\nDATE\r\n", Action::kSend,
           "240 " + std::to_string(text.size() + 5) + " in 1500\r\n"}});
  EXPECT_EQ(stored, text);
  EXPECT_TRUE(uploadInFile);
  EXPECT_EQ(tempFilesDuringReply, 1u);
  // The upload file goes once the final reply is sent; then the command behind the article runs.
  Run(c, {{kSentDone, Action::kSend, "111 x\r\n"}});
  EXPECT_EQ(TempFiles(), 0u);
  EXPECT_TRUE(session.tempFileName.empty());
}

TEST_F(ScriptedConversation, AnEndedConnectionLeavesNoFileBehind) {
  for (const char* command : {"POST\r\n", "LIST\r\n"}) {
    SCOPED_TRACE(command);
    {
      Conversation c(session, *this, commands);
      c.Received(command);
      if (c.State() == IoState::kGoAheadSend) {
        c.Sent();
        c.Received("Subject: partial\r\n\r\n" + std::string(kHeldUploadBytes, 'p'));  // into a file
      }
      EXPECT_EQ(TempFiles(), 1u);
    }
    EXPECT_EQ(TempFiles(), 0u);
    session.tempFileName.clear();
  }
}

}  // namespace
}  // namespace bvk
