#pragma once
// Receiving an article after the go-ahead: every byte up to the first line that is exactly "."
// is stored (NUL bytes included); the line end before that line is not stored. The terminator may
// be split over reads and may be the very first line. Bytes after it are the next command input.
// A small article is held in memory; one that grows beyond kHeldUploadBytes goes on into a
// temporary file. An upload that never completes leaves no file behind.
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

// Uploads up to this size stay in memory: no file is made, written, read back and removed.
constexpr size_t kHeldUploadBytes = 64 * 1024;

class ArticleUpload {
 public:
  ArticleUpload() = default;
  ~ArticleUpload();  // closes and deletes the file
  ArticleUpload(const ArticleUpload&) = delete;
  ArticleUpload& operator=(const ArticleUpload&) = delete;

  // Takes received bytes; `rest` receives the bytes after the end of the article. Beyond
  // kHeldUploadBytes the bytes go to a temporary file in TempPath; when it cannot be created or
  // written the upload still reads up to its end (so the data is not taken as commands) and is
  // failed.
  void Feed(std::string_view data, std::string& rest);
  bool Done() const { return scanner_.Done(); }
  // The file could not be created or written.
  bool Failed() const { return failed_; }

  // The file of a large upload (-1 while the upload is held in memory) and its name.
  int File() const { return fd_; }
  const std::string& Path() const { return path_; }
  // The stored bytes while no file holds them.
  std::string_view Held() const { return held_; }
  int64_t ReceivedBytes() const { return received_; }
  int64_t StoredBytes() const { return stored_; }
  // Closes and deletes the file now.
  void Discard();

 private:
  ArticleTerminatorScanner scanner_;
  std::string held_;
  int fd_ = -1;
  std::string path_;
  int64_t received_ = 0;
  int64_t stored_ = 0;
  bool failed_ = false;
};

// "%ld,%ld seconds", "%ld:%ld minutes" or "%ld:%ld:%ld hours" of an elapsed time.
std::string FormatElapsed(uint32_t milliseconds);

}  // namespace bvk
