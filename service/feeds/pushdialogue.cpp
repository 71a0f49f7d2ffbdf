/*
 * A state machine for the push session. Each reply is judged by the state set when the last
 * command was issued, and the handler returns the next step and sets the new state. Send issues a
 * command and moves the state in one place; End sets kDone and returns a finish step. Offer takes
 * the next article from the callback and turns the end of the walk into QUIT, the one path that
 * marks the session complete.
 */
#include "service/feeds/pushdialogue.h"

namespace bvk {

namespace {

// Prefix match on the reply code; "20" matches both 200 and 201.
bool Code(std::string_view reply, std::string_view code) { return reply.substr(0, code.size()) == code; }

// Refused for good: offering the article again would not change the answer.
bool RefusedForGood(std::string_view reply) {
  return Code(reply, "435") || Code(reply, "437") || Code(reply, "441");
}

}  // namespace

PushDialogue::PushDialogue(FeedRecord& feed, NextArticle next) : feed_(feed), next_(std::move(next)) {}

PushDialogue::Step PushDialogue::Send(State next, std::string command) {
  state_ = next;
  return {Action::kSend, std::move(command)};
}

PushDialogue::Step PushDialogue::Mode() {
  return Send(State::kMode, (feed_.flags & feedflags::kModeReader) ? "MODE READER\r\n" : "MODE SERVER\r\n");
}

PushDialogue::Step PushDialogue::Offer() {
  // A missing callback also counts as the end of the walk.
  if (!next_ || !next_(current_)) {
    walkOver_ = true;
    return Quit();
  }
  ++offered_;
  if (feed_.flags & feedflags::kIhave) return Send(State::kOffer, "IHAVE <" + current_.messageId + ">\r\n");
  return Send(State::kOffer, "POST\r\n");
}

PushDialogue::Step PushDialogue::Quit() {
  // Only a QUIT reached through the walk's end marks the session complete; a QUIT after a refusal
  // does not.
  complete_ = walkOver_;
  return Send(State::kClosing, "QUIT\r\n");
}

PushDialogue::Step PushDialogue::End() {
  state_ = State::kDone;
  return {Action::kFinish, {}};
}

PushDialogue::Step PushDialogue::OnReply(std::string_view reply) {
  switch (state_) {
    case State::kGreeting:
      if (!Code(reply, "20")) {
        broken_ = true;
        return End();
      }
      if (feed_.flags & feedflags::kLogin) return Send(State::kAuthUser, "AUTHINFO USER " + feed_.login + "\r\n");
      return Mode();
    case State::kAuthUser:
      if (Code(reply, "38")) return Send(State::kAuthPass, "AUTHINFO PASS " + feed_.password + "\r\n");
      // A login that does not ask for a password ends with QUIT, not complete.
      return Quit();
    case State::kAuthPass:
      if (Code(reply, "2")) return Mode();
      return End();
    case State::kMode:
      if (Code(reply, "2")) return Offer();
      // A transit server that refuses MODE SERVER still takes IHAVE; MODE READER would hand
      // the session to its reader server, which takes IHAVE for a new posting.
      if ((feed_.flags & feedflags::kIhave) && !(feed_.flags & feedflags::kModeReader)) return Offer();
      // On a first refusal of MODE SERVER the feed record switches to MODE READER and MODE is sent
      // again; a second refusal quits.
      if (!(feed_.flags & feedflags::kModeReader)) {
        feed_.flags |= feedflags::kModeReader;
        return Mode();
      }
      return Quit();
    case State::kOffer:
      if ((feed_.flags & feedflags::kIhave) ? Code(reply, "335") : Code(reply, "340")) {
        state_ = State::kArticle;
        // The shell sends the article itself; the reply to it is judged in kArticle.
        return {Action::kSendArticle, {}};
      }
      if (RefusedForGood(reply)) {
        ++refused_;
        return Offer();
      }
      return Quit();
    case State::kArticle:
      if (Code(reply, "235") || Code(reply, "240")) {
        ++accepted_;
        return Offer();
      }
      if (RefusedForGood(reply)) {
        ++refused_;
        return Offer();
      }
      return Quit();
    case State::kClosing:
    case State::kDone:
      // Any reply in kClosing or kDone finishes the session.
      break;
  }
  return End();
}

PushDialogue::Step PushDialogue::OnBroken() {
  // A break after QUIT went out leaves complete_ and broken_ as they were.
  if (state_ != State::kClosing) {
    broken_ = true;
    complete_ = false;
  }
  return End();
}

}  // namespace bvk
