#include "service/reading/readerreply.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "common/fileutil.h"
#include "common/textutil.h"
#include "service/store/groupselect.h"

namespace bvk {

std::string_view ArgumentAfter(std::string_view text, size_t wordLength) {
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
  std::string copy(text.substr(0, 32));
  return std::strtol(copy.c_str(), nullptr, 10);
}

void ListFile::Line(std::string_view text) {
  data_ += "\r\n";
  data_ += text;
}

Answer ListFile::ToAnswer(Session& session, std::string_view replyLine) const {
  if (data_.empty()) return Answer::Ok(std::string(replyLine) + kTerminator);
  std::string name;
  // From memory nothing is left to delete after the transfer.
  int fd = send_ == ListSend::kMemory && data_.size() <= kListInMemoryLimit
               ? ::memfd_create("list", MFD_CLOEXEC)
               : -1;
  if (fd < 0) fd = CreateTempFile(name);
  if (fd < 0) return GeneralFailure(errno);
  size_t done = 0;
  while (done < data_.size()) {
    ssize_t n = ::write(fd, data_.data() + done, data_.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      int error = errno ? errno : EIO;
      ::close(fd);
      if (!name.empty()) ::unlink(name.c_str());
      return GeneralFailure(error);
    }
    done += static_cast<size_t>(n);
  }
  ::lseek(fd, 0, SEEK_SET);
  session.tempFileName = name;
  return Answer::WholeFile(std::string(replyLine), fd);
}

}  // namespace bvk
