#pragma once
// The push client's session as pure logic over the peer's replies: greeting, login, MODE, then
// one offer per article (IHAVE or POST), the article itself after the go-ahead, and QUIT. The
// shell around it sends what a step asks for and reads the next reply.
//
// The session counts as complete only when the walk ran out of articles and QUIT went out.
// A refused article (435 to IHAVE; 437 or 441 after the data) is passed over; any other refusal
// of an offer or of an article, a silent or closed peer, a failed send, a refused login or MODE
// ends the session as not complete, so nothing of the walk is taken as sent.
#include <functional>
#include <string>
#include <string_view>

#include "common/feedrecord.h"

namespace bvk {

struct PushArticle {
  std::string path;       // the stored article file
  std::string messageId;  // without angle brackets
};

class PushDialogue {
 public:
  enum class Action {
    kSend,         // send command, then read the next reply
    kSendArticle,  // send Current() and its terminator, then read the next reply
    kFinish,       // stop; Complete() tells the outcome
  };
  struct Step {
    Action action;
    std::string command;
  };
  // Hands out the next article to offer; false when the walk is over (or must stop).
  using NextArticle = std::function<bool(PushArticle& out)>;

  // The feed is the run's copy: the MODE READER fallback of a POST feed sets its 0x1000.
  PushDialogue(FeedRecord& feed, NextArticle next);

  // Judges the reply to what was sent last (the greeting first).
  Step OnReply(std::string_view reply);
  // Nothing arrived within the wait, or the peer closed, or a send failed.
  Step OnBroken();

  bool Complete() const { return complete_; }
  // The session broke off (silence, a closed peer, a refused greeting) before its QUIT.
  bool Broken() const { return broken_; }
  // Whether a reply is still awaited that a silent peer would make a time-out.
  bool AwaitsReply() const { return state_ != State::kClosing && state_ != State::kDone; }
  const PushArticle& Current() const { return current_; }
  long Offered() const { return offered_; }
  long Accepted() const { return accepted_; }
  long Refused() const { return refused_; }

 private:
  enum class State { kGreeting, kAuthUser, kAuthPass, kMode, kOffer, kArticle, kClosing, kDone };
  Step Send(State next, std::string command);
  Step Mode();
  Step Offer();  // the next article, or QUIT when the walk is over
  Step Quit();
  Step End();

  FeedRecord& feed_;
  NextArticle next_;
  State state_ = State::kGreeting;
  PushArticle current_;
  bool walkOver_ = false;
  bool complete_ = false;
  bool broken_ = false;
  long offered_ = 0, accepted_ = 0, refused_ = 0;
};

}  // namespace bvk
