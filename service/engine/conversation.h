#pragma once
// The protocol of one NNTP connection without its I/O: joins received bytes into command lines,
// dispatches them, receives article uploads up to their end, and turns each answer into the next
// step of the host (read, send, send a file part, close). The Windows NT engine drives it from
// its completions, a single-threaded host from its socket notifications; it is called by one
// thread at a time and owns the files of its sends and uploads until they are done.
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/linesplitter.h"
#include "service/engine/answer.h"
#include "service/engine/dispatcher.h"
#include "service/engine/filepart.h"
#include "service/engine/session.h"
#include "service/engine/upload.h"

namespace bvk {

// What the connection has outstanding.
enum class IoState : int {
  kCommandRead = 0,
  kReplySend = 1,
  kGoAheadSend = 2,
  kFileSend = 3,  // reply, file part, terminator
  kFinalReplySend = 4,
  kArticleRead = 5,
  kWaiting = 6,  // a command waits off the workers (Step kWait) before it answers
};

// The next thing the host does; it then reports the outcome with Received or Sent.
struct Step {
  enum class Action {
    kRead,      // read what comes (commands or article data)
    kSend,      // send `bytes`
    kTransmit,  // send `bytes`, the file part, then `tail`
    kClose,     // close gracefully: the reply to QUIT has gone out
    kWait,      // carry out `wait` off the workers, then report Resumed
  };
  Action action = Action::kRead;
  std::string bytes;
  FilePart part;
  std::string tail;
  LaterWait wait;
};

// The traffic log lines of a connection (direction texts "-->", "<--", "<DATA>", "<BYTES>n").
class TrafficLog {
 public:
  virtual ~TrafficLog() = default;
  virtual bool Wants(int level) const = 0;
  // Whether a transfer summary ("<BYTES>n") of the level would be kept: its texts are made only then.
  virtual bool WantsTransferSummary(int level) const { return Wants(level); }
  virtual void Write(int level, std::string_view direction, std::string_view text, bool sent) = 0;
  // A line that may wait for the next Write, to go out with it (a command with its reply);
  // Flush writes what still waits. Without a way to join them, it is written at once.
  virtual void Hold(int level, std::string_view direction, std::string_view text, bool sent) {
    Write(level, direction, text, sent);
  }
  virtual void Flush() {}
};

class Conversation {
 public:
  using TickClock = std::function<uint32_t()>;

  // The session, the log and the command table must outlive the conversation. No clock: the
  // steady clock in ms.
  Conversation(Session& session, TrafficLog& log, const CommandTable& commands, TickClock clock = {});
  ~Conversation();  // an unfinished send or upload leaves no file behind
  Conversation(const Conversation&) = delete;
  Conversation& operator=(const Conversation&) = delete;

  IoState State() const { return state_; }
  // Bytes that arrived after a kRead step.
  Step Received(std::string_view data);
  // The send of the last kSend or kTransmit step is complete; `partBytes` of the file part went.
  Step Sent(uint64_t partBytes = 0);
  // The wait of the last kWait step is over: the waiting command answers now.
  Step Resumed();

 private:
  Step ProcessInput();
  // Received bytes (and those an upload left over) into the line buffer.
  void AppendInput(std::string_view data);
  // The form of a command line in the log: a piece that continues a password line is that line.
  std::string LoggedForm(const std::string& line, bool pieceEnd);
  bool RunCommand(const std::string& text, const std::string& logged, Step& step);
  // The step that carries out a handler's answer; false when it gives nothing to do.
  bool CarryAnswer(Answer answer, Step& step);
  Step SendReply(IoState state, const Answer& answer);
  Step StartFileSend(Answer& answer);
  void FinishFileSend(uint64_t partBytes);
  Step BeginUpload();
  Step FeedUpload(std::string_view data);
  Step FinishUpload();
  void EndUpload();
  void Log(int level, std::string_view direction, std::string_view text, bool sent);
  void LogTransfer(uint64_t bytes, bool sent);

  Session& session_;
  TrafficLog& log_;
  const CommandTable& commands_;
  TickClock clock_;
  IoState state_ = IoState::kCommandRead;
  LineSplitter lines_;
  // One entry per line end held in lines_, in order: true for the end added to a piece that came
  // without one (Telnet denied).
  std::deque<bool> lineEnds_;
  // The pieces of the line typed so far with Telnet denied, each of them run as a command.
  std::string typed_;
  // The file being sent and what of it.
  FilePart sending_;
  bool sendingLogged_ = true;
  std::unique_ptr<ArticleUpload> upload_;
  UploadContinuation then_;
  LaterAnswer later_;
};

}  // namespace bvk
