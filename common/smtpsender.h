#pragma once
// The SMTP client that delivers a prepared message file: a pure dialogue state machine over
// the server's replies, the dot transparency of the data, and a thin socket shell around both.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace bvk {

// Addresses go between angle brackets in MAIL FROM and RCPT TO and into mail headers, so
// anything that could end or escape them is refused. The empty sender (null path) is valid.
bool IsSafeMailAddress(std::string_view address);
// The recipients text split at blanks; empty when an address is unsafe or none is given.
std::vector<std::string> SplitRecipients(std::string_view recipients);

class SmtpDialogue {
 public:
  enum class Action {
    kSend,         // send command, then read the next reply
    kSendMessage,  // send the message data and its terminator, then read the next reply
    kReadMore,     // the reply is incomplete: read on and judge all of it again
    kReadAgain,    // drop the reply and read a new one
    kFinish,       // stop; Delivered() tells the outcome
  };
  struct Step {
    Action action;
    std::string command;
  };

  SmtpDialogue(std::string heloName, std::string sender, std::vector<std::string> recipients);
  // Judges the reply collected for the current state.
  Step OnReply(std::string_view reply);
  // True only when the server accepted the message after its data.
  bool Delivered() const { return delivered_; }

 private:
  enum class State { kGreeting, kHelo, kMailFrom, kRecipient, kData, kMessage, kClosing, kDone };
  Step Send(State next, std::string command);
  Step Quit();
  Step Abort();

  std::string helo_;
  std::string sender_;
  std::vector<std::string> recipients_;
  size_t nextRecipient_ = 0;
  State state_ = State::kGreeting;
  bool delivered_ = false;
};

// Dot transparency of the data. Plain text gets one more "." in front of every line that
// begins with "."; text already in transmission form (stored articles) is sent as it is,
// except that a line holding only "." is doubled, so it can never end the data early.
class DotStuffer {
 public:
  enum Form { kPlainText, kTransmissionForm };
  explicit DotStuffer(Form form) : form_(form) {}
  std::string Feed(std::string_view data);
  // What is still held back plus the end-of-data line (with a line end first when missing).
  std::string Finish();

 private:
  Form form_;
  bool lineStart_ = true;
  bool pendingDot_ = false;
  bool endedWithCrLf_ = false;
  char last_ = 0;
};

// Hooks for the steps of a session (the service writes them to its event log).
class SmtpObserver {
 public:
  virtual ~SmtpObserver() = default;
  virtual void Connecting(std::string_view /*server*/) {}
  virtual void ConnectFailed() {}
  virtual void Connected(int /*socket*/, std::string_view /*address*/) {}
  virtual void Received(std::string_view /*reply*/) {}
  virtual void GreetingRefused() {}
  virtual void Sent(std::string_view /*command*/, bool /*endOfData*/) {}
  virtual void SentPiece(std::string_view /*piece*/) {}
  virtual void Closed() {}
};

struct SmtpOptions {
  DotStuffer::Form form = DotStuffer::kPlainText;
  size_t pieceSize = 2048;
  int pieceGapMs = 200;
  int replyWaitMs = 60000;
  SmtpObserver* observer = nullptr;
};

// Sends the open message file (from its start) through the mail server (empty: MailServer)
// to the blank-separated recipients. True only when the server accepted the message; a
// refused recipient, an aborted dialogue or an unsafe address is a failure.
bool SendMailFile(int messageFd, std::string_view recipients, std::string_view sender,
                  std::string_view mailServer = {});
bool SendMailFileWith(int messageFd, std::string_view recipients, std::string_view sender,
                      std::string_view mailServer, const SmtpOptions& options);

// The SMTP port is 25; tests point the senders at a private server.
void SetSmtpPortForTesting(int port);

}  // namespace bvk
