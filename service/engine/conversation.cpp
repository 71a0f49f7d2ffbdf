#include "service/engine/conversation.h"

#include <unistd.h>

#include <chrono>

#include "common/eventlog.h"
#include "common/logmask.h"
#include "common/settings.h"
#include "common/textutil.h"

namespace bvk {

namespace {

constexpr const char* kSyntaxErrorReply = "501 Syntax error\r\n";

uint32_t SteadyTicks() {
  using namespace std::chrono;
  return static_cast<uint32_t>(
      duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

bool IsAdminChannel(std::string_view text) {
  return StartsWithNoCase(text, "PUTSTREAM") || StartsWithNoCase(text, "GETSTREAM");
}

Step Do(Step::Action action, std::string bytes = {}) {
  Step step;
  step.action = action;
  step.bytes = std::move(bytes);
  return step;
}

}  // namespace

Conversation::Conversation(Session& session, TrafficLog& log, const CommandTable& commands,
                           TickClock clock)
    : session_(session),
      log_(log),
      commands_(commands),
      clock_(clock ? std::move(clock) : TickClock(SteadyTicks)) {}

Conversation::~Conversation() {
  if (sending_.file >= 0) ::close(sending_.file);
  // A list file still named in the session goes; the upload deletes its own file.
  const std::string& temp = session_.tempFileName;
  if (!temp.empty() && (!upload_ || upload_->Path() != temp)) ::unlink(temp.c_str());
  upload_.reset();
}

void Conversation::Log(int level, std::string_view direction, std::string_view text, bool sent) {
  if (log_.Wants(level)) log_.Write(level, direction, text, sent);
}

void Conversation::LogTransfer(uint64_t bytes, bool sent) {
  if (!log_.WantsTransferSummary(kLogInfo)) return;
  std::string count = std::to_string(bytes);
  log_.Write(kLogInfo, "<BYTES>" + count, "Transfer of " + count + " bytes completed", sent);
}

Step Conversation::Received(std::string_view data) {
  // Checked at every step, so the reply to QUIT has gone out completely before the close.
  if (session_.state == sessionstate::kQuit) return Do(Step::Action::kClose);
  if (state_ == IoState::kArticleRead) return FeedUpload(data);
  AppendInput(data);
  // With Telnet connections denied every received piece is a command of its own.
  if ((Settings()->Flags & flags::kDenyTelnet) && !data.empty() && data.back() != '\n') {
    lines_.Append("\n");
    lineEnds_.push_back(true);
  }
  return ProcessInput();
}

void Conversation::AppendInput(std::string_view data) {
  lines_.Append(data);
  for (size_t at = data.find('\n'); at != std::string_view::npos; at = data.find('\n', at + 1)) {
    lineEnds_.push_back(false);
  }
}

std::string Conversation::LoggedForm(const std::string& line, bool pieceEnd) {
  std::string whole = typed_ + line;
  // A password typed in pieces (or a key at a time) would stand in the log piece by piece.
  const bool masked = !typed_.empty() && MaskLogLine("-->", whole) != whole;
  typed_ = pieceEnd ? whole.substr(0, LineSplitter::kMaxLine) : std::string();
  return masked ? whole : line;
}

Step Conversation::Sent(uint64_t partBytes) {
  if (session_.state == sessionstate::kQuit) return Do(Step::Action::kClose);
  switch (state_) {
    case IoState::kFileSend:
      FinishFileSend(partBytes);
      break;
    case IoState::kGoAheadSend:
      return BeginUpload();
    case IoState::kFinalReplySend:
      EndUpload();
      break;
    default:
      break;
  }
  state_ = IoState::kCommandRead;
  return ProcessInput();
}

// Runs buffered command lines until one gives something to send.
Step Conversation::ProcessInput() {
  std::string line;
  for (;;) {
    switch (lines_.Next(line)) {
      case LineSplitter::Result::kLine: {
        const bool pieceEnd = !lineEnds_.empty() && lineEnds_.front();
        if (!lineEnds_.empty()) lineEnds_.pop_front();
        Step step;
        if (RunCommand(line, LoggedForm(line, pieceEnd), step)) return step;
        continue;
      }
      case LineSplitter::Result::kTooLong:
        // Its end may be still to come: the ends held are no longer known to be in step.
        lineEnds_.clear();
        typed_.clear();
        Log(kLogDebug, "<--", kSyntaxErrorReply, true);
        state_ = IoState::kReplySend;
        return Do(Step::Action::kSend, kSyntaxErrorReply);
      case LineSplitter::Result::kNone:
        state_ = IoState::kCommandRead;
        return Do(Step::Action::kRead);
    }
  }
}

bool Conversation::RunCommand(const std::string& text, const std::string& logged, Step& step) {
  // The command's line goes out with its reply's in one write; what the command itself logs
  // comes after it in that write. Written in any case before the host sends anything.
  if (!IsAdminChannel(text) && log_.Wants(kLogDebug)) log_.Hold(kLogDebug, "-->", logged, false);
  struct FlushAtEnd {
    TrafficLog& log;
    ~FlushAtEnd() { log.Flush(); }
  } flush{log_};
  return CarryAnswer(commands_.DispatchCommand(&session_, text), step);
}

Step Conversation::Resumed() {
  if (state_ != IoState::kWaiting) return Do(Step::Action::kRead);
  state_ = IoState::kCommandRead;
  LaterAnswer then = std::move(later_);
  later_ = nullptr;
  Step step;
  if (then && CarryAnswer(then(session_), step)) return step;
  if (session_.state == sessionstate::kQuit) return Do(Step::Action::kClose);
  return ProcessInput();
}

bool Conversation::CarryAnswer(Answer answer, Step& step) {
  switch (answer.kind()) {
    case AnswerKind::kReply:
    case AnswerKind::kReplyOk:
    case AnswerKind::kReplyUnlogged:
      step = SendReply(IoState::kReplySend, answer);
      return true;
    case AnswerKind::kFile:
    case AnswerKind::kFileUnlogged:
    case AnswerKind::kHead:
    case AnswerKind::kBody:
      step = StartFileSend(answer);
      return true;
    case AnswerKind::kReceive:
      session_.uploadStart = clock_();
      session_.receivedBytes = 0;
      then_ = answer.TakeContinuation();
      step = SendReply(IoState::kGoAheadSend, answer);
      return true;
    case AnswerKind::kLater:
      // Lines that follow wait in the splitter until this command has answered.
      state_ = IoState::kWaiting;
      later_ = answer.TakeLaterAnswer();
      step = Do(Step::Action::kWait);
      step.wait = answer.TakeWait();
      return true;
    case AnswerKind::kNothing:
      break;
  }
  return false;
}

Step Conversation::SendReply(IoState state, const Answer& answer) {
  if (answer.Logged()) Log(kLogDebug, "<--", answer.reply(), true);
  state_ = state;
  return Do(Step::Action::kSend, answer.reply());
}

Step Conversation::StartFileSend(Answer& answer) {
  state_ = IoState::kFileSend;
  sendingLogged_ = answer.Logged();
  AnswerKind kind = answer.kind();
  std::shared_ptr<const std::string> text = answer.TakeFileText();
  sending_ = PartToSend(answer.ReleaseFile(), kind, std::move(text));
  if (sendingLogged_) Log(kLogDebug, "<--", answer.reply(), true);
  Step step = Do(Step::Action::kTransmit, answer.reply());
  step.part = sending_;
  step.tail = std::string(PartTerminator(sending_));
  return step;
}

void Conversation::FinishFileSend(uint64_t partBytes) {
  // At the most detailed level the sent part is read again and logged in pieces.
  if (sendingLogged_ && sending_.file >= 0 && log_.Wants(kLogExtended)) {
    char piece[4095];
    PartReader read = ReadPart(sending_, static_cast<int64_t>(partBytes));
    for (ssize_t n; (n = read(piece, sizeof piece)) > 0;) {
      Log(kLogExtended, "<DATA>", std::string_view(piece, static_cast<size_t>(n)), true);
    }
  }
  if (sending_.file >= 0) ::close(sending_.file);
  sending_ = FilePart{};
  if (sendingLogged_) LogTransfer(partBytes, true);
  // A list file is deleted once sent; an article file never stands here.
  if (!session_.tempFileName.empty()) {
    ::unlink(session_.tempFileName.c_str());
    session_.tempFileName.clear();
  }
}

Step Conversation::BeginUpload() {
  state_ = IoState::kArticleRead;
  upload_ = std::make_unique<ArticleUpload>();
  // Bytes that came with the command already belong to the article.
  std::string rest = lines_.TakeRest();
  lineEnds_.clear();
  typed_.clear();
  if (rest.empty()) return Do(Step::Action::kRead);
  return FeedUpload(rest);
}

Step Conversation::FeedUpload(std::string_view data) {
  Log(kLogExtended, "<DATA>", data, false);
  std::string rest;
  upload_->Feed(data, rest);
  session_.receivedBytes = upload_->ReceivedBytes();
  if (!upload_->Done()) return Do(Step::Action::kRead);
  // Bytes after the end of the article are the next command input.
  AppendInput(rest);
  return FinishUpload();
}

Step Conversation::FinishUpload() {
  LogTransfer(session_.receivedBytes, false);
  FinishedUpload done;
  done.file = upload_->File();
  done.path = upload_->Path();
  done.held = upload_->Held();
  session_.uploadFile = done.file;
  session_.tempFileName = done.path;
  done.receivedBytes = session_.receivedBytes;
  done.failed = upload_->Failed();
  done.startTick = session_.uploadStart;
  done.tickCount = clock_;
  if (done.file >= 0) ::lseek(done.file, 0, SEEK_SET);
  UploadContinuation then = std::move(then_);
  then_ = nullptr;
  Answer final = then ? then(session_, done) : Answer();
  if (final.kind() == AnswerKind::kNothing) {
    EndUpload();
    state_ = IoState::kCommandRead;
    return ProcessInput();
  }
  return SendReply(IoState::kFinalReplySend, final);
}

void Conversation::EndUpload() {
  upload_.reset();
  session_.tempFileName.clear();
  session_.uploadFile = -1;
}

}  // namespace bvk
