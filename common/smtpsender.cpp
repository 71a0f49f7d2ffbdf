/*
 * Delivers one message file over SMTP. SendMailFileWith connects and then loops: ReadReply
 * collects a reply, SmtpDialogue::OnReply judges it against its state and names the next action,
 * and the loop carries that out, sending a command or streaming the file through a DotStuffer. The
 * reply text is kept across reads only while the dialogue asks for more of a multi-line reply;
 * every send clears it. The settings record is held for the whole session, for the default mail
 * server and the HELO name.
 */
#include "common/smtpsender.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "common/clientsocket.h"
#include "common/settings.h"
#include "platform/net.h"

namespace bvk {

bool IsSafeMailAddress(std::string_view address) {
  for (char c : address) {
    if (c == '\r' || c == '\n' || c == '<' || c == '>' || c == '\0') return false;
  }
  return true;
}

// Splits at spaces and tabs only, so "a@x, b@y" yields "a@x," and "b@y"; one unsafe address
// empties the whole result rather than dropping just that one.
std::vector<std::string> SplitRecipients(std::string_view recipients) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < recipients.size()) {
    while (i < recipients.size() && (recipients[i] == ' ' || recipients[i] == '\t')) ++i;
    size_t end = i;
    while (end < recipients.size() && recipients[end] != ' ' && recipients[end] != '\t') ++end;
    if (end > i) {
      std::string_view one = recipients.substr(i, end - i);
      if (!IsSafeMailAddress(one)) return {};
      out.emplace_back(one);
    }
    i = end;
  }
  return out;
}

SmtpDialogue::SmtpDialogue(std::string heloName, std::string sender, std::vector<std::string> recipients)
    : helo_(std::move(heloName)), sender_(std::move(sender)), recipients_(std::move(recipients)) {}

SmtpDialogue::Step SmtpDialogue::Send(State next, std::string command) {
  state_ = next;
  return {Action::kSend, std::move(command)};
}

SmtpDialogue::Step SmtpDialogue::Quit() { return Send(State::kClosing, "QUIT\r\n"); }

SmtpDialogue::Step SmtpDialogue::Abort() {
  state_ = State::kDone;
  return {Action::kFinish, {}};
}

namespace {
bool Code(std::string_view reply, std::string_view code) { return reply.substr(0, code.size()) == code; }

// A "-" after the code marks a continuation line; the reply is complete once a line with the
// code and a blank has arrived.
bool AwaitsFinalLine(std::string_view reply, std::string_view finalLine) {
  // The first line's fourth byte decides: anything but "-" means a single-line reply. Otherwise
  // the reply is complete once a later line starts with the final code and a blank, as in
  // "220-a\r\n220 b\r\n".
  if (reply.size() < 4 || reply[3] != '-') return false;
  if (reply.substr(0, finalLine.size()) == finalLine) return false;
  return reply.find("\n" + std::string(finalLine)) == std::string_view::npos;
}
}  // namespace

SmtpDialogue::Step SmtpDialogue::OnReply(std::string_view reply) {
  switch (state_) {
    case State::kGreeting:
      // For a multi-line greeting, kReadMore makes the loop append the next read to the collected
      // text and judge all of it again.
      if (!Code(reply, "220")) return Abort();
      if (AwaitsFinalLine(reply, "220 ")) return {Action::kReadMore, {}};
      return Send(State::kHelo, "HELO " + helo_ + "\r\n");
    case State::kHelo:
      if (Code(reply, "25")) {
        if (AwaitsFinalLine(reply, "250 ")) return {Action::kReadMore, {}};
        return Send(State::kMailFrom, "MAIL FROM:<" + sender_ + ">\r\n");
      }
      if (Code(reply, "22")) return {Action::kReadAgain, {}};
      return Abort();
    case State::kMailFrom:
    case State::kRecipient:
      if (Code(reply, "25")) {
        // Each accepted MAIL FROM or RCPT TO sends the next RCPT TO, and DATA follows once the
        // last recipient is accepted. With two recipients: 250 to MAIL gives RCPT 1, 250 gives
        // RCPT 2, 250 gives DATA.
        if (nextRecipient_ < recipients_.size()) {
          const std::string& to = recipients_[nextRecipient_++];
          return Send(State::kRecipient, "RCPT TO:<" + to + ">\r\n");
        }
        if (state_ == State::kRecipient) return Send(State::kData, "DATA\r\n");
        return Abort();  // no recipient at all
      }
      // A 55x refusal of the sender or of any recipient ends with QUIT, but the message is never
      // sent and Delivered stays false.
      if (Code(reply, "55")) return Quit();
      return Abort();
    case State::kData:
      if (!Code(reply, "354")) return Abort();
      state_ = State::kMessage;
      return {Action::kSendMessage, {}};
    case State::kMessage:
      // The reply after the data alone decides delivery; QUIT follows either way, and its answer
      // only finishes the dialogue.
      delivered_ = Code(reply, "25");
      return Quit();
    case State::kClosing:
    case State::kDone:
      break;
  }
  state_ = State::kDone;
  return {Action::kFinish, {}};
}

std::string DotStuffer::Feed(std::string_view data) {
  std::string out;
  out.reserve(data.size() + 16);
  for (char c : data) {
    // A line-start dot held back in transmission form is settled by the next character, possibly
    // in the next Feed call. A line end means the line is "." alone, so it goes out as "..".
    // Anything else lets the single dot out, and the character then takes the normal path below.
    if (pendingDot_) {
      pendingDot_ = false;
      out += (c == '\r' || c == '\n') ? ".." : ".";
    } else if (lineStart_ && c == '.') {
      endedWithCrLf_ = false;
      if (form_ == kPlainText) {
        out += "..";
      } else {
        pendingDot_ = true;
      }
      lineStart_ = false;
      last_ = c;
      continue;
    }
    out += c;
    // Records whether the output so far ends in CR LF, so Finish knows whether a line end must
    // precede the terminator.
    endedWithCrLf_ = last_ == '\r' && c == '\n';
    lineStart_ = c == '\n';
    last_ = c;
  }
  return out;
}

