#include "service/engine/descriptorshortage.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "common/eventlog.h"
#include "service/engine/connection.h"

namespace bvk {

namespace {

int OpenSpare() { return ::open("/dev/null", O_RDONLY | O_CLOEXEC); }

}  // namespace

DescriptorShortage::DescriptorShortage() : spare_(OpenSpare()) {}

DescriptorShortage::~DescriptorShortage() {
  if (spare_ >= 0) ::close(spare_);
}

bool DescriptorShortage::IsShortage(int error) { return error == EMFILE || error == ENFILE; }

DescriptorShortage::Outcome DescriptorShortage::Take(int listener, int acceptFlags) {
  Outcome outcome;
  if (spare_ < 0) {
    spare_ = OpenSpare();
    outcome.kind = Outcome::Kind::kPause;
    return outcome;
  }
  ::close(spare_);
  spare_ = -1;
  const int fd = ::accept4(listener, nullptr, nullptr, acceptFlags);
  const int error = errno;
  spare_ = OpenSpare();
  if (fd < 0) {
    outcome.kind = IsShortage(error) ? Outcome::Kind::kPause : Outcome::Kind::kNone;
    outcome.error = error;
    return outcome;
  }
  if (Admit(fd)) {
    outcome.kind = Outcome::Kind::kAccepted;
    outcome.socket = fd;
  } else {
    outcome.kind = Outcome::Kind::kRefused;
  }
  return outcome;
}

bool DescriptorShortage::Admit(int socket) {
  if (spare_ >= 0) return true;
  spare_ = OpenSpare();
  if (spare_ >= 0) return true;
  Refuse(socket);
  return false;
}

void DescriptorShortage::Refuse(int socket) {
  // The new socket buffer takes the line at once; never wait on a peer here.
  ssize_t n = ::send(socket, kUnavailableReply, std::strlen(kUnavailableReply), MSG_NOSIGNAL | MSG_DONTWAIT);
  (void)n;
  ::close(socket);
  if (spare_ < 0) spare_ = OpenSpare();
  ++refusedSinceReport_;
}

void DescriptorShortage::Report(int error, Clock::time_point now) {
  if (reported_ && now - lastReport_ < kReportEvery) return;
  std::string text = std::string("Accept failed: ") + std::strerror(error);
  if (refusedSinceReport_ > 0) {
    text += "; " + std::to_string(refusedSinceReport_) + " connections told to try again later";
  }
  // Logged with the spare given up for a moment: the log needs a descriptor too, for a day file
  // it has not opened yet. Written here, not by the log's writer a moment later, when the spare
  // is taken again.
  if (spare_ >= 0) {
    ::close(spare_);
    spare_ = -1;
  }
  WriteLog(kLogError, 0, "SYSTEM", "***", text + "\r\n");
  FlushLog();
  spare_ = OpenSpare();
  reported_ = true;
  lastReport_ = now;
  refusedSinceReport_ = 0;
}

}  // namespace bvk
