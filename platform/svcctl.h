#pragma once
// Service control: the services database in the registry layer (HKLM
// "System\CurrentControlSet\Services\<name>") and two backends. "standalone" (default) starts the
// program detached, keeps its status in $ROOT/run/brantovik/<name>.status and controls it with
// SIGTERM (stop) and SIGHUP (interrogate). "systemd" also writes a unit, controls the service
// through systemctl and takes status reports through sd_notify.
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace bvk::svcctl {

// States and controls as the service control manager numbers them.
enum State : uint32_t {
  kStopped = 1,
  kStartPending = 2,
  kStopPending = 3,
  kRunning = 4,
  kContinuePending = 5,
  kPausePending = 6,
  kPaused = 7,
};
enum Control : uint32_t { kControlStop = 1, kControlInterrogate = 4 };
enum StartType : uint32_t { kAutoStart = 2, kDemandStart = 3 };

struct ServiceConfig {
  std::string name;
  std::string displayName;
  std::string binaryPath;
  uint32_t startType = kDemandStart;
};

struct ServiceStatus {
  uint32_t state = kStopped;
  uint32_t checkPoint = 0;
  uint32_t waitHint = 0;
  uint32_t exitCode = 0;
  uint32_t specificExitCode = 0;
  pid_t pid = 0;
};

enum class Backend { kStandalone, kSystemd };
// BRANTOVIK_SVCCTL=standalone|systemd chooses; otherwise systemd when it runs, else standalone.
Backend CurrentBackend();

std::string ServicesKeyPath(const std::string& name);
std::string StatusFilePath(const std::string& name);
// The unit a service gets under systemd: $ROOT/etc/systemd/system/<lower-case name>.service.
std::string UnitName(const std::string& name);
std::string UnitFilePath(const std::string& name);
std::string UnitFileText(const ServiceConfig& config);

// Manager side. Every call returns false on failure.
bool CreateService(const ServiceConfig& config);  // false when it exists already
bool DeleteService(const std::string& name);
bool QueryServiceConfig(const std::string& name, ServiceConfig& config);

// The program a standalone manager runs for a service, and the only one whose process it
// signals. `installed` is the service's program as installed beside the tools. ImagePath lies in
// the services database, a file the service's account can write: it is taken only when it names
// that program (then `installed` runs, whatever a link named) or when nobody but root and the
// caller may change the database. False with the reason otherwise.
bool ServiceProgram(const ServiceConfig& config, const std::string& installed, std::string& program,
                    std::string& why);
// The accounts a service's process may run as: the owner of the settings folder (the service's
// account) and the caller's own (a service started standalone runs as its starter).
std::vector<uid_t> ServiceAccounts();

// False when running or not installed, or with the reason in `why` when its program is refused.
bool StartService(const std::string& name, const std::string& installed, std::string* why = nullptr);
// A user who cannot read the services database gets the state the service manager keeps (the
// status file, or systemd's) of a service whose program is then not checked.
bool QueryServiceStatus(const std::string& name, ServiceStatus& status);
// Stop: false when the service is not running. Interrogate: the status it reports. Standalone,
// only a process that runs the service's program as one of its accounts is signalled; another
// one named by the status file is refused, false with the reason in `why`.
bool ControlService(const std::string& name, uint32_t control, ServiceStatus& status,
                    const std::string& installed, std::string* why = nullptr);

// Service side.
// True when the process was started by a service manager (StartService or systemd).
bool StartedByManager();
// Reports the status: the status file (standalone) or an sd_notify message (systemd).
bool ReportStatus(const std::string& name, const ServiceStatus& status);

// Runs a program with an argument list and collects its standard output; its exit code or -1.
int RunProgram(const std::vector<std::string>& argv, std::string* output = nullptr);

}  // namespace bvk::svcctl