std::string DotStuffer::Finish() {
  std::string out;
  // Data that ended on a held line-start dot, with no line end after it, gets ".." and then
  // "\r\n.\r\n".
  if (pendingDot_) {
    pendingDot_ = false;
    out = "..";
    endedWithCrLf_ = false;
  }
  out += endedWithCrLf_ ? ".\r\n" : "\r\n.\r\n";
  return out;
}

namespace {
std::atomic<int> smtpPort{25};

// Reads until a complete reply (CR LF after a final line) has been collected; false when
// nothing more came within the wait or the server closed.
bool ReadReply(int socket, std::string& collected, int waitMs) {
  char buf[2049];
  bool any = false;
  for (;;) {
    // A read with nothing more ends the call; it still returns true when this call collected
    // anything, even an incomplete reply, which OnReply then judges.
    int n = ReceiveLine(socket, buf, sizeof buf, false, waitMs);
    if (n <= 0) return any;
    any = true;
    collected.append(buf, n);
    if (collected.size() >= 2 && collected.compare(collected.size() - 2, 2, "\r\n") == 0) {
      // The search starts before the final LF to find where the last line begins. That line is
      // final when it is shorter than six bytes or its fourth byte is not "-": "250-a\r\n250
      // ok\r\n" ends on "250 ok\r\n" and is complete.
      size_t lineStart = collected.rfind('\n', collected.size() - 3);
      lineStart = lineStart == std::string::npos ? 0 : lineStart + 1;
      if (collected.size() - lineStart < 4 + 2 || collected[lineStart + 3] != '-') return true;
    }
  }
}

bool SendMessage(int socket, int fd, const SmtpOptions& options) {
  DotStuffer stuffer(options.form);
  std::string piece(options.pieceSize ? options.pieceSize : 2048, '\0');
  off_t offset = 0;
  for (;;) {
    // pread reads at its own offset, so the file goes out from byte 0 whatever the descriptor's
    // position.
    ssize_t n = ::pread(fd, piece.data(), piece.size(), offset);
    if (n < 0) return false;
    if (n == 0) break;
    offset += n;
    std::string out = stuffer.Feed(std::string_view(piece.data(), static_cast<size_t>(n)));
    if (!SendAll(socket, out)) return false;
    if (options.observer) options.observer->SentPiece(out);
    if (options.pieceGapMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(options.pieceGapMs));
  }
  std::string end = stuffer.Finish();
  if (!SendAll(socket, end)) return false;
  if (options.observer) options.observer->Sent(end, true);
  return true;
}
}  // namespace

void SetSmtpPortForTesting(int port) { smtpPort = port > 0 ? port : 25; }

bool SendMailFileWith(int messageFd, std::string_view recipients, std::string_view sender,
                      std::string_view mailServer, const SmtpOptions& options) {
  auto settings = Settings();
  const std::string server(mailServer.empty() ? std::string_view(settings->MailServer) : mailServer);
  if (server.empty() || messageFd < 0) return false;
  std::vector<std::string> to = SplitRecipients(recipients);
  if (to.empty() || !IsSafeMailAddress(sender)) return false;

  SmtpObserver none;
  SmtpObserver& log = options.observer ? *options.observer : none;
  log.Connecting(server);
  const int socket = ConnectWithTimeout(server, smtpPort.load(), options.replyWaitMs);
  if (socket < 0) {
    log.ConnectFailed();
    return false;
  }
  log.Connected(socket, PeerAddressText(socket));

  SmtpDialogue dialogue(settings->HostName, std::string(sender), std::move(to));
  std::string reply;
  bool greeted = false;
  for (bool running = true; running;) {
    const size_t before = reply.size();
    const bool got = ReadReply(socket, reply, options.replyWaitMs);
    if (got) log.Received(std::string_view(reply).substr(before));
    // Only the first reply is checked for the greeting; a refused greeting is then aborted by the
    // dialogue itself.
    if (!greeted && !(reply.rfind("220", 0) == 0)) log.GreetingRefused();
    greeted = true;
    // OnReply runs even when nothing arrived; an empty reply fails the code checks and aborts in
    // most states.
    SmtpDialogue::Step step = dialogue.OnReply(reply);
    switch (step.action) {
      case SmtpDialogue::Action::kReadMore:
        if (!got) running = false;  // the rest never came
        break;
      case SmtpDialogue::Action::kReadAgain:
        reply.clear();
        if (!got) running = false;
        break;
      case SmtpDialogue::Action::kSend:
        reply.clear();
        if (!SendAll(socket, step.command)) {
          running = false;
          break;
        }
        log.Sent(step.command, false);
        break;
      case SmtpDialogue::Action::kSendMessage:
        reply.clear();
        if (!SendMessage(socket, messageFd, options)) running = false;
        break;
      case SmtpDialogue::Action::kFinish:
        running = false;
        break;
    }
  }
  ::close(socket);
  log.Closed();
  return dialogue.Delivered();
}

bool SendMailFile(int messageFd, std::string_view recipients, std::string_view sender,
                  std::string_view mailServer) {
  return SendMailFileWith(messageFd, recipients, sender, mailServer, SmtpOptions{});
}

}  // namespace bvk
