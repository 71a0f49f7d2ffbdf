/*
 * Accepts TCP connections, greets each peer after looking it up in the feed list, and then drives
 * every connection through asynchronous receives and sends on a completion port that worker
 * threads serve. HandleCompletion chooses the next step from conn->ioState. It splits command
 * lines and dispatches them, sends replies and article files, and receives uploads into a
 * temporary file that it hands to the storeArticle hook. The connections set is shared under
 * connectionsMutex_, and Shutdown drains it. StartWorkers and OpenListener must both succeed
 * before ListenLoop runs; otherwise it returns -1.
 */
#include "service/connection.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "common/eventlog.h"
#include "common/settings.h"
#include "common/textutil.h"
#include "platform/net.h"
#include "common/articlesource.h"
#include "common/scramble.h"
#include "service/peeraccess.h"
#include "service/dispatcher.h"
#include "service/servicehooks.h"

namespace bvk {

namespace {

// Number of bytes requested by each receive started in PostRead.
constexpr size_t kReadSize = 8192;
constexpr const char* kSyntaxErrorReply = "501 Syntax error\r\n";
constexpr const char* kStoreUnavailable = "Article store not available";
constexpr const char* kUploadWriteFailed = "Cannot write the article file";

// Steady-clock milliseconds truncated to 32 bits, so the value wraps; the unsigned subtraction in
// FinishUpload still gives the right difference across one wrap.
uint32_t TickCount() {
  using namespace std::chrono;
  return static_cast<uint32_t>(
      duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// Lines of these commands are not logged as incoming text in RunCommand.
bool IsAdminChannel(std::string_view text) {
  return StartsWithNoCase(text, "PUTSTREAM") || StartsWithNoCase(text, "GETSTREAM");
}

void LogSystem(int level, const std::string& text) {
  WriteLog(level, 0, "SYSTEM", "***", text);
}

using PartReader = std::function<ssize_t(char* buffer, size_t capacity)>;

// Reads `length` bytes (-1: to the end) of a file from `offset` in pieces; 0 at the end.
PartReader LimitedPart(PartReader read, int64_t length) {
  // The remaining count is held in shared storage so that every copy of the returned reader counts
  // down the same budget.
  auto left = std::make_shared<int64_t>(length);
  return [read = std::move(read), left](char* buffer, size_t capacity) -> ssize_t {
    // A negative budget means no limit. For example, with 10000 left and capacity 8192 the reader
    // asks for 8192, then 1808, then returns 0.
    size_t want = *left >= 0 ? static_cast<size_t>(std::min<int64_t>(*left, static_cast<int64_t>(capacity)))
                             : capacity;
    if (want == 0) return 0;
    ssize_t n = read(buffer, want);
    // An error or end result leaves the budget untouched and is passed on to the caller.
    if (n > 0 && *left >= 0) *left -= n;
    return n;
  };
}

// The article text of a scrambled file, unscrambled on the way; offset counts the mark byte.
PartReader ScrambledPart(int file, off_t offset, int64_t length) {
  ::lseek(file, offset, SEEK_SET);
  auto source = std::make_shared<ArticleSource>(file, true, -1);
  return LimitedPart([source](char* buffer, size_t capacity) { return source->ReadPart(buffer, capacity); },
                     length);
}

// Uses pread at a private position, so the descriptor's file offset is never moved.
PartReader PlainPart(int file, off_t offset, int64_t length) {
  auto position = std::make_shared<off_t>(offset);
  return LimitedPart(
      [file, position](char* buffer, size_t capacity) -> ssize_t {
        ssize_t n = ::pread(file, buffer, capacity, *position);
        if (n > 0) *position += n;
        return n;
      },
      length);
}

}  // namespace

// Login-required takes precedence and gives 201, as does a lack of posting rights; otherwise the
// code is 200.
std::string FormatGreeting(const Session& s, const std::string& localDate) {
  std::string code = "200";
  std::string ending = " (posting allowed)\r\n";
  if (s.rights.loginRequired) {
    code = "201";
    ending = " (authentication required)\r\n";
  } else if (!s.rights.postingAllowed) {
    code = "201";
    ending = " (no posting)\r\n";
  }
  return code + " BRANTOVIK NNTP-Server (v" + kProductVersion + ") for Windows NT ready at " +
         localDate + ending;
}

// For "A: b\r\n\r\nbody" the separator is found at 4, giving headLength 4 and bodyOffset 8. A
// leading empty line gives an empty head with the body at 2. The search window is kHeaderLimit + 4
// so that a separator ending right at the limit is still found. Without a separator, the capped
// text is all head and the body starts where the head ends.
ArticleSplit SplitArticleText(std::string_view text) {
  ArticleSplit split;
  if (text.substr(0, 2) == "\r\n") {
    split.headLength = 0;
    split.bodyOffset = 2;
    return split;
  }
  size_t p = text.substr(0, kHeaderLimit + 4).find("\r\n\r\n");
  if (p != std::string_view::npos) {
    split.headLength = p;
    split.bodyOffset = p + 4;
  } else {
    split.headLength = std::min(text.size(), kHeaderLimit);
    split.bodyOffset = split.headLength;
  }
  return split;
}

ConnectionEngine::~ConnectionEngine() { Shutdown(); }

// The default worker count is four per online CPU, so two CPUs give eight workers. On failure the
// port is closed, the workers are joined and the port is dropped, which leaves the engine with no
// port.
bool ConnectionEngine::StartWorkers(int workers) {
  ownedPort_ = std::make_unique<aio::CompletionPort>();
  if (!ownedPort_->Valid()) {
    ownedPort_.reset();
    return false;
  }
  port_ = ownedPort_.get();
  if (workers <= 0) {
    long cpus = sysconf(_SC_NPROCESSORS_ONLN);
    workers = static_cast<int>(cpus > 0 ? cpus : 1) * 4;
  }
  if (!workers_.Start(*port_, workers, [this](aio::Completion& c) { HandleCompletion(c); })) {
    port_->Close();
    workers_.Join();
    port_ = nullptr;
    ownedPort_.reset();
    return false;
  }
  return true;
}

bool ConnectionEngine::OpenListener(int port) {
  auto settings = Settings();
  std::string address;
  // The configured address is used only when the special-IP flag is set; an empty address binds
  // every interface.
  if (settings->Flags & flags::kSpecialIp) address = settings->UseSpecialIP;
  if (port < 0) port = static_cast<int>(settings->Port);
  listenSocket_ = bvk::OpenListener(address, port, SOMAXCONN);
  if (listenSocket_ < 0) {
    LogSystem(kLogError, "Cannot listen on port " + std::to_string(port) + ": " +
                             std::strerror(errno) + "\r\n");
    return false;
  }
  localAddressText_ = address.empty() ? "0.0.0.0" : LocalAddressText(listenSocket_);
  return true;
}

int ConnectionEngine::ListeningPort() const {
  return listenSocket_ >= 0 ? LocalPort(listenSocket_) : -1;
}

size_t ConnectionEngine::OpenConnections() {
  std::lock_guard<std::mutex> lock(connectionsMutex_);
  return connections_.size();
}

int ConnectionEngine::ListenLoop() {
  if (listenSocket_ < 0 || !port_) return -1;
  while (!stop_ && !StopRequested()) {
    int fd = accept4(listenSocket_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      int e = errno;
      if (stop_ || StopRequested()) break;
      if (e == EINTR) continue;
      // These errors mean the listener is gone, as after RequestStop shuts it down, so the loop
      // ends.
      if (e == EBADF || e == EINVAL || e == ENOTSOCK) break;
      // Transient: out of descriptors or memory, or a connection aborted before it was taken.
      LogSystem(kLogError, std::string("Accept failed: ") + std::strerror(e) + "\r\n");
      if (e == EMFILE || e == ENFILE || e == ENOBUFS || e == ENOMEM) {
        // A short pause keeps descriptor or memory exhaustion from spinning the loop.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
      continue;
    }
    // A connection taken after a stop request is closed instead of served.
    if (stop_ || StopRequested()) {
      close(fd);
      break;
    }
    SetNoDelay(fd);
    Accept(fd);
  }
  return 0;
}

void ConnectionEngine::RequestStop() {
  stop_ = true;
  StopRequested() = true;
  // Shutting down the listener wakes a thread blocked in accept4.
  if (listenSocket_ >= 0) shutdown(listenSocket_, SHUT_RDWR);
}

void ConnectionEngine::Shutdown() {
  // Closing the port and joining the workers first ensures that no completion handler is running
  // while the remaining connections are closed.
  if (port_) port_->Close();
  workers_.Join();
  std::vector<Connection*> left;
  {
    std::lock_guard<std::mutex> lock(connectionsMutex_);
    // A copy is taken because CloseConnection erases from the set under the same mutex.
    left.assign(connections_.begin(), connections_.end());
  }
  for (Connection* c : left) CloseConnection(c, false);
  if (listenSocket_ >= 0) {
    close(listenSocket_);
    listenSocket_ = -1;
  }
  port_ = nullptr;
  ownedPort_.reset();
}

void ConnectionEngine::Log(Connection* conn, int level, const std::string& direction,
                           std::string_view text, bool sent) {
  // Entries more detailed than the configured LogLevel are dropped.
  if (static_cast<uint32_t>(level) > Settings()->LogLevel) return;
  WriteLog(level, conn->socket, conn->session->peerAddress, direction, text, "n",
           conn->session->userName, sent);
}

void ConnectionEngine::Accept(int fd) {
  auto* conn = new (std::nothrow) Connection;
  if (!conn) {
    close(fd);
    return;
  }
  conn->socket = fd;
  std::string peer = PeerAddressText(fd);
  conn->session = CreateSession(peer, localAddressText_, fd);
  std::string greeting;
  FeedRecord entry;
  // A peer missing from the feed list gets the permission-denied reply and is closed at once.
  bool admitted = FindPeerFeed(peer, entry);
  if (admitted) {
    ApplyClientRights(*conn->session, RightsOf(entry));
    greeting = FormatGreeting(*conn->session, FormatLocalDate());
  } else {
    greeting = kPermissionDeniedReply;
  }
  // The socket buffer of a new connection takes the greeting at once; never wait on a peer here.
  ssize_t n = send(fd, greeting.data(), greeting.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  // A partial send counts as failure, because the greeting is never resent.
  bool sent = n == static_cast<ssize_t>(greeting.size());
  if (!admitted || !sent) {
    close(fd);
    delete conn;
    return;
  }
  // The connection pointer is the completion key, which is how HandleCompletion finds it.
  if (!port_->Associate(fd, &conn->overlapped, reinterpret_cast<uintptr_t>(conn))) {
    LogSystem(kLogError, std::string("Cannot serve a connection: ") + std::strerror(errno) + "\r\n");
    CloseWithReset(fd);
    delete conn;
    return;
  }
  {
    // Registration and the state are set before the first read, because once the read starts its
    // completion is handled by a worker thread.
    std::lock_guard<std::mutex> lock(connectionsMutex_);
    connections_.insert(conn);
  }
  conn->ioState = iostate::kCommandRead;
  PostRead(conn);
}

void ConnectionEngine::PostRead(Connection* conn) {
  if (!port_->StartReceive(&conn->overlapped, kReadSize)) CloseConnection(conn, false);
}

void ConnectionEngine::StartReply(Connection* conn, int state, std::string reply) {
  // The state tells HandleCompletion what to do when this send finishes; a failure to start closes
  // the connection.
  conn->ioState = state;
  if (!port_->StartSend(&conn->overlapped, std::move(reply))) CloseConnection(conn, false);
}

void ConnectionEngine::HandleCompletion(aio::Completion& c) {
  auto* conn = reinterpret_cast<Connection*>(c.key);
  if (!conn) return;
  // A failed operation, or a receive of zero bytes because the peer has closed, ends the
  // connection with a reset.
  if (!c.ok || (c.kind == aio::OpKind::kReceive && c.bytes == 0)) {
    CloseConnection(conn, false);
    return;
  }
  // During a stop the connection is left in the set for Shutdown to close.
  if (StopRequested()) return;  // the connection is closed by Shutdown
  if (conn->session->state == sessionstate::kQuit) {
    // After QUIT the reply has been sent, so the socket is closed normally rather than reset.
    CloseConnection(conn, true);
    return;
  }
  switch (conn->ioState) {
    case iostate::kReplySend:
      conn->ioState = iostate::kCommandRead;
      ProcessInput(conn);
      return;
    case iostate::kFileSend: {
      // Number of file bytes the transmit sent, used for logging.
      uint64_t fileBytes = conn->overlapped.partBytes;
      if (conn->actionCode != static_cast<int>(AnswerKind::kFileUnlogged)) LogSentPart(conn, fileBytes);
      if (conn->file >= 0) close(conn->file);
      conn->file = -1;
      if (conn->actionCode != static_cast<int>(AnswerKind::kFileUnlogged)) {
        std::string count = std::to_string(fileBytes);
        Log(conn, kLogInfo, "<BYTES>" + count, "Transfer of " + count + " bytes completed", true);
      }
      Session& s = *conn->session;
      // A temporary file attached to the session is removed once it has been sent.
      if (!s.tempFileName.empty()) {
        unlink(s.tempFileName.c_str());
        s.tempFileName.clear();
      }
      conn->ioState = iostate::kCommandRead;
      ProcessInput(conn);
      return;
    }
    case iostate::kGoAheadSend:
      // The go-ahead reply has gone out, so receiving of the article begins.
      BeginUpload(conn);
      return;
    case iostate::kArticleRead: {
      std::string data = std::move(conn->overlapped.received);
      FeedUpload(conn, data);
      return;
    }
    case iostate::kFinalReplySend:
      // The final upload reply has gone out; the upload state is dropped and command reading
      // resumes.
      conn->upload.reset();
      conn->session->tempFileName.clear();
      conn->session->uploadFile = -1;
      conn->ioState = iostate::kCommandRead;
      ProcessInput(conn);
      return;
    default: {
      std::string data = std::move(conn->overlapped.received);
      conn->lines.Append(data);
      // With Telnet connections denied every received piece is a command of its own.
      if ((Settings()->Flags & flags::kDenyTelnet) && !data.empty() && data.back() != '\n') {
        conn->lines.Append("\n");
      }
      ProcessInput(conn);
      return;
    }
  }
}

// Only one operation is outstanding per connection. Lines are run until a command starts a send,
// an overlong line is answered with 501, or more input is needed and a read is posted.
void ConnectionEngine::ProcessInput(Connection* conn) {
  std::string line;
  for (;;) {
    switch (conn->lines.Next(line)) {
      case LineSplitter::Result::kLine:
        if (RunCommand(conn, line)) return;  // an operation is under way; conn is not ours now
        continue;
      case LineSplitter::Result::kTooLong:
        Log(conn, kLogDebug, "<--", kSyntaxErrorReply, true);
        StartReply(conn, iostate::kReplySend, kSyntaxErrorReply);
        return;
      case LineSplitter::Result::kNone:
        PostRead(conn);
        return;
    }
  }
}

// Returns true when an asynchronous send has started; any other answer kind returns false, and
// ProcessInput goes on to the next buffered line.
bool ConnectionEngine::RunCommand(Connection* conn, const std::string& text) {
  bool admin = IsAdminChannel(text);
  if (!admin) Log(conn, kLogDebug, "-->", text, false);
  Answer answer = DispatchCommand(conn->session.get(), text);
  switch (answer.kind()) {
    case AnswerKind::kReply:
    case AnswerKind::kReplyOk:
    case AnswerKind::kReplyUnlogged:
      if (answer.Logged()) Log(conn, kLogDebug, "<--", answer.reply(), true);
      StartReply(conn, iostate::kReplySend, answer.reply());
      return true;
    case AnswerKind::kFile:
    case AnswerKind::kFileUnlogged:
    case AnswerKind::kHead:
    case AnswerKind::kBody:
      StartFileSend(conn, answer.code(), answer.reply(), answer.ReleaseFile());
      return true;
    case AnswerKind::kReceive: {
      Session& s = *conn->session;
      // Upload timing and the byte count start at the go-ahead reply.
      s.uploadStart = TickCount();
      s.receivedBytes = 0;
      Log(conn, kLogDebug, "<--", answer.reply(), true);
      StartReply(conn, iostate::kGoAheadSend, answer.reply());
      return true;
    }
    default:
      return false;
  }
}

void ConnectionEngine::StartFileSend(Connection* conn, int code, const std::string& reply,
                                     int file) {
  conn->ioState = iostate::kFileSend;
  conn->actionCode = code;
  conn->file = file;
  // The part of the article text to send: [start, start + length), length -1 up to the end.
  // A scrambled file holds the text after its one-byte mark and is unscrambled on the way.
  bool scrambled = file >= 0 && IsScrambledFile(file);
  off_t textOffset = scrambled ? 1 : 0;
  uint64_t start = 0;
  int64_t length = -1;
  // For HEAD and BODY the first kHeaderLimit + 4 bytes of the text are split. HEAD sends [0,
  // headLength); BODY sends from bodyOffset to the end.
  if (file >= 0 && (code == static_cast<int>(AnswerKind::kHead) || code == static_cast<int>(AnswerKind::kBody))) {
    std::string text(kHeaderLimit + 4, '\0');
    ssize_t n = pread(file, text.data(), text.size(), textOffset);
    text.resize(n > 0 ? static_cast<size_t>(n) : 0);
    if (scrambled) UnscrambleBytes(text.data(), text.size());
    ArticleSplit split = SplitArticleText(text);
    if (code == static_cast<int>(AnswerKind::kHead)) {
      length = static_cast<int64_t>(split.headLength);
    } else {
      start = split.bodyOffset;
    }
  }
  // For example, a BODY from a scrambled file whose separator sits at 300 gives a sendOffset of 1
  // + 304 = 305.
  conn->sendOffset = textOffset + static_cast<off_t>(start);
  conn->sendScrambled = scrambled;
  aio::TransmitPart part;
  // The port transmits a plain file directly from its start offset, since the text offset is 0 for
  // such files.
  if (file >= 0 && !scrambled) {
    part.file = file;
    part.offset = static_cast<off_t>(start);
    part.toEnd = length < 0;
    part.length = length < 0 ? 0 : static_cast<uint64_t>(length);
  } else if (file >= 0) {
    part.source = ScrambledPart(file, conn->sendOffset, length);
  }
  if (code != static_cast<int>(AnswerKind::kFileUnlogged)) Log(conn, kLogDebug, "<--", reply, true);
  if (!port_->StartTransmit(&conn->overlapped, reply, std::move(part), kTerminator)) {
    CloseConnection(conn, false);
  }
}

// At the most detailed level the sent part is read again and logged in pieces.
void ConnectionEngine::LogSentPart(Connection* conn, uint64_t bytes) {
  // The sent range is read again from sendOffset for exactly the byte count transmitted, with the
  // same unscrambling.
  if (conn->file < 0 || Settings()->LogLevel < kLogExtended) return;
  char piece[4095];
  auto read = conn->sendScrambled ? ScrambledPart(conn->file, conn->sendOffset, static_cast<int64_t>(bytes))
                                  : PlainPart(conn->file, conn->sendOffset, static_cast<int64_t>(bytes));
  for (ssize_t n; (n = read(piece, sizeof piece)) > 0;) {
    Log(conn, kLogExtended, "<DATA>", std::string_view(piece, static_cast<size_t>(n)), true);
  }
}

void ConnectionEngine::BeginUpload(Connection* conn) {
  conn->ioState = iostate::kArticleRead;
  conn->upload = std::make_unique<ArticleUpload>();
  if (conn->upload->Open()) {
    conn->session->uploadFile = conn->upload->File();
    conn->session->tempFileName = conn->upload->Path();
  }
  // Bytes already buffered after the command line are the start of the article.
  std::string rest = conn->lines.TakeRest();
  if (rest.empty()) {
    PostRead(conn);
  } else {
    FeedUpload(conn, rest);
  }
}

void ConnectionEngine::FeedUpload(Connection* conn, std::string_view data) {
  Log(conn, kLogExtended, "<DATA>", data, false);
  std::string rest;
  conn->upload->Feed(data, rest);
  // The received count is narrowed to 32 bits for the session.
  conn->session->receivedBytes = static_cast<int32_t>(conn->upload->ReceivedBytes());
  if (!conn->upload->Done()) {
    PostRead(conn);
    return;
  }
  // Bytes after the end of the article are the next command input.
  conn->lines.Append(rest);
  FinishUpload(conn);
}

void ConnectionEngine::FinishUpload(Connection* conn) {
  Session& s = *conn->session;
  std::string count = std::to_string(s.receivedBytes);
  Log(conn, kLogInfo, "<BYTES>" + count, "Transfer of " + count + " bytes completed", false);
  std::string error;
  UploadResult result = UploadResult::kFailed;
  // The checks run in order: a write failure first, then a missing store hook, then the store
  // itself. An exception from the hook becomes kFailed with a general message.
  if (conn->upload->Failed()) {
    error = kUploadWriteFailed;
  } else if (!Hooks().storeArticle) {
    error = kStoreUnavailable;
  } else {
    StoreRequest req;
    req.file = conn->upload->File();
    req.path = conn->upload->Path();
    req.peerAddress = s.peerAddress;
    req.isPost = s.uploadIsPost;
    req.serverMode = s.serverMode;
    req.rights = s.rights;
    req.accessList = s.accessList;
    req.offeredId = s.offeredId;
    // The file is rewound so that the hook reads the article from its first byte.
    lseek(req.file, 0, SEEK_SET);
    try {
      result = Hooks().storeArticle(req, error);
    } catch (...) {
      result = UploadResult::kFailed;
      error = "General failure on server";
    }
  }
  std::string reply;
  if (result == UploadResult::kStored) {
    // Unsigned subtraction of the two ticks stays correct across a wrap of the 32-bit counter.
    std::string elapsed = FormatElapsed(TickCount() - s.uploadStart);
    reply = s.uploadIsPost
                ? "240 " + count + " bytes received in " + elapsed + "; Article posted successful\r\n"
                : "235 " + count + " bytes received in " + elapsed +
                      "; Article transfered successful\r\n";
  } else {
    // The failure is reported through the hook before the peer gets 441, 436 or 437.
    if (Hooks().notifyUploadFailure) Hooks().notifyUploadFailure("Client: " + s.peerAddress, error);
    if (s.uploadIsPost) {
      reply = "441 Posting failed; " + error + "\r\n";
    } else {
      // A refused article is not offered again (437); a failure of ours may be retried (436).
      reply = (result == UploadResult::kFailed ? "436" : "437") + std::string(" Transfer failed; ") +
              error + "\r\n";
    }
  }
  Log(conn, kLogDebug, "<--", reply, true);
  StartReply(conn, iostate::kFinalReplySend, std::move(reply));
}

void ConnectionEngine::CloseConnection(Connection* conn, bool afterQuit) {
  // The socket is dissociated from the port before it is closed. A normal close is used only after
  // QUIT; every other case resets the connection.
  if (port_) port_->Dissociate(conn->socket);
  if (afterQuit) {
    close(conn->socket);
  } else {
    CloseWithReset(conn->socket);
  }
  if (conn->file >= 0) close(conn->file);
  Session& s = *conn->session;
  // The session's temporary file is unlinked here only when it is not the upload's file, which the
  // upload reset below handles.
  bool listFile = !s.tempFileName.empty() && (!conn->upload || conn->upload->Path() != s.tempFileName);
  if (listFile) unlink(s.tempFileName.c_str());
  conn->upload.reset();  // an unfinished upload leaves no file
  FreeSession(conn->session);
  {
    std::lock_guard<std::mutex> lock(connectionsMutex_);
    connections_.erase(conn);
  }
  delete conn;
}

}  // namespace bvk
