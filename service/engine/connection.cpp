/*
 * Runs the connection engine. StartWorkers makes the completion port and worker pool, OpenListener
 * opens the listener, and ListenLoop accepts sockets, checks each peer against the feeds snapshot,
 * greets it and associates it with the port. Workers deliver each completion to HandleCompletion,
 * which hands the received bytes, sent count or end of a wait to the connection's conversation and
 * gives the returned step to Carry, which starts exactly one next operation. Connections live in a
 * set guarded by connectionsMutex_, and CloseConnection frees them; Shutdown follows ListenLoop
 * and closes whatever is left once the workers are joined.
 */
#include "service/engine/connection.h"

#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "common/eventlog.h"
#include "common/settings.h"
#include "platform/heap.h"
#include "platform/net.h"
#include "service/engine/descriptorshortage.h"
#include "service/engine/peeraccess.h"

namespace bvk {

namespace {

constexpr size_t kReadSize = 8192;

void LogSystem(int level, const std::string& text) {
  WriteLog(level, 0, "SYSTEM", "***", text);
}

}  // namespace

// A level is written when it does not exceed the configured LogLevel, read anew on every call.
bool Connection::Wants(int level) const {
  return static_cast<uint32_t>(level) <= Settings()->LogLevel;
}

// A transfer summary needs table logging as well as the level.
bool Connection::WantsTransferSummary(int level) const { return Wants(level) && LogsToTable(); }

// Each entry carries the socket, peer address and user name, so the session must exist while the
// conversation logs.
void Connection::Write(int level, std::string_view direction, std::string_view text, bool sent) {
  WriteLog(level, socket, session->peerAddress, direction, text, "n",
           session->userName, sent);
}

// Held entries stay buffered until Flush writes them out.
void Connection::Hold(int level, std::string_view direction, std::string_view text, bool sent) {
  HoldLog(level, socket, session->peerAddress, direction, text, "n", session->userName, sent);
}

void Connection::Flush() { FlushHeldLog(); }

// The login check comes first: a session that needs a login and may not post still gets 201 with
// "(authentication required)"; only a session needing neither restriction gets 200.
std::string FormatGreeting(const Session& s, const std::string& localDate, std::string_view platform) {
  std::string code = "200";
  std::string ending = " (posting allowed)\r\n";
  if (s.rights.loginRequired) {
    code = "201";
    ending = " (authentication required)\r\n";
  } else if (!s.rights.postingAllowed) {
    code = "201";
    ending = " (no posting)\r\n";
  }
  return code + " BRANTOVIK NNTP-Server (v" + kProductVersion + ") for " + std::string(platform) +
         " ready at " + localDate + ending;
}

// Example: 8 processors and a limit of 1024 give wanted 128, byFiles 1024/4/16 = 16, so 16
// workers; a limit of 64 gives byFiles 1, raised to kMinWorkers 4. A processor count of zero or
// less counts as one.
int DefaultWorkerCount(long processors, uint64_t openFileLimit) {
  const uint64_t wanted = static_cast<uint64_t>(processors > 0 ? processors : 1) * kWorkersPerProcessor;
  const uint64_t byFiles = openFileLimit / 4 / kDescriptorsPerWorker;
  const uint64_t n = std::min({wanted, byFiles, uint64_t{kMaxWorkers}});
  return static_cast<int>(std::max(n, uint64_t{kMinWorkers}));
}

ConnectionEngine::~ConnectionEngine() { Shutdown(); }

bool ConnectionEngine::StartWorkers(int workers) {
  ownedPort_ = std::make_unique<aio::CompletionPort>();
  if (!ownedPort_->Valid()) {
    ownedPort_.reset();
    return false;
  }
  port_ = ownedPort_.get();
  if (workers <= 0) {
    rlimit files{};
    // If getrlimit fails, 1024 open files are assumed.
    const uint64_t limit = ::getrlimit(RLIMIT_NOFILE, &files) == 0 ? files.rlim_cur : 1024;
    workers = DefaultWorkerCount(sysconf(_SC_NPROCESSORS_ONLN), limit);
  }
  // On failure the port is closed before the join, as in Shutdown, then both port pointers are
  // cleared.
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
  // Without the special-IP flag the address stays empty and the local address text is left at
  // 0.0.0.0.
  if (settings->Flags & flags::kSpecialIp) address = settings->UseSpecialIP;
  if (port < 0) port = static_cast<int>(settings->Port);
  int fd = bvk::OpenListener(address, port, SOMAXCONN);
  if (fd < 0) {
    // LogSystem may change errno, so it is saved and restored for the caller.
    const int error = errno;
    LogSystem(kLogError, "Cannot listen on port " + std::to_string(port) + ": " +
                             std::strerror(error) + "\r\n");
    errno = error;  // the caller reports the cause
    return false;
  }
  localAddressText_ = address.empty() ? "0.0.0.0" : LocalAddressText(fd);
  // Set under the lock because RequestStop may read the socket from another thread.
  std::lock_guard<RankedMutex> lock(listenMutex_);
  listenSocket_ = fd;
  return true;
}

int ConnectionEngine::ListeningPort() {
  std::lock_guard<RankedMutex> lock(listenMutex_);
  return listenSocket_ >= 0 ? LocalPort(listenSocket_) : -1;
}

size_t ConnectionEngine::OpenConnections() {
  std::lock_guard<RankedMutex> lock(connectionsMutex_);
  return connections_.size();
}

int ConnectionEngine::ListenLoop() {
  int listener;
  {
    std::lock_guard<RankedMutex> lock(listenMutex_);
    listener = listenSocket_;
  }
  // Needs both OpenListener and StartWorkers to have succeeded.
  if (listener < 0 || !port_) return -1;
  DescriptorShortage shortage;
  // The listener stays open until Shutdown, which comes after this loop.
  while (!stop_) {
    int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    int e = errno;
    // Out of descriptors, the shortage helper reports and tries to take a pending connection:
    // kRefused goes straight to the next accept, kPause sleeps kPauseMs first, and otherwise its
    // socket and error go down the normal path. A good accept may still be turned away by Admit.
    if (fd < 0 && DescriptorShortage::IsShortage(e) && !stop_) {
      shortage.Report(e);
      DescriptorShortage::Outcome taken = shortage.Take(listener, SOCK_CLOEXEC);
      if (taken.kind == DescriptorShortage::Outcome::Kind::kRefused) continue;
      if (taken.kind == DescriptorShortage::Outcome::Kind::kPause) {
        std::this_thread::sleep_for(std::chrono::milliseconds(DescriptorShortage::kPauseMs));
        continue;
      }
      fd = taken.socket;
      e = taken.error;
    } else if (fd >= 0 && !shortage.Admit(fd)) {
      continue;
    }
    if (fd < 0) {
      if (stop_) break;
      if (e == EINTR) continue;
      // The listener itself is unusable, so the loop ends and returns 0.
      if (e == EBADF || e == EINVAL || e == ENOTSOCK) break;
      // Transient: out of memory (reported as the shortage is), or a connection aborted before
      // it was taken.
      if (e == ENOBUFS || e == ENOMEM) {
        shortage.Report(e);
        std::this_thread::sleep_for(std::chrono::milliseconds(DescriptorShortage::kPauseMs));
      } else {
        LogSystem(kLogError, std::string("Accept failed: ") + std::strerror(e) + "\r\n");
      }
      continue;
    }
    // A socket accepted just as the stop arrives is closed unserved, so Shutdown never has to
    // close it.
    if (stop_) {
      close(fd);
      break;
    }
    SetNoDelay(fd);
    Accept(fd);
  }
  return 0;
}

// The flag is set before the shutdown so that an accept woken by the shutdown sees it.
void ConnectionEngine::RequestStop() {
  stop_ = true;
  std::lock_guard<RankedMutex> lock(listenMutex_);
  if (listenSocket_ >= 0) shutdown(listenSocket_, SHUT_RDWR);
}

void ConnectionEngine::Shutdown() {
  stop_ = true;
  // Closing the port ends the workers' waits so Join returns; connections are closed only after
  // that, when no worker can touch them.
  if (port_) port_->Close();
  workers_.Join();
  // The waits end on the stop flag; none may post for a connection closed below.
  later_.Stop();
  std::vector<Connection*> left;
  {
    std::lock_guard<RankedMutex> lock(connectionsMutex_);
    // Copied under the lock because CloseConnection takes the same lock to erase each entry.
    left.assign(connections_.begin(), connections_.end());
  }
  for (Connection* c : left) CloseConnection(c, false);
  {
    std::lock_guard<RankedMutex> lock(listenMutex_);
    if (listenSocket_ >= 0) close(listenSocket_);
    listenSocket_ = -1;
  }
  port_ = nullptr;
  ownedPort_.reset();
}

void ConnectionEngine::Accept(int fd) {
  // Without memory the socket is closed with no greeting at all.
  auto* conn = new (std::nothrow) Connection;
  if (!conn) {
    close(fd);
    return;
  }
  conn->socket = fd;
  std::string peer = PeerAddressText(fd);
  conn->session = CreateSession(peer, localAddressText_, fd);
  conn->conversation = std::make_unique<Conversation>(*conn->session, *conn, commands_);
  std::string greeting;
  // An entry admits the peer with its rights; an unavailable check gets the 400 reply to retry
  // later; anything else gets 502.
  FeedSnapshotSource::PeerCheck check = feeds_.CheckPeer(peer);
  bool admitted = check.entry.has_value();
  if (admitted) {
    ApplyClientRights(*conn->session, RightsOf(*check.entry));
    greeting = FormatGreeting(*conn->session, FormatLocalDate());
  } else if (check.unavailable) {
    greeting = kUnavailableReply;
  } else {
    greeting = kPermissionDeniedReply;
  }
  // The socket buffer of a new connection takes the greeting at once; never wait on a peer here.
  ssize_t n = send(fd, greeting.data(), greeting.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  // A partial send counts as failure: the connection is dropped rather than finishing the greeting
  // later.
  bool sent = n == static_cast<ssize_t>(greeting.size());
  if (!admitted || !sent) {
    close(fd);
    delete conn;
    // Out of descriptors or memory the peer could not be checked, which is no refusal. Logged
    // once its socket is closed: the log needs a descriptor too.
    if (check.unavailable) {
      WriteLog(kLogError, 0, peer, "***", kCannotCheckPeerLog);
    }
    return;
  }
  // The connection's address is the completion key that HandleCompletion turns back into the
  // connection.
  if (!port_->Associate(fd, &conn->overlapped, reinterpret_cast<uintptr_t>(conn))) {
    LogSystem(kLogError, std::string("Cannot serve a connection: ") + std::strerror(errno) + "\r\n");
    CloseWithReset(fd);
    delete conn;
    return;
  }
  {
    std::lock_guard<RankedMutex> lock(connectionsMutex_);
    // It is in the set before the first read, so Shutdown finds it even while that read is
    // outstanding.
    connections_.insert(conn);
  }
  PostRead(conn);
}

void ConnectionEngine::PostRead(Connection* conn) {
  // A read that cannot be started ends the connection at once.
  if (!port_->StartReceive(&conn->overlapped, kReadSize)) CloseConnection(conn, false);
}

void ConnectionEngine::HandleCompletion(aio::Completion& c) {
  auto* conn = reinterpret_cast<Connection*>(c.key);
  if (!conn) return;
  // A failed operation, or a receive of zero bytes (the peer closed), closes the connection.
  if (!c.ok || (c.kind == aio::OpKind::kReceive && c.bytes == 0)) {
    CloseConnection(conn, false);
    return;
  }
  // During a stop the completion is dropped; Shutdown closes the connection after joining the
  // workers.
  if (stop_) return;  // the connection is closed by Shutdown
  if (c.kind == aio::OpKind::kReceive) {
    std::string data = std::move(conn->overlapped.received);
    Carry(conn, conn->conversation->Received(data));
  } else if (c.kind == aio::OpKind::kPosted) {
    Carry(conn, conn->conversation->Resumed());
  } else {
    Carry(conn, conn->conversation->Sent(conn->overlapped.partBytes));
  }
}

void ConnectionEngine::Carry(Connection* conn, Step step) {
  switch (step.action) {
    case Step::Action::kRead:
      PostRead(conn);
      return;
    case Step::Action::kSend:
      if (!port_->StartSend(&conn->overlapped, std::move(step.bytes))) CloseConnection(conn, false);
      return;
    case Step::Action::kTransmit: {
      // A plain file goes out with sendfile; a scrambled one is unscrambled on the way.
      aio::TransmitPart part;
      const FilePart& p = step.part;
      // Example: offset 100 on a 60-byte text is clamped to 60, giving an empty part; a negative
      // length means up to the end.
      if (p.text) {
        // The conversation keeps the text until the completion.
        part.inMemory = true;
        part.bytes = std::string_view(*p.text).substr(
            std::min(static_cast<size_t>(p.offset), p.text->size()),
            p.length < 0 ? std::string_view::npos : static_cast<size_t>(p.length));
      } else if (p.file >= 0 && !p.scrambled) {
        part.file = p.file;
        part.offset = p.offset;
        // A negative length sets toEnd with length 0 rather than a count.
        part.toEnd = p.length < 0;
        part.length = p.length < 0 ? 0 : static_cast<uint64_t>(p.length);
      } else if (p.file >= 0) {
        part.source = ReadPart(p);
      }
      // The step's bytes go out before the part and its tail after it.
      if (!port_->StartTransmit(&conn->overlapped, std::move(step.bytes), std::move(part),
                                std::move(step.tail))) {
        CloseConnection(conn, false);
      }
      return;
    }
    case Step::Action::kClose:
      // The orderly end after a quit: a plain close, and the session's afterQuit action runs.
      CloseConnection(conn, true);
      return;
    case Step::Action::kWait: {
      // Nothing is outstanding on the socket meanwhile; the wait's end is the completion.
      aio::CompletionPort* port = port_;
      const auto key = reinterpret_cast<uintptr_t>(conn);
      // The callback captures only the port and key, so it never touches the connection; Shutdown
      // stops the waits before it frees connections.
      if (!later_.Start(std::move(step.wait), [port, key] { port->Post(key, 0); })) {
        CloseConnection(conn, false);
      }
      return;
    }
  }
}

void ConnectionEngine::CloseConnection(Connection* conn, bool afterQuit) {
  if (port_) port_->Dissociate(conn->socket);
  if (afterQuit) {
    close(conn->socket);
  } else {
    CloseWithReset(conn->socket);
  }
  // The quit action is moved out before the session is freed and runs only after the connection is
  // deleted.
  std::function<void()> then = afterQuit ? std::move(conn->session->afterQuit) : nullptr;
  // Closes a file being sent and deletes a list file and an unfinished upload.
  conn->conversation.reset();
  FreeSession(conn->session);
  {
    std::lock_guard<RankedMutex> lock(connectionsMutex_);
    // Erased under the lock, since Shutdown and OpenConnections read the set from other threads.
    connections_.erase(conn);
  }
  delete conn;
  // What the connection's answers took is free now: given back, so that a peak of many
  // connections is not held for good.
  TrimHeapNowAndThen();
  if (then) then();
}

}  // namespace bvk
