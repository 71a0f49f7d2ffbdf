/*
 * Shared helpers for reader handlers, plus ListFile. Line appends to data_ and calls WriteOut once
 * the buffer reaches a piece (or, for an unwritten kMemory list, the memory limit). WriteOut opens
 * a file lazily, appends at offset written_, and on a failed temporary-file write moves what was
 * written into memory and retries. Once error_ is set, nothing more is written and ToAnswer
 * answers 500.
 */
#include "service/reading/readerreply.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstdlib>

#include "common/fileutil.h"
#include "platform/fs.h"
#include "common/textutil.h"
#include "service/store/groupselect.h"

namespace bvk {

std::string_view ArgumentAfter(std::string_view text, size_t wordLength) {
  // A wordLength past the end gives an empty view.
  text.remove_prefix(std::min(wordLength, text.size()));
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  return text;
}

bool GroupAdmitted(const Session& session, std::string_view group) {
  return !session.accessList || MatchGroupPatterns(group, *session.accessList);
}

Answer GeneralFailure(int errorCode) {
  return Answer::Refused("500 General failure on server (" + std::to_string(errorCode) + ")\r\n");
}

long ReadNumber(std::string_view text) {
  // The copy of at most 32 characters gives strtol a NUL-terminated string; digits beyond 32
  // characters are not read.
  std::string copy(text.substr(0, 32));
  return std::strtol(copy.c_str(), nullptr, 10);
}

// Closes and unlinks only what ToAnswer did not hand over.
ListFile::~ListFile() {
  if (fd_ >= 0) ::close(fd_);
  if (!name_.empty()) ::unlink(name_.c_str());
}

void ListFile::Line(std::string_view text) {
  data_ += "\r\n";
  data_ += text;
  // A list kept for memory goes to a temporary file only beyond the limit, all at once.
  const size_t piece = send_ == ListSend::kMemory && written_ == 0 ? kListInMemoryLimit : kListPiece;
  if (data_.size() >= piece && error_ == 0) WriteOut();
}

bool ListFile::OpenFile() {
  // A memory file is chosen first only for a kMemory list with nothing written yet and within the
  // limit. Otherwise a temporary file is made, and if that fails its name is cleared and a memory
  // file is tried.
  if (send_ == ListSend::kMemory && written_ == 0 && data_.size() <= kListInMemoryLimit) {
    fd_ = ::memfd_create("list", MFD_CLOEXEC);
    if (fd_ >= 0) return true;
  }
  fd_ = CreateTempFile(name_);
  if (fd_ >= 0) return true;
  name_.clear();
  fd_ = ::memfd_create("list", MFD_CLOEXEC);
  if (fd_ >= 0) return true;
  error_ = errno ? errno : EIO;
  return false;
}

bool ListFile::MoveIntoMemory() {
  const int memory = ::memfd_create("list", MFD_CLOEXEC);
  if (memory < 0) return false;
  char buffer[64 << 10];
  for (int64_t at = 0; at < written_;) {
    // EINTR is retried; reaching the end before written_ bytes are copied counts as EIO.
    const ssize_t n = ::pread(fd_, buffer, std::min<int64_t>(sizeof buffer, written_ - at), at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || !WriteAllAt(memory, buffer, static_cast<size_t>(n), at)) {
      if (n == 0) errno = EIO;
      const int error = errno;
      ::close(memory);
      errno = error;
      return false;
    }
    at += n;
  }
  ::close(fd_);
  ::unlink(name_.c_str());
  name_.clear();
  fd_ = memory;
  return true;
}

bool ListFile::WriteOut() {
  if (error_ != 0) return false;
  if (fd_ < 0 && !OpenFile()) return false;
  // Cleared so that a failure that sets no errno is reported as EIO below.
  errno = 0;
  bool ok = WriteAllAt(fd_, data_.data(), data_.size(), written_);
  // Only a temporary file (name_ set) is moved into memory, and the write is retried once there.
  if (!ok && !name_.empty() && MoveIntoMemory()) ok = WriteAllAt(fd_, data_.data(), data_.size(), written_);
  if (!ok) {
    error_ = errno ? errno : EIO;
    data_.clear();
    data_.shrink_to_fit();
    return false;
  }
  written_ += static_cast<int64_t>(data_.size());
  data_.clear();
  return true;
}

Answer ListFile::ToAnswer(Session& session, std::string_view replyLine) {
  // An empty list with no error is sent as the reply line plus the terminator, with no file.
  if (Empty() && error_ == 0) return Answer::Ok(std::string(replyLine) + kTerminator);
  if (!WriteOut()) return GeneralFailure(error_);
  ::lseek(fd_, 0, SEEK_SET);
  // From memory nothing is left to delete after the transfer.
  session.tempFileName = std::move(name_);
  // Emptied and set to -1 so the destructor neither unlinks nor closes what the answer now owns.
  name_.clear();
  const int fd = fd_;
  fd_ = -1;
  return Answer::WholeFile(std::string(replyLine), fd);
}

}  // namespace bvk
