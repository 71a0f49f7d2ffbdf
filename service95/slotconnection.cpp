/*
 * Fits a Conversation to the host's non-blocking socket. Input, a writable socket or a resume each
 * give a Step; Drive queues its bytes, flushes them, and asks the conversation for the next step
 * after each full send. reading_ is true only while the conversation waits for input and nothing
 * is queued. greeting_ keeps the end of the greeting from being reported to the conversation. A
 * blocked flush returns kContinue with reading_ off, and the next Writable call goes on through
 * FlushAndGoOn.
 */
#include "service95/slotconnection.h"

#include <atomic>
#include <chrono>
#include <thread>

#include "common/eventlog.h"
#include "common/settings.h"

namespace bvk {

namespace {

// The work runs first and the sleep covers only what is left of the delay: with a delay of 500 ms
// and 300 ms of work, it sleeps about 200 ms.
void WaitHere(LaterWait& wait) {
  const auto due = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait.delayMs);
  // A stop is taken on this same thread, after the wait.
  const std::atomic<bool> noStop{false};
  if (wait.work) wait.work(noStop);
  std::this_thread::sleep_until(due);
}

}  // namespace

SlotConnection::SlotConnection(int socket, std::unique_ptr<Session> session,
                               const CommandTable& commands)
    : socket_(socket), session_(std::move(session)) {
  conversation_ = std::make_unique<Conversation>(*session_, *this, commands);
}

SlotConnection::~SlotConnection() {
  // Closes a file being sent and deletes a list file or an unfinished upload.
  conversation_.reset();
  // The conversation is reset first because it refers to the session that FreeSession releases.
  FreeSession(session_);
}

bool SlotConnection::Wants(int level) const {
  // A level is logged when it is no higher than the configured LogLevel.
  return static_cast<uint32_t>(level) <= Settings()->LogLevel;
}

void SlotConnection::Write(int level, std::string_view direction, std::string_view text, bool sent) {
  WriteLog(level, socket_, session_->peerAddress, std::string(direction), text, "n",
           session_->userName, sent);
}

SlotConnection::Next SlotConnection::Start(std::string_view greeting,
                                           const OutputQueue::Writer& write) {
  greeting_ = true;
  reading_ = false;
  queue_.Text(greeting);
  return FlushAndGoOn(write);
}

SlotConnection::Next SlotConnection::Received(std::string_view data,
                                              const OutputQueue::Writer& write) {
  // Bytes given while not reading are not passed on; the host calls this only while WantsRead.
  if (!reading_) return Next::kContinue;
  return Drive(conversation_->Received(data), write);
}

SlotConnection::Next SlotConnection::Writable(const OutputQueue::Writer& write) {
  // A writable event with nothing queued changes nothing.
  if (queue_.Empty()) return Next::kContinue;
  return FlushAndGoOn(write);
}

SlotConnection::Next SlotConnection::FlushAndGoOn(const OutputQueue::Writer& write) {
  switch (queue_.Flush(write)) {
    case OutputQueue::Result::kFailed:
      return Next::kFailed;
    case OutputQueue::Result::kBlocked:
      return Next::kContinue;
    case OutputQueue::Result::kDone:
      break;
  }
  // Once the greeting is out the slot starts reading; the conversation hears of no sent step.
  if (greeting_) {
    greeting_ = false;
    reading_ = true;
    return Next::kContinue;
  }
  // TakePartBytes tells the conversation how many file bytes went out and resets the count.
  return Drive(conversation_->Sent(queue_.TakePartBytes()), write);
}

SlotConnection::Next SlotConnection::Resume(const OutputQueue::Writer& write) {
  pauseMs_ = 0;
  return Drive(conversation_->Resumed(), write);
}

SlotConnection::Next SlotConnection::Drive(Step step, const OutputQueue::Writer& write) {
  for (;;) {
    switch (step.action) {
      case Step::Action::kRead:
        reading_ = true;
        return Next::kContinue;
      case Step::Action::kClose:
        reading_ = false;
        return Next::kClose;
      case Step::Action::kSend:
        queue_.Text(step.bytes);
        break;
      case Step::Action::kTransmit:
        queue_.Text(step.bytes);
        queue_.Part(step.part, std::move(step.tail));
        break;
      case Step::Action::kWait:
        if (!step.wait.work) {
          // A plain delay goes to the host's timer: the other slots are served meanwhile.
          reading_ = false;
          pauseMs_ = step.wait.delayMs;
          return Next::kPause;
        }
        // This host has one thread: work waits right here, as its body fetch always did.
        WaitHere(step.wait);
        step = conversation_->Resumed();
        continue;
    }
    // Reached only after kSend or kTransmit: input stops while output is queued.
    reading_ = false;
    switch (queue_.Flush(write)) {
      case OutputQueue::Result::kFailed:
        return Next::kFailed;
      case OutputQueue::Result::kBlocked:
        return Next::kContinue;
      case OutputQueue::Result::kDone:
        break;
    }
    // Each fully sent step asks for the next one, so a run of replies goes out in one call until a
    // step reads, closes, pauses or blocks.
    step = conversation_->Sent(queue_.TakePartBytes());
  }
}

}  // namespace bvk
