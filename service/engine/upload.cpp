/*
 * Reads an article body up to its lone-dot line, keeping the text in memory up to kHeldUploadBytes
 * and in a temporary file beyond that, and formats elapsed times. ArticleTerminatorScanner holds
 * back each line end until the next line shows it is not the terminator, so stored text lacks the
 * line end before the dot. ArticleUpload feeds the scanner and counts received and stored bytes.
 */
#include "service/engine/upload.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "common/fileutil.h"
#include "platform/fs.h"

namespace bvk {

// Returns how many bytes of data it took, stopping right after the terminator so that what follows
// stays the caller's next input.
size_t ArticleTerminatorScanner::Feed(std::string_view data, std::string& out) {
  size_t i = 0;
  while (i < data.size() && !done_) {
    char c = data[i];
    switch (state_) {
      case State::kLineStart:
        if (c == '.') {
          state_ = State::kDot;
          ++i;
          continue;
        }
        out += heldLineEnd_;
        heldLineEnd_.clear();
        state_ = State::kMid;
        continue;  // the byte is taken in mid-line
      case State::kDot:
        if (c == '\n') {
          done_ = true;
          ++i;
          continue;
        }
        if (c == '\r') {
          state_ = State::kDotCr;
          ++i;
          continue;
        }
        // A dot followed by any other byte is no terminator: the held line end and the dot go out
        // as they came, dot-stuffing kept, and the byte is read again mid-line.
        out += heldLineEnd_;
        out += '.';
        heldLineEnd_.clear();
        state_ = State::kMid;
        continue;
      case State::kDotCr:
        if (c == '\n') {
          done_ = true;
          ++i;
          continue;
        }
        out += heldLineEnd_;
        out += '.';
        heldLineEnd_.clear();
        state_ = State::kMidCr;
        continue;
      case State::kMid: {
        // Copy the run up to the next line-end byte at once.
        size_t j = i;
        while (j < data.size() && data[j] != '\r' && data[j] != '\n') ++j;
        out.append(data.substr(i, j - i));
        i = j;
        if (i == data.size()) continue;
        if (data[i] == '\r') {
          state_ = State::kMidCr;
        } else {
          heldLineEnd_ = "\n";
          state_ = State::kLineStart;
        }
        ++i;
        continue;
      }
      case State::kMidCr:
        if (c == '\n') {
          heldLineEnd_ = "\r\n";
          state_ = State::kLineStart;
          ++i;
          continue;
        }
        out += '\r';
        // "\r\r" keeps the second CR pending, so "a\r\r\n" stores "a\r" and holds back the CRLF.
        if (c == '\r') {
          ++i;
          continue;
        }
        state_ = State::kMid;
        continue;
    }
  }
  return i;
}

ArticleUpload::~ArticleUpload() { Discard(); }

void ArticleUpload::Feed(std::string_view data, std::string& rest) {
  rest.clear();
  std::string out;
  size_t used = scanner_.Feed(data, out);
  received_ += static_cast<int64_t>(used);
  if (used < data.size()) rest.assign(data.substr(used));
  // A failed upload still consumes input up to its terminator, so the command input after it stays
  // in step.
  if (failed_) return;
  if (fd_ < 0 && held_.size() + out.size() <= kHeldUploadBytes) {
    held_ += out;
  } else {
    if (fd_ < 0) {
      fd_ = CreateTempFile(path_);
      if (fd_ < 0) path_.clear();
      failed_ = fd_ < 0 || !WriteAll(fd_, held_);
      // The swap frees the buffer, and from here on every piece goes to the file.
      std::string().swap(held_);
    }
    failed_ = failed_ || !WriteAll(fd_, out);
    if (failed_) return;
  }
  stored_ += static_cast<int64_t>(out.size());
}

void ArticleUpload::Discard() {
  if (fd_ >= 0) {
    close(fd_);
    fd_ = -1;
  }
  if (!path_.empty()) {
    unlink(path_.c_str());
    path_.clear();
  }
}

std::string FormatElapsed(uint32_t ms) {
  // 60999 ms stays "60,999 seconds"; 61000 ms gives s = 61 and "1:1 minutes", with no padding of
  // the seconds.
  unsigned long s = ms / 1000, m = ms % 1000;
  if (s <= 60) {
    // "0,014 seconds" is 14 ms: the part after the comma is a decimal fraction.
    char text[32];
    std::snprintf(text, sizeof text, "%lu,%03lu seconds", s, m);
    return text;
  }
  if (s <= 3600) return std::to_string(s / 60) + ":" + std::to_string(s % 60) + " minutes";
  return std::to_string(s / 3600) + ":" + std::to_string((s % 3600) / 60) + ":" +
         std::to_string(s % 60) + " hours";
}

}  // namespace bvk
