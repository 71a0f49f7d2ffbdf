/*
 * Tests BodyDialogue without a socket. Each case feeds it reply texts, where an empty text stands
 * for a wait that ran out. The commands returned by each step are collected and compared with
 * those expected. The checks cover whether the body reached the sink whole, whether the session
 * ended broken, and whether only a missing reply was mailed.
 */
#include "service/feeds/bodydialogue.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "service/store/servicemail.h"

namespace bvk {
namespace {

// Collects the body data in arrival order, whether the body was completed, and each notification
// kind; log lines are dropped.
class Collect : public BodySink {
 public:
  std::string body;
  bool complete = false;
  std::vector<int> notified;
  void Log(int, std::string_view, std::string_view) override {}
  void Notify(int kind) override { notified.push_back(kind); }
  void BodyData(std::string_view b) override { body += b; }
  void BodyComplete() override { complete = true; }
};

using Lines = std::vector<std::string>;

// A status line past the splitter's limit ends the session as broken: no body, no QUIT.
TEST(BodyDialogue, AnOverLongLineEndsTheSession) {
  // One byte more than the splitter accepts, with no line end.
  const std::string endless(LineSplitter::kMaxLine + 1, 'x');
  // The overlong line is tried both as the greeting and after the greeting and the MODE READER
  // reply.
  for (const Lines& before : {Lines{}, Lines{"200 hi\r\n", "200 ok\r\n"}}) {
    Collect sink;
    BodyDialogue d("a@x", false, "u", "p", sink);
    BodyDialogue::Step step = d.Start();
    for (const std::string& in : before) step = d.OnData(in);
    step = d.OnData(endless);
    EXPECT_TRUE(step.finished);
    EXPECT_TRUE(step.command.empty());
    EXPECT_TRUE(d.Broken());
    EXPECT_FALSE(sink.complete);
  }
}

TEST(BodyDialogue, Sessions) {
  struct Case {
    const char* name;
    bool login;
    Lines inputs;  // "" is a wait that ran out
    Lines sent;
    bool complete;
    bool broken;
    std::string body;
  };
  // In the first case the end-of-data line arrives in a read of its own; the body still comes
  // through with the doubled dot as sent and without the CRLF before the final dot. A refused MODE
  // READER ends the session without QUIT and without breaking it, while a refused greeting breaks
  // it with nothing sent.
  const std::vector<Case> cases = {
      {"body", false, {"200 hi\r\n", "200 ok\r\n", "222 0 <a@x>\r\nline\r\n..dot", "\r\n.\r\n", "205 bye\r\n"},
       {"MODE READER\r\n", "BODY <a@x>\r\n", "QUIT\r\n"}, true, false, "line\r\n..dot"},
      {"empty body", false, {"200 hi\r\n", "200 ok\r\n", "222 0 <a@x>\r\n.\r\n", "205 bye\r\n"},
       {"MODE READER\r\n", "BODY <a@x>\r\n", "QUIT\r\n"}, true, false, ""},
      {"login", true, {"200 hi\r\n", "381 more\r\n", "281 ok\r\n", "201 ok\r\n", "222 b\r\nx\r\n.\r\n", "205 bye\r\n"},
       {"AUTHINFO USER u\r\n", "AUTHINFO PASS p\r\n", "MODE READER\r\n", "BODY <a@x>\r\n", "QUIT\r\n"}, true, false, "x"},
      // No such article: QUIT at once, no time-out wait.
      {"430", false, {"200 hi\r\n", "200 ok\r\n", "430 no such article\r\n", "205 bye\r\n"},
       {"MODE READER\r\n", "BODY <a@x>\r\n", "QUIT\r\n"}, false, false, ""},
      {"login refused", true, {"200 hi\r\n", "482 no\r\n", "205 bye\r\n"},
       {"AUTHINFO USER u\r\n", "QUIT\r\n"}, false, false, ""},
      {"mode refused", false, {"200 hi\r\n", "502 no\r\n"}, {"MODE READER\r\n"}, false, false, ""},
      {"greeting refused", false, {"502 no\r\n"}, {}, false, true, ""},
      {"stops mid-body", false, {"200 hi\r\n", "200 ok\r\n", "222 b\r\nhalf", ""},
       {"MODE READER\r\n", "BODY <a@x>\r\n"}, false, true, "half"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Collect sink;
    BodyDialogue d("a@x", c.login, "u", "p", sink);
    Lines sent;
    BodyDialogue::Step step = d.Start();
    for (const std::string& in : c.inputs) {
      // Each step's command is recorded before the next input goes in, and the assert stops the
      // case if input would follow a finished step.
      if (!step.command.empty()) sent.push_back(step.command);
      ASSERT_FALSE(step.finished) << in;
      step = in.empty() ? d.OnTimeout() : d.OnData(in);
    }
    // The last step's command, usually QUIT, is recorded too.
    if (!step.command.empty()) sent.push_back(step.command);
    EXPECT_TRUE(step.finished);
    EXPECT_EQ(sent, c.sent);
    EXPECT_EQ(sink.complete, c.complete);
    // In every case Fetched agrees with whether the sink saw the body completed.
    EXPECT_EQ(d.Fetched(), c.complete);
    EXPECT_EQ(d.Broken(), c.broken);
    EXPECT_EQ(sink.body, c.body);
    // Only a reply that did not come is mailed.
    EXPECT_EQ(sink.notified.size(), c.inputs.back().empty() ? 1u : 0u);
  }
}

}  // namespace
}  // namespace bvk
