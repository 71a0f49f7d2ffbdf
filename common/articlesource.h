#pragma once
// The bytes of one article transfer: a head text, then a part of an article file (scrambled
// files come out unscrambled), then a tail text. The connection engine drains it piece by piece;
// TransmitArticle drains it into a blocking socket.
#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace bvk {

class ArticleSource {
 public:
  static constexpr size_t kBlockSize = 4096;

  // fd: a regular file positioned at the first text byte to send (a scrambled file's mark is
  // skipped when the position is 0). The descriptor stays the caller's and must outlive this.
  // lineLimit below 0: everything to the end of the file; N >= 0: the text up to and including
  // the first empty line (the end of the header), then at most N further lines.
  ArticleSource(int fd, bool scrambled, long lineLimit, std::string head = {}, std::string tail = {});

  // The next piece of the whole transfer (head, file part, tail); empty at the end and after a
  // read error. Valid until the next call.
  std::string_view Next();
  // The file part alone, for a sender that writes head and tail itself: bytes placed in buffer
  // (at most kBlockSize), 0 at the end, -1 on a read error.
  ssize_t ReadPart(char* buffer, size_t capacity);

  bool Failed() const { return failed_; }
  bool Done() const { return stage_ == Stage::kEnd; }

 private:
  enum class Stage { kHead, kPart, kTail, kEnd };
  // Length of the block that may go out, cut after the line end where the limit is reached.
  size_t Cut(const char* data, size_t length);

  int fd_;
  bool scrambled_;
  long lineLimit_;
  std::string head_, tail_;
  off_t offset_ = 0;
  Stage stage_ = Stage::kHead;
  bool partDone_ = false;
  bool failed_ = false;
  bool headerDone_ = false;
  size_t lineBytes_ = 0;  // bytes of the current line before its LF
  bool lineIsCr_ = false;  // the current line so far is a lone CR
  long linesSent_ = 0;
  bool limitReached_ = false;
  char block_[kBlockSize];
};

// Sends head, file part and tail on a socket, waiting while it is full. False on a read or
// write error.
bool TransmitArticle(int socket, int fd, bool scrambled, long lineLimit, std::string_view head,
                     std::string_view tail);

}  // namespace bvk
