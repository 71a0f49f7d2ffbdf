/*
 * Reads and writes the client sockets without blocking in the system call: ReceiveLine polls
 * before each non-blocking recv and keeps the buffer NUL-terminated, and SendAll loops over
 * partial sends, polling briefly while the send buffer is full.
 */
#include "common/clientsocket.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <string_view>

namespace bvk {

namespace {
// Waits until data (or the peer's close) can be read; false when the wait ran out.
bool WaitReadable(int socket, int waitMs) {
  // The deadline is fixed once, so a restart after EINTR waits only the time left; past it, poll
  // is called with 0 and only checks.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd p{socket, POLLIN, 0};
    int r = ::poll(&p, 1, left.count() > 0 ? static_cast<int>(left.count()) : 0);
    if (r > 0) return true;
    if (r < 0 && errno == EINTR) continue;
    return false;
  }
}
}  // namespace

int ReceiveLine(int socket, char* buffer, size_t bufferSize, bool lineMode, int firstWaitMs) {
  if (!buffer || bufferSize == 0) return 0;
  buffer[0] = '\0';
  size_t total = 0;
  int wait = firstWaitMs;
  for (;;) {
    // One byte is kept for the terminating NUL; with bufferSize 1 the room is 0 at once and the
    // call returns 0 without reading.
    const size_t room = bufferSize - 1 - total;
    if (room == 0) return static_cast<int>(total);
    if (!WaitReadable(socket, wait)) return static_cast<int>(total);
    const size_t want = room < kReceivePieceSize ? room : kReceivePieceSize;
    ssize_t n;
    do {
      n = ::recv(socket, buffer + total, want, MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) continue;  // woken without data
    if (n <= 0) return static_cast<int>(total);  // closed or failed
    const std::string_view piece(buffer + total, static_cast<size_t>(n));
    total += piece.size();
    buffer[total] = '\0';
    // Line mode looks for CR LF in the new piece only; without it, the next piece is given
    // kNextPieceWaitMs.
    if (!lineMode || piece.find("\r\n") != std::string_view::npos) return static_cast<int>(total);
    wait = kNextPieceWaitMs;
  }
}

int SendAll(int socket, const char* data, size_t length) {
  size_t sent = 0;
  while (sent < length) {
    ssize_t n = ::send(socket, data + sent, length - sent, MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // A full send buffer waits up to 100 ms for room and tries again; any other error, or a send
    // of 0, ends with 0.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd p{socket, POLLOUT, 0};
      ::poll(&p, 1, 100);
      continue;
    }
    return 0;
  }
  return 1;
}

}  // namespace bvk
