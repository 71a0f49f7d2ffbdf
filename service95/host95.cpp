/*
 * Serves the host's sockets on the Qt event loop. A notifier on the listening socket takes waiting
 * connections, and each admitted one gets a slot, a SlotConnection and a Watch with read and write
 * notifiers and an optional pause timer. Socket events go to the slot's connection, and Carry
 * turns its answer into re-enabled notifiers, a pause timer or a Release. The slot index is also
 * the index into watches_, so a Watch means something only while its slot is taken. Each
 * connection added or removed is reported through ActiveChanged.
 */
#include "service95/host95.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <cstring>
#include <optional>

#include "common/eventlog.h"
#include "common/settings.h"
#include "platform/net.h"
#include "service/engine/connection.h"
#include "service95/access95.h"

namespace bvk {

namespace {

// The backlog passed to bvk::OpenListener.
constexpr int kBacklog = 4;
// The size of the stack buffer that one readable event fills at most once; bytes left in the
// socket keep the notifier readable for the next pass of the loop.
constexpr size_t kReadSize = 16 * 1024;

// Sends without blocking and without SIGPIPE when the peer has gone; a full socket gives -1 with
// EAGAIN, which OutputQueue::Flush reads as blocked.
OutputQueue::Writer SocketWriter(int fd) {
  return [fd](const char* data, size_t size) {
    return ::send(fd, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
  };
}

// The refusal fits into the buffer of a new socket; it is never waited for.
void Refuse(int fd, const char* reply = kPermissionDeniedReply) {
  // The result is ignored: the socket is closed whether the reply went out or not.
  ssize_t n = ::send(fd, reply, std::strlen(reply), MSG_NOSIGNAL | MSG_DONTWAIT);
  (void)n;
  ::close(fd);
}

// Deleted later: the notifier may be the one whose signal is being delivered.
void Drop(std::unique_ptr<QSocketNotifier>& notifier) {
  if (!notifier) return;
  notifier->setEnabled(false);
  // Release gives the object to the event loop, so the unique_ptr is empty afterwards and a second
  // Drop does nothing.
  notifier.release()->deleteLater();
}

// The same hand-over for a timer, which is stopped first so it cannot fire before its deletion.
void Drop(std::unique_ptr<QTimer>& timer) {
  if (!timer) return;
  timer->stop();
  timer.release()->deleteLater();
}

}  // namespace

bool Host95::OpenListener() {
  auto settings = Settings();
  std::string address;
  if (settings->Flags & flags::kSpecialIp) address = settings->UseSpecialIP;
  const int port = static_cast<int>(settings->Port);
  int fd = bvk::OpenListener(address, port, kBacklog, true);
  if (fd < 0) {
    const int error = errno;
    WriteLog(kLogError, 0, "SYSTEM", "***",
             "Cannot listen on port " + std::to_string(port) + ": " + std::strerror(error) + "\r\n");
    errno = error;  // the caller tells the cause
    return false;
  }
  // Without the special address the listener is on every address, so the text is fixed instead of
  // read back from the socket.
  localAddressText_ = address.empty() ? "0.0.0.0" : LocalAddressText(fd);
  listener_ = fd;
  // The notifier is made only after listener_ is set, since AcceptAll reads it.
  accept_ = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
  QObject::connect(accept_.get(), &QSocketNotifier::activated, [this] { AcceptAll(); });
  return true;
}

int Host95::ListeningPort() const { return listener_ >= 0 ? LocalPort(listener_) : -1; }

// The accept notifier goes before the descriptor is closed. Each taken slot is released
// gracefully, which runs its afterQuit and lowers the active count.
void Host95::Close() {
  Drop(accept_);
  if (listener_ >= 0) ::close(listener_);
  listener_ = -1;
  for (size_t i = 0; i < kSessionSlots; ++i) {
    if (slots_.At(static_cast<int>(i))) Release(static_cast<int>(i), true);
  }
}

void Host95::ActiveChanged() {
  if (activeChanged_) activeChanged_(active_.Busy());
}

// Takes every waiting connection in one call. It ends on EAGAIN, on an error it does not retry, or
// on a shortage outcome that pauses or has nothing to take.
void Host95::AcceptAll() {
  for (;;) {
    int fd = accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd >= 0) {
      // Only descriptors that Admit lets through reach Accept; the loop goes on either way.
      if (shortage_.Admit(fd)) Accept(fd);
      continue;
    }
    const int e = errno;
    if (e == EINTR) continue;
    if (DescriptorShortage::IsShortage(e)) {
      shortage_.Report(e);
      // Out of descriptors: Take works on the listener, and its outcome says whether a connection
      // was refused, whether one was accepted on the descriptor it hands back, or whether
      // accepting should pause.
      DescriptorShortage::Outcome taken = shortage_.Take(listener_, SOCK_NONBLOCK | SOCK_CLOEXEC);
      switch (taken.kind) {
        case DescriptorShortage::Outcome::Kind::kRefused:
          continue;
        case DescriptorShortage::Outcome::Kind::kAccepted:
          Accept(taken.socket);
          continue;
        case DescriptorShortage::Outcome::Kind::kPause:
          PauseAccepting();
          return;
        case DescriptorShortage::Outcome::Kind::kNone:
          return;
      }
    }
    // A shortage of kernel memory gets no help from the spare descriptor, so accepting only
    // pauses.
    if (e == ENOBUFS || e == ENOMEM) {
      shortage_.Report(e);
      PauseAccepting();
      return;
    }
    if (e != EAGAIN && e != EWOULDBLOCK) {
      // A connection aborted before it was taken: the host goes on.
      WriteLog(kLogError, 0, "SYSTEM", "***", std::string("Accept failed: ") + std::strerror(e) + "\r\n");
      ActiveChanged();
    }
    return;
  }
}

void Host95::PauseAccepting() {
  // The waiting connection keeps the listener readable: no notice of it for a while.
  accept_->setEnabled(false);
  // The notifier is the context object, so the call is cancelled once deleteLater has deleted it;
  // the null check covers a timeout between the release and the deletion.
  QTimer::singleShot(static_cast<int>(DescriptorShortage::kPauseMs), accept_.get(), [this] {
    if (accept_) accept_->setEnabled(true);
  });
}

void Host95::Accept(int fd) {
  // A full table is refused before any session exists, with the permission-denied reply.
  if (slots_.Full()) {
    Refuse(fd);
    return;
  }
  SetNoDelay(fd);
  const std::string peer = PeerAddressText(fd);
  auto conn = std::make_unique<SlotConnection>(fd, CreateSession(peer, localAddressText_, fd), commands_);
  // The raw pointer is kept because conn is moved into the table on the next line.
  SlotConnection* c = conn.get();
  const int slot = slots_.Add(std::move(conn));
  active_.Add();
  ActiveChanged();
  FeedSnapshotSource::PeerCheck check = feeds_.CheckPeer(peer);
  if (!check.entry) {
    // The check failed after the slot was taken and counted, so both are undone before the
    // refusal.
    slots_.Free(slot);
    active_.Remove();
    ActiveChanged();
    // Out of descriptors or memory the peer could not be checked, which is no refusal.
    Refuse(fd, check.unavailable ? kUnavailableReply : kPermissionDeniedReply);
    if (check.unavailable) WriteLog(kLogError, 0, peer, "***", kCannotCheckPeerLog);
    return;
  }
  Session& session = c->GetSession();
  ApplyClientRights(session, Rights95(*check.entry));
  Watch& w = watches_[static_cast<size_t>(slot)];
  w.read = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
  w.write = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Write);
  // Both notifiers start off; Rewatch, reached through Carry of Start's result, turns on the ones
  // the slot wants.
  w.read->setEnabled(false);
  w.write->setEnabled(false);
  // The handlers look the connection up by index each time and return when the slot is empty.
  QObject::connect(w.read.get(), &QSocketNotifier::activated, [this, slot] { Readable(slot); });
  QObject::connect(w.write.get(), &QSocketNotifier::activated, [this, slot] { Writable(slot); });
  Carry(slot, c->Start(FormatGreeting95(session, FormatLocalDate()), SocketWriter(fd)));
}

