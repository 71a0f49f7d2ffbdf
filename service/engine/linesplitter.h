#pragma once
// Assembles command lines from received pieces: a line ends at CR LF or a bare LF; what remains
// waits for more input. A line longer than the limit is reported once and discarded up to its end.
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
  // Hands over the bytes not yet taken as lines (the start of an upload) and empties the buffer.
  std::string TakeRest();
  bool Empty() const { return buffer_.size() == start_ && !discarding_; }

 private:
  void Compact();

  std::string buffer_;
  size_t start_ = 0;
  bool discarding_ = false;  // inside an over-long line, dropping bytes up to its end
  bool reported_ = false;
};

}  // namespace bvk
