/*
 * Drives one body fetch as a state machine that the caller feeds. Each Step says what to send, how
 * long to wait and whether to read lines or raw bytes. OnData splits replies into lines until BODY
 * is accepted. It then runs the remaining bytes through the terminator scanner and hands the
 * stored bytes to the sink. Bytes after the terminator go back to the line splitter for the QUIT
 * reply. OnTimeout ends the dialogue as broken unless it had already finished.
 */
#include "service/feeds/bodydialogue.h"

#include "common/eventlog.h"
#include "common/textutil.h"
#include "service/store/servicemail.h"

namespace bvk {

namespace {
bool Begins(std::string_view reply, std::string_view code) { return StartsWithNoCase(reply, code); }
}  // namespace

BodyDialogue::BodyDialogue(std::string messageId, bool login, std::string user,
                           std::string password, BodySink& sink)
    : id_(std::move(messageId)), user_(std::move(user)), password_(std::move(password)),
      login_(login), sink_(sink) {}

// Nothing to send: the first step only waits for the greeting, with the default wait and in line
// mode.
BodyDialogue::Step BodyDialogue::Start() { return {}; }

BodyDialogue::Step BodyDialogue::Send(State next, std::string command) {
  state_ = next;
  sink_.Log(kLogDebug, "<--", command);
  Step s;
  s.command = std::move(command);
  return s;
}

BodyDialogue::Step BodyDialogue::Finish(State end) {
  state_ = end;
  return {{}, true};
}

BodyDialogue::Step BodyDialogue::OnTimeout() {
  // A late timeout after a finish changes nothing, so a dialogue that is already done is never
  // turned into a broken one.
  if (state_ == kDone || state_ == kBroken) return {{}, true};
  sink_.Log(kLogInfo, "***", "Connection timed out\r\n");
  sink_.Notify(kNotifyConnectionTimeout);
  return Finish(kBroken);
}

BodyDialogue::Step BodyDialogue::OnData(std::string_view data) {
  input_.Append(data);
  for (;;) {
    if (inBody_) {
      // The body is not cut into lines; what follows its end goes back to the lines.
      std::string stored;
      const std::string rest = input_.TakeRest();
      const size_t used = scanner_.Feed(rest, stored);
      if (used) sink_.Log(kLogExtended, "<DATA>", std::string_view(rest).substr(0, used));  // level 5
      // Only bytes past the terminator go back; while the terminator is still unseen, used covers
      // the whole input and nothing is returned.
      input_.Unread(std::string_view(rest).substr(used));
      if (!stored.empty()) sink_.BodyData(stored);
      if (!scanner_.Done()) {
        Step s;
        // Until the terminator arrives, the caller receives raw bytes rather than lines.
        s.lineMode = false;
        return s;
      }
      inBody_ = false;
      fetched_ = true;
      sink_.BodyComplete();
      return Send(kQuitReply, "QUIT\r\n");
    }
    std::string line;
    switch (input_.Next(line)) {
      case LineSplitter::Result::kNone:
        return {};
      case LineSplitter::Result::kTooLong:
        // A peer that sends a line past the limit is broken: no QUIT, no body.
        sink_.Log(kLogError, "***", "Line too long from the peer; the session ends\r\n");
        return Finish(kBroken);
      case LineSplitter::Result::kLine:
        break;
    }
    line += "\r\n";
    sink_.Log(kLogDebug, "-->", line);
    switch (state_) {
      case kGreeting:
        // A greeting that does not begin with 20 ends the session as broken, and no QUIT is sent.
        if (!Begins(line, "20")) return Finish(kBroken);
        if (login_) return Send(kUser, "AUTHINFO USER " + user_ + "\r\n");
        state_ = kPass;
        [[fallthrough]];  // the greeting stands for the password's answer
      case kPass:
        if (!Begins(line, "2")) return Send(kQuitReply, "QUIT\r\n");
        return Send(kMode, "MODE READER\r\n");
      case kUser:
        if (!Begins(line, "38")) return Send(kQuitReply, "QUIT\r\n");
        return Send(kPass, "AUTHINFO PASS " + password_ + "\r\n");
      case kMode:
        if (!Begins(line, "2")) return Finish(kDone);
        return Send(kBody, "BODY <" + id_ + ">\r\n");
      case kBody:
        if (!Begins(line, "2")) return Send(kQuitReply, "QUIT\r\n");
        // Breaking out of the switch loops back into the body branch, which at once takes any
        // bytes already buffered after the 2xx line.
        inBody_ = true;
        scanner_ = ArticleTerminatorScanner();
        break;
      case kQuitReply:
        return Finish(kDone);
      default:
        return Finish(kDone);
    }
  }
}

}  // namespace bvk