void Host95::Readable(int slot) {
  SlotConnection* c = slots_.At(slot);
  if (!c) return;
  // Input arrived while the slot is not reading: Rewatch turns the read notifier off and leaves
  // the bytes in the socket.
  if (!c->WantsRead()) {
    Rewatch(slot);
    return;
  }
  char buffer[kReadSize];
  ssize_t n = ::recv(c->Socket(), buffer, sizeof buffer, 0);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
  // n == 0 is an orderly close by the peer and is released gracefully; a receive error drops the
  // connection through CloseWithReset.
  if (n <= 0) {
    Release(slot, n == 0);
    return;
  }
  Carry(slot, c->Received(std::string_view(buffer, static_cast<size_t>(n)), SocketWriter(c->Socket())));
}

void Host95::Writable(int slot) {
  SlotConnection* c = slots_.At(slot);
  if (!c) return;
  Carry(slot, c->Writable(SocketWriter(c->Socket())));
}

void Host95::Carry(int slot, SlotConnection::Next next) {
  switch (next) {
    case SlotConnection::Next::kContinue:
      Rewatch(slot);
      return;
    case SlotConnection::Next::kClose:
      Release(slot, true);
      return;
    case SlotConnection::Next::kFailed:
      Release(slot, false);
      return;
    case SlotConnection::Next::kPause: {
      Rewatch(slot);  // neither reads nor writes meanwhile
      Watch& w = watches_[static_cast<size_t>(slot)];
      // A timer left from an earlier pause is dropped, so a slot has one pause timer at most.
      Drop(w.pause);
      w.pause = std::make_unique<QTimer>();
      w.pause->setSingleShot(true);
      QObject::connect(w.pause.get(), &QTimer::timeout, [this, slot] {
        // The timer drops itself before Resume, so a kPause coming back from Resume can start a
        // new one; deleteLater keeps it alive until its signal returns.
        Drop(watches_[static_cast<size_t>(slot)].pause);
        if (SlotConnection* c = slots_.At(slot)) Carry(slot, c->Resume(SocketWriter(c->Socket())));
      });
      w.pause->start(static_cast<int>(slots_.At(slot)->PauseMs()));
      return;
    }
  }
}

