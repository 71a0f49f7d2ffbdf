/*
 * Runs the administration session over a TCP socket. Connect resolves the host, tries each address
 * against one shared deadline, reads the greeting, sends the login and keeps the channel only when
 * the reply starts with "200". Exchange sends one request line, then gathers its reply piece by
 * piece in Receive until Complete judges it whole for the ReplyKind asked. A failed send, or a
 * failed reply under kEndSession or from a closed peer, ends the session through EndLost. The
 * process holds at most one channel in a function-local static, set by SetAdminSocket and read by
 * AdminSocket.
 */
#include "admindlg/adminchannel.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "admindlg/adminstrings.h"
#include "common/adminrecords.h"
#include "common/clientsocket.h"
#include "uikit/strings.h"
#include "uikit/uiservices.h"

namespace bvk::admin {

namespace {

constexpr std::string_view kQuitLine = "PUTSTREAM QUIT\r\n";

// Receive calls this after each piece it appends. For kListing, "a\r\n.\r\n" is complete through
// the "\r\n.\r\n" search, and an empty listing ".\r\n" is complete through the starts_with test.
bool Complete(const std::string& reply, ReplyKind kind) {
  switch (kind) {
    // The first piece is always accepted, so Receive stops after a single read.
    case ReplyKind::kPiece: return true;
    case ReplyKind::kLine:
    case ReplyKind::kQuiet: return reply.find("\r\n") != std::string::npos;
    case ReplyKind::kListing:
      return reply.starts_with(".\r\n") || reply.find("\r\n.\r\n") != std::string::npos;
    case ReplyKind::kSettings:
      // The settings line has no line end, so it also counts as whole once it holds at least
      // kSettingsLineFields "|" characters.
      return reply.find("\r\n") != std::string::npos ||
             static_cast<size_t>(std::count(reply.begin(), reply.end(), '|')) >= kSettingsLineFields;
    case ReplyKind::kGroupPage: {
      // Entries are lines of "|"-ended fields; a first line without one is a refusal.
      if (reply.ends_with("|||")) return true;
      const size_t end = reply.find("\r\n");
      // When the first "|" lies after the first CR LF, or there is none (npos is greater than any
      // end), the first line is a refusal. For example, "500 denied\r\n" has end 10 and no "|", so
      // it is complete.
      return end != std::string::npos && reply.find('|') > end;
    }
  }
  return false;
}

// A connected blocking socket to one address, or -1; waits at most waitMs.
int ConnectAddress(const addrinfo& a, int waitMs, bool& socketFailed) {
  // The socket is non-blocking so that connect returns EINPROGRESS and poll can bound the wait.
  // CLOEXEC keeps the descriptor out of child processes.
  int fd = ::socket(a.ai_family, a.ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a.ai_protocol);
  if (fd < 0) {
    socketFailed = true;
    return -1;
  }
  if (::connect(fd, a.ai_addr, a.ai_addrlen) != 0) {
    int err = errno;
    // Any other error is an immediate refusal: the descriptor is closed and the caller moves to
    // the next address.
    if (err != EINPROGRESS) {
      ::close(fd);
      return -1;
    }
    pollfd p{fd, POLLOUT, 0};
    socklen_t len = sizeof err;
    int r;
    do {
      // A wait of zero or less is passed as 0, so poll returns at once.
      r = ::poll(&p, 1, waitMs > 0 ? waitMs : 0);
    } while (r < 0 && errno == EINTR);
    // Being writable is not enough: SO_ERROR shows whether the connection succeeded. r of 0 means
    // the wait ran out.
    if (r != 1 || ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) {
      ::close(fd);
      return -1;
    }
  }
  int flags = ::fcntl(fd, F_GETFL);
  ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

// The process's only channel, created empty on first use.
std::unique_ptr<AdminChannel>& Current() {
  static std::unique_ptr<AdminChannel> channel;
  return channel;
}

}  // namespace

std::optional<std::string> AdminChannel::Exchange(std::string_view line, ReplyKind kind,
                                                  OnFailure onFailure) {
  if (!open_) return std::nullopt;
  std::string data(line);
  // CR LF is appended only when missing. "GETSTREAM DRIVES" goes out as "GETSTREAM DRIVES\r\n",
  // and a line that already ends with it goes out unchanged.
  if (!data.ends_with("\r\n")) data += "\r\n";
  if (!Send(data)) {
    EndLost();
    return std::nullopt;
  }
  auto reply = Receive(kind);
  if (!reply) {
    // Under kKeepSession a silent service keeps the session. A peer that has closed still ends it,
    // since its socket can carry nothing more.
    if (onFailure == OnFailure::kEndSession || PeerClosed()) EndLost();
    return std::nullopt;
  }
  return reply;
}

void AdminChannel::Disconnect() {
  if (!open_) return;
  // open_ is cleared first, so AdminSocket stops returning this channel and a second Disconnect or
  // CloseEnded returns at once.
  open_ = false;
  const bool sent = Send(kQuitLine);
  CloseTransport();
  // Only a failed quit line produces a message; the socket is closed either way.
  if (!sent) ui::Services().MessageBox(kStrConnectionBroken, kStrError, ui::kMbOk | ui::kMbIconExclamation);
}

void AdminChannel::CloseEnded() {
  if (!open_) return;
  open_ = false;
  CloseTransport();
}

// Unlike Disconnect, this does not test open_ and ignores whether the quit line went out. It
// always closes and shows the warning.
void AdminChannel::EndLost() {
  open_ = false;
  Send(kQuitLine);
  CloseTransport();
  // The texts are registered before Str looks up kStrConnectionBroken and kStrNowLocal.
  AddAdminStrings();
  ui::Services().MessageText(ui::Str(kStrConnectionBroken) + QLatin1Char('\n') + ui::Str(kStrNowLocal),
                             ui::Str(kStrError), ui::kMbOk | ui::kMbIconExclamation);
}

SocketAdminChannel::SocketAdminChannel(std::string host, int port, int fd, const AdminWaits& waits)
    : AdminChannel(std::move(host), port), fd_(fd), waits_(waits) {}

// Closes the socket without sending the quit line.
SocketAdminChannel::~SocketAdminChannel() { CloseTransport(); }

SocketAdminChannel::Result SocketAdminChannel::Connect(const std::string& host, int port,
                                                       const std::string& login,
                                                       const std::string& password,
                                                       const AdminWaits& waits) {
  Result result;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  const std::string service = std::to_string(port);
  // An empty host counts as unknown without a lookup. AF_UNSPEC lets both IPv4 and IPv6 addresses
  // be tried.
  if (host.empty() || ::getaddrinfo(host.c_str(), service.c_str(), &hints, &list) != 0 || !list) {
    result.errorId = kStrHostUnknown;
    return result;
  }
  // One deadline covers all addresses. With connectMs 45000, if the first address uses up the
  // whole 45 s, left is ≤ 0 and no further address is tried.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waits.connectMs);
  int fd = -1;
  bool socketFailed = false;
  for (addrinfo* a = list; a && fd < 0; a = a->ai_next) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    fd = ConnectAddress(*a, static_cast<int>(left.count()), socketFailed);
  }
  ::freeaddrinfo(list);
  if (fd < 0) {
    // If socket() failed for any address, kStrSocketError is reported, even when other addresses
    // merely did not answer.
    result.errorId = socketFailed ? kStrSocketError : kStrNoResponse;
    return result;
  }
  // The constructor is private, hence new. On every failure return below, the unique_ptr's
  // destructor closes the socket.
  std::unique_ptr<SocketAdminChannel> channel(new SocketAdminChannel(host, port, fd, waits));
  // The greeting is read as kQuiet and its content is not checked.
  if (!channel->Receive(ReplyKind::kQuiet)) {
    result.errorId = kStrGeneralFailure;
    return result;
  }
  // Login and password are joined by "|", which is why CanConnect refuses that character in them.
  if (!channel->Send("PUTSTREAM LOGIN " + login + "|" + password + "\r\n")) {
    result.errorId = kStrGeneralFailure;
    return result;
  }
  auto reply = channel->Receive(ReplyKind::kPiece);
  if (!reply) {
    result.errorId = kStrGeneralFailure;
    return result;
  }
  // Any reply not starting with "200" is reported as an invalid password.
  if (!reply->starts_with("200")) {
    result.errorId = kStrInvalidPassword;
    return result;
  }
  result.channel = std::move(channel);
  return result;
}

bool SocketAdminChannel::Send(std::string_view data) {
  // Only a SendAll result of 1 counts as success. A closed descriptor sends nothing.
  return fd_ >= 0 && SendAll(fd_, data) == 1;
}

std::optional<std::string> SocketAdminChannel::Receive(ReplyKind kind) {
  if (fd_ < 0) return std::nullopt;
  std::string reply;
  // The first piece may take firstMs (45000 by default). Every later piece must come within nextMs
  // (2000), so a reply stalled for more than 2 s midway is lost.
  int wait = waits_.firstMs;
  for (;;) {
    char piece[kReceivePieceSize + 1];
    const int n = ReceiveLine(fd_, piece, sizeof piece, false, wait);
    if (n <= 0) {
      // Partial data is accepted on silence only for kQuiet and kSettings, whose replies may lack
      // an end marker. If the peer has closed, even these give nullopt.
      if ((kind == ReplyKind::kQuiet || kind == ReplyKind::kSettings) && !reply.empty() && !PeerClosed()) {
        return reply;
      }
      return std::nullopt;
    }
    reply.append(piece, static_cast<size_t>(n));
    // Past kMaxReplyBytes (64 KiB) the whole reply is refused.
    if (reply.size() > kMaxReplyBytes) return std::nullopt;
    if (Complete(reply, kind)) return reply;
    wait = waits_.nextMs;
  }
}

bool SocketAdminChannel::PeerClosed() {
  if (fd_ < 0) return true;
  char c;
  // Peeks one byte without blocking or consuming it. 0 means an orderly close, EAGAIN, EWOULDBLOCK
  // or EINTR mean still open, and other errors count as closed.
  const ssize_t n = ::recv(fd_, &c, 1, MSG_PEEK | MSG_DONTWAIT);
  if (n == 0) return true;
  return n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR;
}

void SocketAdminChannel::CloseTransport() {
  if (fd_ >= 0) ::close(fd_);
  // With fd_ at -1, Send and Receive refuse and a second call closes nothing.
  fd_ = -1;
}

AdminChannel* AdminSocket() {
  auto& channel = Current();
  // Null both when no channel is set and when the held one has ended, so an ended session reads as
  // local mode.
  return channel && channel->IsOpen() ? channel.get() : nullptr;
}

void SetAdminSocket(std::unique_ptr<AdminChannel> channel) {
  auto& current = Current();
  // Only a channel other than the new one is disconnected. The assignment then destroys it, and
  // its destructor closes the socket.
  if (current && current.get() != channel.get()) current->Disconnect();
  current = std::move(channel);
}

}  // namespace bvk::admin
