/*
 * Holds one string of bytes with an offset of what has been sent, and optionally a file reader and
 * a tail. Flush writes the string out, refills it from the reader in kChunk pieces, and puts the
 * tail in its place when the reader reports the end.
 */
#include "service95/outputqueue.h"

#include <cerrno>

namespace bvk {

void OutputQueue::Text(std::string_view bytes) {
  // The string is emptied only when everything in it has been sent, which keeps done_ valid;
  // otherwise the text goes after the unsent bytes.
  if (done_ == pending_.size()) {
    pending_.clear();
    done_ = 0;
  }
  pending_.append(bytes);
}

void OutputQueue::Part(const FilePart& part, std::string tail) {
  if (part.file >= 0) {
    reader_ = ReadPart(part);
    tail_ = std::move(tail);
  } else {
    Text(tail);
  }
}

OutputQueue::Result OutputQueue::Flush(const Writer& write) {
  for (;;) {
    while (done_ < pending_.size()) {
      ssize_t n = write(pending_.data() + done_, pending_.size() - done_);
      if (n < 0) {
        if (errno == EINTR) continue;
        // A blocked write leaves done_ where it was, so the next Flush goes on from the middle of
        // the string.
        return (errno == EAGAIN || errno == EWOULDBLOCK) ? Result::kBlocked : Result::kFailed;
      }
      done_ += static_cast<size_t>(n);
    }
    pending_.clear();
    done_ = 0;
    if (!reader_) return Result::kDone;
    pending_.resize(kChunk);
    ssize_t n = reader_(pending_.data(), pending_.size());
    if (n < 0) {
      pending_.clear();
      reader_ = nullptr;
      return Result::kFailed;
    }
    pending_.resize(static_cast<size_t>(n));
    partBytes_ += static_cast<uint64_t>(n);
    // A zero read ends the part: the tail becomes the pending bytes and the loop sends it.
    if (n == 0) {
      reader_ = nullptr;
      pending_ = std::move(tail_);
      tail_.clear();
    }
  }
}

uint64_t OutputQueue::TakePartBytes() {
  uint64_t n = partBytes_;
  partBytes_ = 0;
  return n;
}

}  // namespace bvk
