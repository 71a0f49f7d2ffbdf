/*
 * Builds and moves the answers that command handlers return: the factories fix the kind and reply,
 * and an answer owns its file descriptor until ReleaseFile hands it over, so an answer destroyed
 * or overwritten while still holding a file closes it. A move carries the descriptor, file text
 * and continuations across and leaves the source as an empty kNothing answer without a file.
 */
#include "service/engine/answer.h"

#include <unistd.h>

#include <utility>

namespace bvk {

Answer::Answer(AnswerKind kind, std::string reply, int file)
    : kind_(kind), reply_(std::move(reply)), file_(file) {}

Answer::~Answer() { CloseFile(); }

Answer::Answer(Answer&& other) noexcept
    : kind_(other.kind_),
      reply_(std::move(other.reply_)),
      file_(std::exchange(other.file_, -1)),
      fileText_(std::move(other.fileText_)),
      then_(std::move(other.then_)),
      wait_(std::move(other.wait_)),
      later_(std::move(other.later_)) {
  // Setting kNothing and file -1 on the source keeps its destructor from closing the descriptor
  // this answer now holds.
  other.kind_ = AnswerKind::kNothing;
}

Answer& Answer::operator=(Answer&& other) noexcept {
  if (this != &other) {
    // The file held before the move is closed first; overwriting file_ would otherwise leak it.
    CloseFile();
    kind_ = std::exchange(other.kind_, AnswerKind::kNothing);
    reply_ = std::move(other.reply_);
    file_ = std::exchange(other.file_, -1);
    fileText_ = std::move(other.fileText_);
    then_ = std::move(other.then_);
    wait_ = std::move(other.wait_);
    later_ = std::move(other.later_);
  }
  return *this;
}

void Answer::CloseFile() {
  if (file_ >= 0) ::close(file_);
  file_ = -1;
}

Answer Answer::Refused(std::string reply) { return Answer(AnswerKind::kReply, std::move(reply)); }
Answer Answer::Ok(std::string reply) { return Answer(AnswerKind::kReplyOk, std::move(reply)); }
Answer Answer::Unlogged(std::string reply) {
  return Answer(AnswerKind::kReplyUnlogged, std::move(reply));
}
Answer Answer::WholeFile(std::string reply, int file) {
  return Answer(AnswerKind::kFile, std::move(reply), file);
}
Answer Answer::WholeFileUnlogged(std::string reply, int file) {
  return Answer(AnswerKind::kFileUnlogged, std::move(reply), file);
}
Answer Answer::Head(std::string reply, int file) {
  return Answer(AnswerKind::kHead, std::move(reply), file);
}
Answer Answer::Body(std::string reply, int file) {
  return Answer(AnswerKind::kBody, std::move(reply), file);
}
Answer Answer::Receive(std::string goAhead, UploadContinuation then) {
  Answer a(AnswerKind::kReceive, std::move(goAhead));
  a.then_ = std::move(then);
  return a;
}

Answer Answer::Later(LaterWait wait, LaterAnswer then) {
  Answer a(AnswerKind::kLater, std::string());
  a.wait_ = std::move(wait);
  a.later_ = std::move(then);
  return a;
}

// Only these four kinds send their file; any other kind closes a file it holds when the answer
// dies.
bool Answer::SendsFile() const {
  return kind_ == AnswerKind::kFile || kind_ == AnswerKind::kFileUnlogged ||
         kind_ == AnswerKind::kHead || kind_ == AnswerKind::kBody;
}

// The destructor then sees -1 and leaves the descriptor to the caller.
int Answer::ReleaseFile() { return std::exchange(file_, -1); }

}  // namespace bvk
