#pragma once
// What one connection still has to send: texts, then at most one file part followed by its tail.
// It is written as far as the socket takes it and resumed when the socket is writable again, so a
// peer that does not read holds up nothing but its own connection. Writes never wait.
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>

#include "service/engine/filepart.h"

namespace bvk {

class OutputQueue {
 public:
  // Like send(): bytes taken, or -1 with errno (EAGAIN or EWOULDBLOCK: the socket is full).
  using Writer = std::function<ssize_t(const char* data, size_t size)>;
  enum class Result { kDone, kBlocked, kFailed };

  // Appends a text; only while no file part is queued.
  void Text(std::string_view bytes);
  // The part is read in pieces as the socket takes them, then `tail` follows. The file stays the
  // caller's.
  void Part(const FilePart& part, std::string tail);

  Result Flush(const Writer& write);
  bool Empty() const { return done_ == pending_.size() && !reader_ && tail_.empty(); }
  // Bytes of the file part that went out; reset by the call.
  uint64_t TakePartBytes();

 private:
  static constexpr size_t kChunk = 16 * 1024;
  std::string pending_;  // bytes being sent; pending_[done_..] are still to go
  size_t done_ = 0;
  PartReader reader_;
  std::string tail_;
  uint64_t partBytes_ = 0;
};

}  // namespace bvk
