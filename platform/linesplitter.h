#pragma once
// Assembles lines from received pieces: a line ends at CR LF or a bare LF; what remains waits for
// more input. A line longer than the limit is reported once and discarded up to its end, so the
// bytes held never pass the limit by more than one piece, and each byte is looked at once: a
// peer that sends one endless line costs neither memory nor time beyond that. The server reads
// its command lines through it, and the clients (feeds, body fetch, notifier) the peers' replies.
#include <cstddef>
#include <string>
#include <string_view>

namespace bvk {

class LineSplitter {
 public:
  static constexpr size_t kMaxLine = 64 * 1024;

  enum class Result { kNone, kLine, kTooLong };

  void Append(std::string_view data);
  // The next complete line without its line end, or kTooLong once for an over-long line.
  Result Next(std::string& line);
  // The same for a reader that stops at an over-long line: true for a line; false when none is
  // complete, with `overLong` set (and never cleared) when an over-long one came.
  bool NextLine(std::string& line, bool& overLong);
  // Hands over the bytes not yet taken as lines (the start of an upload) and empties the buffer.
  std::string TakeRest();
  // Puts bytes back in front of what is held (what an upload or a body did not take).
  void Unread(std::string_view data);
  bool Empty() const { return buffer_.size() == start_ && !discarding_; }
  size_t Buffered() const { return buffer_.size() - start_; }

 private:
  void Compact();

  std::string buffer_;
  size_t start_ = 0;
  size_t searched_ = 0;      // buffer_ holds no line end before this index (from start_ on)
  bool discarding_ = false;  // inside an over-long line, dropping bytes up to its end
  bool reported_ = false;
};

}  // namespace bvk
