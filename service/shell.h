#pragma once
// The service shell: the command line, the start-up order of the service, the control handler
// (stop and interrogate = reload) and the console commands that install, remove, start and stop
// the service through the service manager.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "platform/svcctl.h"
#include "service/newsservice.h"

namespace bvk {

// kReload: "-reload PID", the unit's ExecReload: signals the service and waits for its answer.
enum class ShellCommand { kUsageOnly, kConsole, kInstall, kAutoInstall, kRemove, kStart, kStop, kReload, kDispatcher };

// The usage lines, each formed with the program name.
std::string UsageText();
// What the first argument asks for (ignoring case; anything else: hand over to the dispatcher).
ShellCommand ParseShellCommand(int argc, const char* const* argv);

// The program entry; returns the exit code.
int ShellMain(int argc, char** argv);

// One run of the service under a service manager or in console mode: the status record it
// reports and the driver manager it loads for the event log. The control handler runs on the
// signal thread while ServiceMain runs; both reach the service through this object, which
// ShellMain keeps until the signal thread has ended.
class ServiceShell {
 public:
  ServiceShell(NewsService& service, bool consoleMode) : service_(service), consoleMode_(consoleMode) {}

  // Start-up, accept loop and orderly end of the service; 0 after a stop, non-zero when the
  // start-up failed.
  int ServiceMain();
  void ServiceControlHandler(uint32_t control);

  bool RegisterControlHandler();
  bool ReportServiceStatus(uint32_t state);
  bool ReportServiceStopped(uint32_t win32ExitCode, uint32_t serviceExitCode);

 private:
  // The reload of the interrogate control; false (settings kept) when they cannot be read.
  bool Reload();
  void BringOdbcInLine();
  void ReleaseOdbc();

  NewsService& service_;
  const bool consoleMode_;
  std::atomic<bool> statusHandle_{false};  // registered with a service manager
  std::mutex statusMutex_;
  svcctl::ServiceStatus status_;
  std::mutex odbcMutex_;  // the reload never releases the driver manager under the stop path
};

// The console commands print what they did. Their exit code is 0 but where they refused to start
// or signal what a file of the service's account names (1, the reason on stderr and in the log).
void InstallService(bool automaticStart);
int RemoveService();
int StartServiceCommand();
int StopServiceCommand();
// Reloads the service of process `pid` and waits for its answer: 0 when it reloaded, else 1
// with the reason on stderr.
int ReloadServiceCommand(const char* pid);

}  // namespace bvk
