/*
 * Keeps received bytes in one string. start_ marks the first byte not yet handed out, and
 * searched_ marks where the search for a line end resumes, so Next never scans a byte twice. An
 * over-long line sets discarding_, drops bytes up to its line end and is reported once through
 * reported_. Compact drops the taken prefix.
 */
#include "platform/linesplitter.h"

#include <algorithm>

namespace bvk {

void LineSplitter::Append(std::string_view data) { buffer_.append(data); }

void LineSplitter::Unread(std::string_view data) {
  if (data.empty()) return;
  // The inserted bytes have not been searched, so the search restarts at them.
  buffer_.insert(start_, data);
  searched_ = start_;
}

void LineSplitter::Compact() {
  if (start_ == buffer_.size()) {
    // Idle connections keep no buffer.
    std::string().swap(buffer_);
    start_ = 0;
    searched_ = 0;
  } else if (start_ > 0) {
    buffer_.erase(0, start_);
    searched_ = searched_ > start_ ? searched_ - start_ : 0;
    start_ = 0;
  }
}

LineSplitter::Result LineSplitter::Next(std::string& line) {
  for (;;) {
    size_t lf = buffer_.find('\n', std::max(start_, searched_));
    if (lf == std::string::npos) {
      searched_ = buffer_.size();
    } else {
      searched_ = lf + 1;
    }
    if (discarding_) {
      if (lf == std::string::npos) {
        start_ = buffer_.size();
        Compact();
        // Each later piece of the same line returns kNone, and reported_ stays set until that
        // line's end arrives.
        if (!reported_) {
          reported_ = true;
          return Result::kTooLong;
        }
        return Result::kNone;
      }
      start_ = lf + 1;
      discarding_ = false;
      bool report = !reported_;
      reported_ = false;
      if (report) {
        Compact();
        return Result::kTooLong;
      }
      continue;
    }
    if (lf == std::string::npos) {
      // Example: 70000 bytes with no line end exceed kMaxLine (65536), so the loop re-enters as
      // discarding, drops them and reports kTooLong.
      if (buffer_.size() - start_ > kMaxLine) {
        discarding_ = true;
        continue;
      }
      Compact();
      return Result::kNone;
    }
    size_t end = lf;
    // The check end > start_ keeps a byte of the previous line from being taken as this line's CR.
    if (end > start_ && buffer_[end - 1] == '\r') --end;
    if (end - start_ > kMaxLine) {
      start_ = lf + 1;
      Compact();
      return Result::kTooLong;
    }
    line.assign(buffer_, start_, end - start_);
    start_ = lf + 1;
    if (start_ == buffer_.size()) Compact();
    return Result::kLine;
  }
}

bool LineSplitter::NextLine(std::string& line, bool& overLong) {
  switch (Next(line)) {
    case Result::kLine:
      return true;
    case Result::kTooLong:
      overLong = true;
      return false;
    case Result::kNone:
      return false;
  }
  return false;
}

std::string LineSplitter::TakeRest() {
  std::string rest = buffer_.substr(start_);
  std::string().swap(buffer_);
  start_ = 0;
  searched_ = 0;
  discarding_ = false;
  reported_ = false;
  return rest;
}

}  // namespace bvk
