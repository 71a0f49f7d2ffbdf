/*
 * Carries a service's reload outcome to the process that asked for it, through one small key=value
 * file per service name in the run directory. ReportReload writes that file atomically under a
 * serial that rises within the writing process. ReloadAndAwait notes the answer already there,
 * sends SIGHUP, then polls every 10 ms until an answer from the same pid with a different serial
 * appears, the process ends or the deadline passes. WithdrawReloadAnswer removes the file only
 * when this process wrote it.
 */
#include "platform/reloadanswer.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <sstream>
#include <thread>

#include "platform/fs.h"
#include "platform/root.h"
#include "platform/time.h"

namespace bvk::svcctl {

std::string ReloadAnswerPath(const std::string& name) { return JoinPath(RunDir(), name + ".reload"); }

std::string FormatReloadAnswer(const ReloadAnswer& a) {
  std::string error = a.error;
  // Line breaks become spaces so the error stays on its own line; otherwise the parser would cut
  // it short and might read the rest as further keys.
  for (char& c : error)
    if (c == '\n' || c == '\r') c = ' ';
  return "pid=" + std::to_string(a.pid) + "\nserial=" + std::to_string(a.serial) +
         "\nok=" + (a.ok ? "1" : "0") + "\nerror=" + error + "\n";
}

bool ParseReloadAnswer(const std::string& text, ReloadAnswer& a) {
  a = ReloadAnswer{};
  std::istringstream in(text);
  std::string line;
  int fields = 0;
  while (std::getline(in, line)) {
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
    if (key == "pid") a.pid = static_cast<pid_t>(std::strtol(value.c_str(), nullptr, 10));
    else if (key == "serial") a.serial = std::strtoull(value.c_str(), nullptr, 10);
    else if (key == "ok") a.ok = value == "1";
    else if (key == "error") a.error = value;
    else continue;
    ++fields;
  }
  // Only the four known keys are counted; a serial of 0 cannot come from ReportReload, whose first
  // answer has serial 1.
  return fields == 4 && a.pid > 0 && a.serial > 0;
}

bool ReportReload(const std::string& name, bool ok, const std::string& error) {
  // One counter for every name in this process: the first report gets 1, the next 2.
  static std::atomic<uint64_t> serial{0};
  ReloadAnswer a{::getpid(), ++serial, ok, ok ? std::string() : error};
  MakeDirectories(RunDir());
  return WriteFileAtomic(ReloadAnswerPath(name), FormatReloadAnswer(a));
}

namespace {
bool ReadAnswer(const std::string& name, ReloadAnswer& a) {
  auto text = ReadWholeFile(ReloadAnswerPath(name));
  return text && ParseReloadAnswer(*text, a);
}
}  // namespace

void WithdrawReloadAnswer(const std::string& name) {
  ReloadAnswer a;
  // An answer written by another pid, such as a newer instance of the service, is left in place.
  if (ReadAnswer(name, a) && a.pid == ::getpid()) ::unlink(ReloadAnswerPath(name).c_str());
}

bool ReloadAndAwait(const std::string& name, const ServiceProcess& process, std::string& error,
                    int timeoutMs) {
  error.clear();
  const pid_t pid = process.Pid();
  if (pid <= 0) {
    error = "no process id of the service";
    return false;
  }
  ReloadAnswer before;
  // An answer from another pid is treated as none (serial 0), so any answer of this pid counts as
  // new.
  if (!ReadAnswer(name, before) || before.pid != pid) before = ReloadAnswer{};
  if (!process.Signal(SIGHUP)) {
    error = std::string("cannot signal process ") + std::to_string(pid) + ": " + std::strerror(errno);
    return false;
  }
  // For example, 60000 ms gives a deadline 60,000,000,000 ns after now.
  const int64_t deadline = MonotonicNs() + int64_t{timeoutMs} * 1000000;
  for (;;) {
    ReloadAnswer now;
    // A differing serial, not a greater one, marks the reply to this SIGHUP.
    if (ReadAnswer(name, now) && now.pid == pid && now.serial != before.serial) {
      if (!now.ok) error = now.error.empty() ? "the reload failed" : now.error;
      return now.ok;
    }
    if (!process.Alive()) {
      error = "the service ended during the reload";
      return false;
    }
    if (MonotonicNs() >= deadline) {
      error = "the service gave no answer to the reload";
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace bvk::svcctl
