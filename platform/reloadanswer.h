#pragma once
// The answer of a service to a reload (interrogate), for whoever asked for it: the service writes
// $ROOT/run/brantovik/<name>.reload after every reload, with its pid, a serial of its answers and
// the reason of a failure, and the asker sends SIGHUP and waits for an answer newer than the one
// it saw before. A reload that cannot read its settings keeps the old ones and fails visibly:
// `systemctl reload` (whose ExecReload waits here) and the tools get a failure, not a success.
#include <sys/types.h>

#include <cstdint>
#include <string>

#include "platform/serviceprocess.h"

namespace bvk::svcctl {

struct ReloadAnswer {
  pid_t pid = 0;
  uint64_t serial = 0;
  bool ok = false;
  std::string error;  // one line; empty when ok
};

std::string ReloadAnswerPath(const std::string& name);
// The answer text and back; false for a text that is no answer.
std::string FormatReloadAnswer(const ReloadAnswer& answer);
bool ParseReloadAnswer(const std::string& text, ReloadAnswer& answer);

// Service side: the outcome of the reload just done, under the next serial of this process.
bool ReportReload(const std::string& name, bool ok, const std::string& error);

// Service side, at its end: its answers go with it (a stopped service leaves no run files).
void WithdrawReloadAnswer(const std::string& name);

// Asker's side: SIGHUP to the service's process (found to be the service's), then its answer.
// False with the reason when the reload failed, the process is gone or gave no answer within
// `timeoutMs`.
bool ReloadAndAwait(const std::string& name, const ServiceProcess& process, std::string& error,
                    int timeoutMs = 60000);

}  // namespace bvk::svcctl
