/*
 * Hands out the bytes of one article transfer in a fixed order: head, then the file part, then
 * tail, through the stage machine in Next. The file part is read block by block with pread from a
 * private offset, unscrambled when needed, and cut by Cut once the line limit is reached. Line
 * counting starts after the header's first empty line and carries over between blocks. Only the
 * kept bytes advance the offset, and the descriptor's own position is moved there once the part
 * ends. TransmitArticle drains a source into a socket, waiting with poll whenever the socket is
 * full.
 */
#include "common/articlesource.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "common/scramble.h"

namespace bvk {

ArticleSource::ArticleSource(int fd, bool scrambled, long lineLimit, std::string head, std::string tail)
    : fd_(fd), scrambled_(scrambled), lineLimit_(lineLimit), head_(std::move(head)), tail_(std::move(tail)) {
  // The position is read only once here; from then on reads use pread at offset_, so the
  // descriptor itself does not move until the part ends.
  offset_ = ::lseek(fd_, 0, SEEK_CUR);
  if (offset_ < 0) {
    failed_ = true;
    stage_ = Stage::kEnd;
    return;
  }
  // Byte 0 of a scrambled file is the mark, never article text.
  if (scrambled_ && offset_ == 0) offset_ = 1;
}

size_t ArticleSource::Cut(const char* data, size_t length) {
  if (lineLimit_ < 0) return length;
  for (size_t i = 0; i < length; ++i) {
    char c = data[i];
    if (c != '\n') {
      // This is true only when CR is a line's first byte, so "\r\n" counts as empty but "a\r\n"
      // does not.
      lineIsCr_ = lineBytes_ == 0 && c == '\r';
      ++lineBytes_;
      continue;
    }
    // lineBytes_ survives between blocks, so a line split across two reads is still judged as one
    // line.
    bool empty = lineBytes_ == 0 || (lineBytes_ == 1 && lineIsCr_);
    lineBytes_ = 0;
    lineIsCr_ = false;
    if (!headerDone_) {
      if (empty) {
        headerDone_ = true;
        // With limit 0 the header's blank line is the last byte sent: "Subject: x\r\n\r\nbody" is
        // cut just after the second LF.
        if (lineLimit_ == 0) {
          limitReached_ = true;
          return i + 1;
        }
      }
      continue;
    }
    // For example, with limit 2 the block ends at the body's second LF, and i + 1 bytes are kept.
    if (++linesSent_ >= lineLimit_) {
      limitReached_ = true;
      return i + 1;
    }
  }
  return length;
}

ssize_t ArticleSource::ReadPart(char* buffer, size_t capacity) {
  if (failed_) return -1;
  if (partDone_) return 0;
  size_t want = std::min(capacity, kBlockSize);
  ssize_t n;
  do {
    n = ::pread(fd_, buffer, want, offset_);
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    failed_ = true;
    return -1;
  }
  size_t got = static_cast<size_t>(n);
  // Unscrambling comes before Cut so that line ends are found in the plain text.
  if (scrambled_) UnscrambleBytes(buffer, got);
  size_t keep = Cut(buffer, got);
  // Either the end of the file or a reached limit ends the part; every later call returns 0.
  if (got == 0 || limitReached_) partDone_ = true;
  offset_ += static_cast<off_t>(keep);
  if (partDone_) ::lseek(fd_, offset_, SEEK_SET);  // the file stands just after the sent text
  return static_cast<ssize_t>(keep);
}

std::string_view ArticleSource::Next() {
  for (;;) {
    switch (stage_) {
      case Stage::kHead:
        stage_ = Stage::kPart;
        // An empty head is skipped by looping on, because an empty view would mean the end.
        if (!head_.empty()) return head_;
        break;
      case Stage::kPart: {
        ssize_t n = ReadPart(block_, sizeof block_);
        if (n > 0) return std::string_view(block_, static_cast<size_t>(n));
        // A read error ends the transfer without the tail; Failed() tells this apart from a normal
        // end.
        if (n < 0) {
          stage_ = Stage::kEnd;
          return {};
        }
        stage_ = Stage::kTail;
        break;
      }
      case Stage::kTail:
        stage_ = Stage::kEnd;
        if (!tail_.empty()) return tail_;
        break;
      case Stage::kEnd:
        return {};
    }
  }
}

namespace {

// poll has no timeout, so it waits as long as needed for room. MSG_NOSIGNAL turns a closed peer
// into an error return instead of a signal, and a send of 0 bytes counts as failure.
bool SendAllBlocking(int socket, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::send(socket, data.data(), data.size(), MSG_NOSIGNAL);
    if (n > 0) {
      data.remove_prefix(static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd p{socket, POLLOUT, 0};
      if (::poll(&p, 1, -1) < 0 && errno != EINTR) return false;
      continue;
    }
    return false;
  }
  return true;
}

}  // namespace

bool TransmitArticle(int socket, int fd, bool scrambled, long lineLimit, std::string_view head,
                     std::string_view tail) {
  ArticleSource source(fd, scrambled, lineLimit, std::string(head), std::string(tail));
  for (std::string_view piece = source.Next(); !piece.empty(); piece = source.Next())
    if (!SendAllBlocking(socket, piece)) return false;
  // Next gives an empty piece both at the end and after a read error, so this check separates the
  // two.
  return !source.Failed();
}

}  // namespace bvk
