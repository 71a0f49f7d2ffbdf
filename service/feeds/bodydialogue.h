#pragma once
// The NNTP dialogue of an on-demand body fetch as pure logic: greeting, login when the feed
// says so, MODE READER, BODY <id>, QUIT. The body ends at the first line that is exactly "."
// and is kept as it travelled (still dot-stuffed), without that line's CR LF.
#include <string>
#include <string_view>

#include "platform/linesplitter.h"
#include "service/engine/upload.h"

namespace bvk {

class BodySink {
 public:
  virtual ~BodySink() = default;
  virtual void Log(int level, std::string_view direction, std::string_view text) = 0;
  virtual void Notify(int kind) = 0;  // kind 1: a reply did not come
  virtual void BodyData(std::string_view bytes) = 0;
  // The terminating line came: the body is whole.
  virtual void BodyComplete() = 0;
};

constexpr int kBodyReplyWaitMs = 45000;

class BodyDialogue {
 public:
  struct Step {
    std::string command;
    bool finished = false;
    int waitMs = kBodyReplyWaitMs;
    bool lineMode = true;
  };
  BodyDialogue(std::string messageId, bool login, std::string user, std::string password,
               BodySink& sink);
  Step Start();
  Step OnData(std::string_view data);
  Step OnTimeout();
  bool Broken() const { return state_ == kBroken; }
  bool Fetched() const { return fetched_; }

 private:
  enum State { kBroken = -1, kGreeting, kUser, kPass, kMode, kBody, kQuit, kQuitReply, kDone };
  Step Send(State next, std::string command);
  Step Finish(State end);

  std::string id_, user_, password_;
  bool login_;
  BodySink& sink_;
  State state_ = kGreeting;
  bool inBody_ = false;
  bool fetched_ = false;
  LineSplitter input_;
  ArticleTerminatorScanner scanner_;
};

}  // namespace bvk
