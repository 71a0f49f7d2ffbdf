#pragma once
// Receiving an article after the go-ahead: every byte up to the first line that is exactly "."
// goes into a temporary file (NUL bytes included); the line end before that line is not stored.
// The terminator may be split over reads and may be the very first line. Bytes after it are the
// next command input. An upload that never completes leaves no file behind.
#include <cstdint>
#include <string>
#include <string_view>

namespace bvk {

// The pure end-of-article scanner: turns received bytes into stored bytes.
class ArticleTerminatorScanner {
 public:
  // Appends the bytes to store to `out`; returns how many input bytes were consumed, which is
  // all of them unless the terminator line ended inside the input.
  size_t Feed(std::string_view data, std::string& out);
  bool Done() const { return done_; }

 private:
  enum class State { kLineStart, kDot, kDotCr, kMid, kMidCr };
  State state_ = State::kLineStart;
  std::string heldLineEnd_;  // line end of the last line, stored only if a line follows
  bool done_ = false;
};

class ArticleUpload {
 public:
  ArticleUpload() = default;
  ~ArticleUpload();  // closes and deletes the file
  ArticleUpload(const ArticleUpload&) = delete;
  ArticleUpload& operator=(const ArticleUpload&) = delete;

  // Creates the temporary file in TempPath; false when it cannot be created. Without a file the
  // upload still reads up to its end (so the data is not taken as commands) and is failed.
  bool Open();
  // Takes received bytes; `rest` receives the bytes after the end of the article.
  void Feed(std::string_view data, std::string& rest);
  bool Done() const { return scanner_.Done(); }
  // The file could not be created or written.
  bool Failed() const { return failed_; }

  int File() const { return fd_; }
  const std::string& Path() const { return path_; }
  int64_t ReceivedBytes() const { return received_; }
  int64_t StoredBytes() const { return stored_; }
  // Closes and deletes the file now.
  void Discard();

 private:
  ArticleTerminatorScanner scanner_;
  int fd_ = -1;
  std::string path_;
  int64_t received_ = 0;
  int64_t stored_ = 0;
  bool failed_ = false;
};

// "%ld,%ld seconds", "%ld:%ld minutes" or "%ld:%ld:%ld hours" of an elapsed time.
std::string FormatElapsed(uint32_t milliseconds);

}  // namespace bvk
