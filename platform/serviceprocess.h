#pragma once
// The process of a service, as a control of ours signals it. The pid comes from a file the
// service's account writes (the status file, a pid file) or from a command line, so it is
// signalled only when it runs the service's program and belongs to one of the service's
// accounts. The process is held by a pidfd from before the checks to the signal: a number that
// is freed and used again in between never reaches another process.
#include <sys/types.h>

#include <string>
#include <vector>

namespace bvk {

class ServiceProcess {
 public:
  ServiceProcess() = default;
  ~ServiceProcess();
  ServiceProcess(const ServiceProcess&) = delete;
  ServiceProcess& operator=(const ServiceProcess&) = delete;

  // Takes process `pid` when it runs `program` (the file itself; a program replaced since it
  // started counts as well) and its real, effective and saved user are each one of `owners`.
  // False with the reason otherwise; this process itself is never taken.
  bool Open(pid_t pid, const std::string& program, const std::vector<uid_t>& owners, std::string& why);

  pid_t Pid() const { return pid_; }
  // False when it is gone (or was never opened).
  bool Alive() const;
  bool Signal(int sig) const;

 private:
  void Close();
  pid_t pid_ = 0;
  int pidfd_ = -1;  // -1 on a kernel without pidfds: the pid alone
};

}  // namespace bvk
