#pragma once
// What a command handler answers and so what the connection is to do next: a reply; a reply
// followed by a file (whole, its head or its body) and the terminator; or a go-ahead followed by
// an article upload, whose finished file goes to the continuation that makes the final reply.
// The kinds carry the action codes of the handlers. An answer owns its file: a file that is not
// handed over is closed with the answer. A command that has to wait (for a body from its origin,
// or out the delay after a failed login) answers "later": the connection then has nothing
// outstanding and holds no worker until the wait is over.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace bvk {

struct Session;

enum class AnswerKind : int {
  kNothing = 0,
  kReply = 1,          // the command failed or was refused
  kReplyOk = 2,        // the command succeeded
  kReplyUnlogged = 3,  // administration channel
  kFile = 4,           // reply, the whole file, the terminator
  kFileUnlogged = 5,   // the same, nothing of it logged (administration file transfers)
  kHead = 6,           // reply, the head of the article file, the terminator
  kBody = 7,           // reply, the body of the article file, the terminator
  kReceive = 8,        // go-ahead, then receive an article
  kLater = 9,          // nothing yet: wait off the workers, then answer
};

constexpr const char* kTerminator = "\r\n.\r\n";

// A received article, handed to the continuation once its end-of-article line has come.
struct FinishedUpload {
  int file = -1;  // rewound; stays the connection's, which deletes it after the final reply
  std::string path;
  std::string_view held;  // the article when no file holds it (file is then -1); the connection's
  int64_t receivedBytes = 0;
  bool failed = false;  // the file could not be created or written
  uint32_t startTick = 0;
  std::function<uint32_t()> tickCount;
  // Milliseconds since the go-ahead, read when asked.
  uint32_t ElapsedMs() const { return tickCount ? tickCount() - startTick : 0; }
};

class Answer;
// Makes the final reply of an upload (a reply kind; a file it carries is not sent).
using UploadContinuation = std::function<Answer(Session&, const FinishedUpload&)>;

// What a command waits for before it answers: `work` (when set) runs on a thread of its own and
// ends soon once `stop` is set; the answer waits at least `delayMs` from the command. Pooled work
// (logons through PAM) runs on one of a few threads, in turn, so that many at once make no crowd
// of threads.
struct LaterWait {
  uint32_t delayMs = 0;
  std::function<void(const std::atomic<bool>& stop)> work;
  bool pooled = false;
};
// Makes the answer once the wait is over, on a worker, with the session as the command left it.
using LaterAnswer = std::function<Answer(Session&)>;

class Answer {
 public:
  Answer() = default;  // nothing to send
  ~Answer();
  Answer(Answer&& other) noexcept;
  Answer& operator=(Answer&& other) noexcept;
  Answer(const Answer&) = delete;
  Answer& operator=(const Answer&) = delete;

  static Answer Nothing() { return Answer(); }
  static Answer Refused(std::string reply);
  static Answer Ok(std::string reply);
  static Answer Unlogged(std::string reply);
  // Reply texts before a list file have no line end of their own (the list lines begin with one).
  static Answer WholeFile(std::string reply, int file);
  static Answer WholeFileUnlogged(std::string reply, int file);
  static Answer Head(std::string reply, int file);
  static Answer Body(std::string reply, int file);
  static Answer Receive(std::string goAhead, UploadContinuation then);
  static Answer Later(LaterWait wait, LaterAnswer then);

  AnswerKind kind() const { return kind_; }
  int code() const { return static_cast<int>(kind_); }
  const std::string& reply() const { return reply_; }
  int file() const { return file_; }
  bool SendsFile() const;
  // The traffic log shows the reply (and a file's content).
  bool Logged() const { return kind_ != AnswerKind::kReplyUnlogged && kind_ != AnswerKind::kFileUnlogged; }

  // Hands the file over to the caller, who closes it.
  int ReleaseFile();
  // The whole content of the file when the command read it already (a plain file, not a
  // scrambled one): it is then sent from memory.
  void SetFileText(std::shared_ptr<const std::string> text) { fileText_ = std::move(text); }
  std::shared_ptr<const std::string> TakeFileText() { return std::move(fileText_); }
  UploadContinuation TakeContinuation() { return std::move(then_); }
  LaterWait TakeWait() { return std::move(wait_); }
  LaterAnswer TakeLaterAnswer() { return std::move(later_); }

 private:
  Answer(AnswerKind kind, std::string reply, int file = -1);
  void CloseFile();

  AnswerKind kind_ = AnswerKind::kNothing;
  std::string reply_;
  int file_ = -1;
  std::shared_ptr<const std::string> fileText_;
  UploadContinuation then_;
  LaterWait wait_;
  LaterAnswer later_;
};

}  // namespace bvk
