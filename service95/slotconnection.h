#pragma once
// One connection slot of the single-threaded host: the session, its conversation and its output
// queue, without the socket calls. The host hands it what the socket gave and calls it again when
// the socket is writable; the slot turns the conversation's steps into queued output. While
// output waits the slot takes no input (the host leaves the bytes in the socket), so commands of
// a pipelining peer are answered in order and a peer that does not read only fills its own
// queue. Called by one thread only.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "service/engine/conversation.h"
#include "service/engine/dispatcher.h"
#include "service/engine/session.h"
#include "service95/outputqueue.h"

namespace bvk {

class SlotConnection final : public TrafficLog {
 public:
  enum class Next {
    kContinue,  // go on: read or write as WantsRead/WantsWrite say
    kClose,     // the reply to QUIT has gone: close gracefully
    kFailed,    // a send or a file read failed: drop the connection
    kPause,     // the answer comes after PauseMs (a failed login): call Resume then
  };

  // The session and the command table must outlive the slot.
  SlotConnection(int socket, std::unique_ptr<Session> session, const CommandTable& commands);
  ~SlotConnection() override;  // releases the session after the conversation

  int Socket() const { return socket_; }
  Session& GetSession() { return *session_; }

  // Queues the greeting; reading starts once it has gone.
  Next Start(std::string_view greeting, const OutputQueue::Writer& write);
  // Bytes the socket gave (only while WantsRead).
  Next Received(std::string_view data, const OutputQueue::Writer& write);
  // The socket is writable again.
  Next Writable(const OutputQueue::Writer& write);

  // After kPause: how long the answer waits, and the call that makes it once the time is up.
  uint32_t PauseMs() const { return pauseMs_; }
  Next Resume(const OutputQueue::Writer& write);

  bool WantsRead() const { return reading_; }
  bool WantsWrite() const { return !queue_.Empty(); }

  // TrafficLog: the event log of this connection.
  bool Wants(int level) const override;
  void Write(int level, std::string_view direction, std::string_view text, bool sent) override;

 private:
  // Carries out steps until one waits for the peer.
  Next Drive(Step step, const OutputQueue::Writer& write);
  Next FlushAndGoOn(const OutputQueue::Writer& write);

  int socket_;
  std::unique_ptr<Session> session_;
  std::unique_ptr<Conversation> conversation_;
  OutputQueue queue_;
  bool reading_ = false;
  bool greeting_ = false;  // the queued output is the greeting, not a step of the conversation
  uint32_t pauseMs_ = 0;
};

}  // namespace bvk