// Turns each notifier on only while the slot wants that direction. It does nothing for an empty
// slot or for a Watch without notifiers.
void Host95::Rewatch(int slot) {
  SlotConnection* c = slots_.At(slot);
  Watch& w = watches_[static_cast<size_t>(slot)];
  if (!c || !w.read) return;
  w.read->setEnabled(c->WantsRead());
  w.write->setEnabled(c->WantsWrite());
}

void Host95::Release(int slot, bool graceful) {
  SlotConnection* c = slots_.At(slot);
  if (!c) return;
  const int fd = c->Socket();
  // What waits for the last reply to be out (a stop of the service) runs once the slot is closed.
  std::function<void()> then = graceful ? std::move(c->GetSession().afterQuit) : nullptr;
  Watch& w = watches_[static_cast<size_t>(slot)];
  // The notifiers go before the connection is freed and the descriptor closed, so no event arrives
  // for a closed descriptor.
  Drop(w.read);
  Drop(w.write);
  Drop(w.pause);
  slots_.Free(slot);
  if (graceful) {
    ::close(fd);
  } else {
    CloseWithReset(fd);
  }
  active_.Remove();
  ActiveChanged();
  // Runs last, after the count is lowered, so it sees the slot gone.
  if (then) then();
}

}  // namespace bvk
