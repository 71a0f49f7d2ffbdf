/*
 * Checks how a command table picks a handler for a command line, refuses reading commands before
 * login, and handles QUIT without any registration. It also checks the greeting that
 * ApplyClientRights and FormatGreeting produce for a client entry's rights, and where
 * SplitArticleText ends an article's head and starts its body.
 */
#include "service/engine/dispatcher.h"

#include <gtest/gtest.h>

#include <string>

#include "service/engine/connection.h"

namespace bvk {
namespace {

class Dispatcher : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* w : {"LIST", "LISTGROUP", "HEAD", "GROUP", "HELP", "MODE"}) {
      std::string word = w;
      // Each handler echoes "word|text", so a reply shows which handler won and what text it was
      // given.
      table.RegisterCommand(w, [word](Session&, std::string_view text) {
        return Answer::Ok(word + "|" + std::string(text));
      });
    }
    session.peerAddress = "127.0.0.1";
  }
  // The session is passed by pointer; with a null session, QUIT yields an answer of kind kNothing.
  std::string Reply(std::string_view text) { return table.DispatchCommand(&session, text).reply(); }
  CommandTable table;
  Session session;
};

// The cases show that the line ending is stripped, that LISTGROUP wins over the earlier LIST, that
// words match in any case, and that "HEADER" reaches the HEAD handler. Empty text and words with
// no handler get the unknown-command reply.
TEST_F(Dispatcher, FirstMatchingWordInOrderWins) {
  session.state = sessionstate::kReady;
  struct Case {
    const char* text;
    const char* reply;
  } cases[] = {
      {"list active\r\n", "LIST|list active"},
      {"LISTGROUP alt.test", "LISTGROUP|LISTGROUP alt.test"},
      {"listgroup", "LISTGROUP|listgroup"},
      {"HEADER 5", "HEAD|HEADER 5"},
      {"\r\n", kUnknownCommandReply},
      {"", kUnknownCommandReply},
      {"CAPABILITIES", kUnknownCommandReply},
      {"ARTICLE 1", kUnknownCommandReply},  // no handler in this build
  };
  for (const auto& c : cases) EXPECT_EQ(Reply(c.text), c.reply) << c.text;
}

TEST_F(Dispatcher, GateRefusesReadingBeforeLogin) {
  for (int32_t state : {sessionstate::kConnected, sessionstate::kUserGiven}) {
    session.state = state;
    // Every listed word gets kAuthRequiredReply as a plain reply, even words with no handler here,
    // such as ARTICLE or DATE. HELP and MODE still reach their handlers.
    for (const char* w : {"ARTICLE", "BODY", "DATE", "GROUP", "HEAD", "IHAVE", "LAST", "LIST",
                          "LISTGROUP", "NEWGROUPS", "NEWNEWS", "NEXT", "POST", "STAT", "XGTITLE",
                          "XHDR", "XOVER", "XPATH"}) {
      Answer a = table.DispatchCommand(&session, w);
      EXPECT_EQ(a.kind(), AnswerKind::kReply) << w;
      EXPECT_EQ(a.reply(), kAuthRequiredReply) << w;
    }
    EXPECT_EQ(Reply("HELP"), "HELP|HELP");
    EXPECT_EQ(Reply("MODE READER"), "MODE|MODE READER");
    EXPECT_EQ(Reply("SLAVE"), kUnknownCommandReply);
  }
}

TEST_F(Dispatcher, QuitWorksInEveryStateAndEndsTheSession) {
  // The session keeps its default kConnected state, and QUIT still ends it with 205 and the peer
  // address.
  Answer a = table.DispatchCommand(&session, "quit");
  EXPECT_EQ(a.kind(), AnswerKind::kReplyOk);
  EXPECT_EQ(a.reply(), "205 127.0.0.1 closing connection\r\n");
  EXPECT_EQ(session.state, sessionstate::kQuit);
  EXPECT_EQ(table.DispatchCommand(nullptr, "QUIT").kind(), AnswerKind::kNothing);
  // A null handler is not registered.
  EXPECT_FALSE(table.RegisterCommand("CAPABILITIES", nullptr));
}

TEST(Greeting, TellsTheRightsOfTheClientEntry) {
  struct Case {
    ClientRights rights;
    std::string start;
    std::string end;
    int32_t state;
  } cases[] = {
      {ClientRights{}, "200 ", " (posting allowed)\r\n", sessionstate::kReady},
      {ClientRights{.loginRequired = false, .postingAllowed = false}, "201 ", " (no posting)\r\n", sessionstate::kReady},
      {ClientRights{.loginRequired = true, .postingAllowed = true}, "201 ", " (authentication required)\r\n", sessionstate::kConnected},
  };
  // Only posting without login gives 200; a required login gives 201 and leaves the session
  // connected even with posting allowed.
  for (const auto& c : cases) {
    Session s;
    ApplyClientRights(s, c.rights);
    std::string g = FormatGreeting(s, "Thu, 10 Sep 98  14:03:22 +0200");
    EXPECT_EQ(g, c.start + "BRANTOVIK NNTP-Server (v1.00.04) for Windows NT ready at "
                           "Thu, 10 Sep 98  14:03:22 +0200" + c.end);
    EXPECT_EQ(s.state, c.state);
  }
}

TEST(SplitArticleText, HeadEndsAtTheFirstEmptyLineWherever) {
  std::string longHeader = "X-Long: " + std::string(5000, 'a') + "\r\n";
  struct Case {
    std::string text;
    uint64_t head, body;
    bool bodyless = false;
  } cases[] = {
      {"A: 1\r\n\r\nbody\r\n", 4, 8},
      {"A: 1\r\n\r\n", 4, 8},  // a body of one empty line
      {longHeader + "\r\nbody", longHeader.size() - 2, longHeader.size() + 2},
      {"\r\nbody", 0, 2},
      {"A: 1\r\nB: 2", 10, 10},
      {"A: 1\r\nB: 2\r\n", 10, 12, true},  // header lines alone: no empty line in the head
      {longHeader, longHeader.size() - 2, longHeader.size(), true},
      {"", 0, 0},
  };
  // headLength stops before the CR LF of the last header line, and bodyOffset points past the
  // empty line. For example, "A: 1\r\n\r\nbody\r\n" gives 4 and 8. With no empty line the body is
  // empty at the text's end, and bodyless is set only when the text ends in CR LF.
  for (const auto& c : cases) {
    ArticleSplit s = SplitArticleText(c.text);
    EXPECT_EQ(s.headLength, c.head);
    EXPECT_EQ(s.bodyOffset, c.body);
    EXPECT_EQ(s.bodyless, c.bodyless);
  }
}

}  // namespace
}  // namespace bvk
