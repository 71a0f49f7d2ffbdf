#include "service/shell.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "common/cachebudget.h"
#include "common/databaselock.h"
#include "common/eventlog.h"
#include "common/fileutil.h"
#include "common/runsettings.h"
#include "common/servicecontrol.h"
#include "common/settings.h"
#include "common/textutil.h"
#include "platform/fs.h"
#include "platform/heap.h"
#include "platform/net.h"
#include "platform/odbc.h"
#include "platform/registry.h"
#include "platform/reloadanswer.h"
#include "platform/serviceprocess.h"
#include "platform/signals.h"
#include "platform/svcctl.h"
#include "service/engine/connection.h"
#include "service/engine/servicehooks.h"
#include "service/registration.h"
#include "service/store/storeintent.h"

namespace bvk {

namespace {

constexpr const char* kProgramName = "BVKNNTP";

bool IsPending(uint32_t state) {
  return state == svcctl::kStartPending || state == svcctl::kStopPending;
}

// The file log has nobody to tell when it cannot write; say it once at start on stderr (under
// systemd, the journal) and serve on without a log.
void ReportUnwritableLog() {
  auto settings = Settings();
  if (settings->LogLevel == 0) return;
  if ((settings->Flags & flags::kOdbcLog) && IsOdbcLoaded()) return;
  if (int error = LogFileError()) {
    std::fprintf(stderr, "%s: cannot write the event log in %s: %s; running without a log\n",
                 kProgramName, settings->LogPath.c_str(), std::strerror(error));
    std::fflush(stderr);
  }
}

// A start that cannot go on: the reason goes to the event log and, as one line, to stderr (under
// systemd, the journal), and the manager is told the real cause.
int FailStart(ServiceShell& shell, const std::string& reason, int cause, bool logged) {
  if (!logged) WriteLog(kLogError, 0, "SYSTEM", "***", "Cannot start service; " + reason + "\r\n");
  std::fprintf(stderr, "%s: Cannot start service; %s\n", kProgramName, reason.c_str());
  std::fflush(stderr);
  shell.ReportServiceStopped(static_cast<uint32_t>(cause > 0 ? cause : EIO), 0);
  return 1;  // systemd: "status=1/FAILURE"
}

void Wait(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// A control refused for what the settings or the status file name (files the service's account
// writes): said on stderr and in the event log; the command's exit code.
int Refuse(const char* what, const std::string& why) {
  if (Settings()->LogPath.empty()) ReadParameters();  // the console commands read no settings
  if (!Settings()->LogPath.empty()) {
    WriteLog(kLogError, 0, "SYSTEM", "***", std::string(what) + why + "\r\n");
    FlushLog();
  }
  std::fprintf(stderr, "%s: %s%s\n", kProgramName, what, why.c_str());
  std::fflush(stderr);
  return 1;
}

// Prints "." every second while the state stays pending; returns the last state.
uint32_t WaitPrinting(uint32_t pending) {
  svcctl::ServiceStatus st;
  Wait(1000);
  while (svcctl::QueryServiceStatus(kServiceName, st) && st.state == pending) {
    std::printf(".");
    std::fflush(stdout);
    Wait(1000);
  }
  return st.state;
}

}  // namespace

std::string UsageText() {
  static const char* const lines[] = {
      "%s -?           this information\n",
      "%s -start       start the service\n",
      "%s -stop        stop the service\n",
      "%s -install     install the service\n",
      "%s -autoinst    install the service for start during system startup\n",
      "%s -remove      remove the service\n",
      "%s -noservice   start as console application\n",
  };
  std::string text;
  for (const char* l : lines) {
    char buf[128];
    std::snprintf(buf, sizeof buf, l, kProgramName);
    text += buf;
  }
  return text;
}

ShellCommand ParseShellCommand(int argc, const char* const* argv) {
  if (argc < 2 || !argv[1] || argv[1][0] != '-') return ShellCommand::kDispatcher;
  std::string_view arg = argv[1];
  if (EqualsNoCase(arg, "-noservice")) return ShellCommand::kConsole;
  std::string_view word = arg.substr(1);
  if (EqualsNoCase(word, "install")) return ShellCommand::kInstall;
  if (EqualsNoCase(word, "autoinst")) return ShellCommand::kAutoInstall;
  if (EqualsNoCase(word, "remove")) return ShellCommand::kRemove;
  if (EqualsNoCase(word, "start")) return ShellCommand::kStart;
  if (EqualsNoCase(word, "stop")) return ShellCommand::kStop;
  if (word == "?") return ShellCommand::kUsageOnly;
  if (EqualsNoCase(word, "reload")) return ShellCommand::kReload;
  return ShellCommand::kDispatcher;
}

void ServiceShell::BringOdbcInLine() {
  std::lock_guard<std::mutex> lock(odbcMutex_);
  bool wanted = (Settings()->Flags & flags::kOdbcLog) != 0;
  if (wanted && !IsOdbcLoaded()) LoadOdbcDriverManager();
  if (!wanted && IsOdbcLoaded()) {
    FlushLog();  // the rows of the old setting go to the table before it goes
    ReleaseOdbcDriverManager();
  }
}

void ServiceShell::ReleaseOdbc() {
  std::lock_guard<std::mutex> lock(odbcMutex_);
  FlushLog();  // at a stop: the last entries of the workers are written
  if (IsOdbcLoaded()) ReleaseOdbcDriverManager();
}

bool ServiceShell::RegisterControlHandler() {
  if (consoleMode_) return true;
  {
    std::lock_guard<std::mutex> lock(statusMutex_);
    status_ = svcctl::ServiceStatus{};
    status_.state = svcctl::kStartPending;
  }
  statusHandle_ = true;
  return ReportServiceStatus(svcctl::kStartPending);
}

bool ServiceShell::ReportServiceStatus(uint32_t state) {
  if (!statusHandle_) return false;
  std::lock_guard<std::mutex> lock(statusMutex_);
  status_.state = state;
  if (IsPending(state)) {
    ++status_.checkPoint;
    status_.waitHint = 5000;
  } else {
    status_.checkPoint = 0;
    status_.waitHint = 0;
  }
  return svcctl::ReportStatus(kServiceName, status_);
}

bool ServiceShell::ReportServiceStopped(uint32_t win32ExitCode, uint32_t serviceExitCode) {
  {
    std::lock_guard<std::mutex> lock(statusMutex_);
    status_.exitCode = win32ExitCode;
    status_.specificExitCode = serviceExitCode;
  }
  return ReportServiceStatus(svcctl::kStopped);
}

void ServiceShell::ServiceControlHandler(uint32_t control) {
  if (control == svcctl::kControlStop) {
    ReportServiceStatus(svcctl::kStopPending);
    // The accept loop returns; ServiceMain then ends the workers and reports stopped.
    service_.RequestStop();
  } else if (control == svcctl::kControlInterrogate) {
    Reload();
  }
}

bool ServiceShell::Reload() {
  FlushLog();  // what was logged before the reload is in its files once the reload is answered
  std::string problem;
  int error = 0;
  if (!LoadServiceSettings(problem, error)) {
    // Defaults in place of settings it cannot read would move the service's folders and drop its
    // feeds under it: it goes on with what it has, and whoever asked learns it.
    const std::string reason = problem + "; the settings in use stay";
    WriteLog(kLogError, 0, "SYSTEM", "***", "Cannot reload service; " + reason + "\r\n");
    std::fprintf(stderr, "%s: Cannot reload service; %s\n", kProgramName, reason.c_str());
    std::fflush(stderr);
    svcctl::ReportReload(kServiceName, false, reason);
    return false;
  }
  ApplyCacheMemory(Settings()->CacheMemory);
  service_.LoadFeedTable();
  BringOdbcInLine();
  {
    std::lock_guard<std::mutex> lock(statusMutex_);
    if (statusHandle_) svcctl::ReportStatus(kServiceName, status_);
  }
  svcctl::ReportReload(kServiceName, true, "");
  return true;
}

int ServiceShell::ServiceMain() {
  if (!RegisterControlHandler()) return 1;
  ReportServiceStatus(svcctl::kStartPending);
  ReadHostInfo();
  // Settings it cannot take end the start: on defaults it would serve where it was not told to.
  {
    ServiceSettings next;
    std::string reason;
    int error = 0;
    if (!CheckServiceSettings(next, reason, error)) {
      LogRefusedStart(next, reason);
      return FailStart(*this, reason, error, true);
    }
    ReplaceSettings(next);
  }
  // Held until the service ends: an offline rebuild must not change the database under it (and
  // a start waits for a rebuild that runs).
  DatabaseLock database(DatabaseLock::kShared);
  if (!database.Held()) {
    const int error = errno;
    return FailStart(*this, "cannot lock the database " + DatabaseLockPath() + ": " +
                                std::strerror(error), error, false);
  }
  // Stores a kill cut off are taken back before anything reads the database (and before the
  // feed runs' indexes are merged).
  RecoverStoreIntents();
  // An expiry update a kill cut off is finished by the expiry thread, beside the readers: it may
  // have thousands of files left, and the port must not wait for them.
  service_.LoadFeedTable();
  // Every upload and list file goes when its connection ends: what is left, a killed process
  // left. Nothing is accepted yet, so none of them is in use.
  RemoveTempFiles(Settings()->TempPath);
  ReportServiceStatus(svcctl::kStartPending);
  if (Settings()->Flags & flags::kOdbcLog) BringOdbcInLine();
  ReportUnwritableLog();
  RaiseOpenFileLimit();

  auto settings = Settings();
  std::string addresses =
      (settings->Flags & flags::kSpecialIp) ? settings->UseSpecialIP : settings->LocalAddresses;
  if (CheckListenPorts(addresses, static_cast<int>(settings->Port), "n")) {
    const int error = errno;
    ReleaseOdbc();
    const std::string port = "Port " + std::to_string(settings->Port);
    const std::string reason =
        error == EADDRINUSE ? port + " is already in use with address " + addresses
                            : port + " cannot be opened with address " + addresses + ": " + std::strerror(error);
    // The log has the line of the address in use already.
    return FailStart(*this, reason, error, error == EADDRINUSE);
  }

  ReportServiceStatus(svcctl::kStartPending);
  ConnectionEngine& engine = service_.Engine();
  if (!engine.StartWorkers()) {
    const int error = errno;
    ReleaseOdbc();
    return FailStart(*this, std::string("InitApplication failed: ") + std::strerror(error), error, false);
  }
  service_.StartServiceThreads();

  int result = 0;
  int listenError = 0;
  if (!engine.OpenListener()) {
    // Nothing listens: report the failure instead of looking alive.
    listenError = errno;
    result = 1;
  } else {
    // Only now is the start a fact: a start that fails before (port taken, no workers) logs
    // its reason alone, so that a restart loop does not read as a row of good starts.
    WriteLog(kLogInfo, 0, "SYSTEM", "***", "BRANTOVIK NNTP-Service started\r\n");
    // And in the journal, beside systemd's own line: the service itself says it serves.
    std::fprintf(stderr, "%s: BRANTOVIK NNTP-Service started\n", kProgramName);
    std::fflush(stderr);
    // A stop that came before the listener was open ends the loop at once.
    ReportServiceStatus(svcctl::kRunning);
    service_.ConvertConfigFiles();
    engine.ListenLoop();
  }
  service_.RequestStop();
  engine.Shutdown();
  service_.JoinServiceThreads();
  ReleaseOdbc();
  svcctl::WithdrawReloadAnswer(kServiceName);
  if (result)
    return FailStart(*this, "cannot listen: " + std::string(std::strerror(listenError)), listenError,
                     true);
  ReportServiceStopped(0, 0);
  return result;
}

void InstallService(bool automaticStart) {
  std::string self = InstalledServiceProgram();
  if (ProgramDirectory().empty()) {
    std::printf("Unable to install %s\n", kServiceDisplayName);
    return;
  }
  // The settings are written back whole: a file that cannot be read or parsed is the admin's
  // to mend, never replaced by defaults.
  ReadHostInfo();
  std::string error;
  if (!ReadParameters(error)) {
    std::printf("Unable to install %s; %s\n", kServiceDisplayName, error.c_str());
    return;
  }
  svcctl::ServiceConfig c;
  c.name = kServiceName;
  c.displayName = kServiceDisplayName;
  c.binaryPath = self;
  c.startType = automaticStart ? svcctl::kAutoStart : svcctl::kDemandStart;
  if (!svcctl::CreateService(c)) {
    std::printf("CreateService failed\n");
    return;
  }
  if (!WriteParameters()) {
    std::printf("%s installed; its settings could not be written to %s\n", kServiceDisplayName,
                HivePath(Hive::kLocalMachine).c_str());
    return;
  }
  std::printf("%s installed.\n", kServiceDisplayName);
}

namespace {
// The stop part shared by -remove and -stop; false when the service cannot be opened, and the
// exit code in `code`.
bool OpenAndStop(int& code) {
  code = 0;
  svcctl::ServiceConfig c;
  if (!svcctl::QueryServiceConfig(kServiceName, c)) {
    std::printf("OpenService failed\n");
    return false;
  }
  svcctl::ServiceStatus st;
  std::string why;
  if (svcctl::ControlService(kServiceName, svcctl::kControlStop, st, InstalledServiceProgram(), &why)) {
    std::printf("Stopping %s.", kServiceDisplayName);
    std::fflush(stdout);
    uint32_t state = WaitPrinting(svcctl::kStopPending);
    if (state == svcctl::kStopped) {
      std::printf("\n%s stopped.\n", kServiceDisplayName);
    } else {
      std::printf("\n%s failed to stop.\n", kServiceDisplayName);
    }
  } else if (!why.empty()) {
    code = Refuse("Cannot stop service; ", why);
  }
  return true;
}
}  // namespace

int RemoveService() {
  int code = 0;
  if (!OpenAndStop(code)) return 0;
  if (svcctl::DeleteService(kServiceName)) {
    std::printf("%s removed.\n", kServiceDisplayName);
  } else {
    std::printf("DeleteService failed\n");
  }
  return code;
}

// The Windows 95 model has no service manager: bvnntp95 is started and stopped through the
// service control of the tools, which finds it by its pid file.
bool ControlService95(int operation) {
  if (DetectWindowsNt()) return false;
  ReadParameters();  // the model and the paths the service control works with
  const bool start = operation == serviceop::kStart;
  const char* name = kServiceDisplayName;
  if ((ControlNewsService(serviceop::kQuery) == 4) == start) {
    std::printf(start ? "%s is already running.\n" : "%s is not running.\n", name);
    return true;
  }
  std::printf(start ? "Starting %s." : "Stopping %s.", name);
  std::fflush(stdout);
  ControlNewsService(operation);
  int state = ControlNewsService(serviceop::kQuery);
  for (int i = 0; i < 20 && (state == 4) != start; ++i) {
    std::printf(".");
    std::fflush(stdout);
    state = ControlNewsService(serviceop::kQuery);
  }
  if (start) std::printf(state == 4 ? "\n%s started.\n" : "\n%s failed to start.\n", name);
  else std::printf(state != 4 ? "\n%s stopped.\n" : "\n%s failed to stop.\n", name);
  return true;
}

int StopServiceCommand() {
  if (ControlService95(serviceop::kStop)) return 0;
  int code = 0;
  OpenAndStop(code);
  return code;
}

int StartServiceCommand() {
  if (ControlService95(serviceop::kStart)) return 0;
  svcctl::ServiceConfig c;
  if (!svcctl::QueryServiceConfig(kServiceName, c)) {
    std::printf("OpenService failed\n");
    return 0;
  }
  std::string why;
  if (!svcctl::StartService(kServiceName, InstalledServiceProgram(), &why))
    return why.empty() ? 0 : Refuse("Cannot start service; ", why);
  std::printf("Starting %s.", kServiceDisplayName);
  std::fflush(stdout);
  uint32_t state = WaitPrinting(svcctl::kStartPending);
  if (state == svcctl::kRunning) {
    std::printf("\n%s started.\n", kServiceDisplayName);
  } else {
    std::printf("\n%s failed to start.\n", kServiceDisplayName);
  }
  return 0;
}

int ReloadServiceCommand(const char* pidText) {
  char* end = nullptr;
  const long pid = pidText ? std::strtol(pidText, &end, 10) : 0;
  if (!pidText || end == pidText || *end || pid <= 0) {
    std::fprintf(stderr, "%s: -reload needs the process id of the service\n", kProgramName);
    return 2;
  }
  // Only the service's own process: a pid given by mistake (1) is never signalled.
  std::string error;
  ServiceProcess process;
  if (!process.Open(static_cast<pid_t>(pid), InstalledServiceProgram(), svcctl::ServiceAccounts(), error))
    return Refuse("Reload refused; ", error);
  if (svcctl::ReloadAndAwait(kServiceName, process, error)) return 0;
  std::fprintf(stderr, "%s: Reload failed; %s\n", kProgramName, error.c_str());
  return 1;
}

int ShellMain(int argc, char** argv) {
  BoundHeapArenas();
  ShellCommand cmd = ParseShellCommand(argc, argv);
  // Shown when asked for and for a command line it does not know; the service manager starts
  // the program without arguments.
  if (cmd == ShellCommand::kUsageOnly || (cmd == ShellCommand::kDispatcher && argc >= 2))
    std::fputs(UsageText().c_str(), stdout);
  switch (cmd) {
    case ShellCommand::kUsageOnly:
      return 0;
    case ShellCommand::kInstall:
      InstallService(false);
      return 0;
    case ShellCommand::kAutoInstall:
      InstallService(true);
      return 0;
    case ShellCommand::kRemove:
      return RemoveService();
    case ShellCommand::kStart:
      return StartServiceCommand();
    case ShellCommand::kStop:
      return StopServiceCommand();
    case ShellCommand::kReload:
      return ReloadServiceCommand(argc > 2 ? argv[2] : nullptr);
    case ShellCommand::kConsole:
    case ShellCommand::kDispatcher:
      break;
  }
  NewsService service;
  RegisterHandlersAndHooks(service.Commands(), service.Hooks());
  ServiceShell shell(service, cmd == ShellCommand::kConsole);
  service.Hooks().serviceControl = [&shell](uint32_t control) { shell.ServiceControlHandler(control); };
  service.Hooks().stopping = [&service] { return service.StopRequested(); };
  // Declared after the shell: the signal thread ends before the shell goes.
  ControlSignals signals;
  if (cmd == ShellCommand::kConsole) {
    std::printf("\n%s running as console application.\nPress CTRL+C for break.\n", kProgramName);
    std::fflush(stdout);
  } else if (!svcctl::StartedByManager()) {
    // Outside a service manager the dispatcher refuses, and the program ends. Under one, the
    // journal gets nothing but real warnings.
    std::printf("\nStartServiceCtrlDispatcher being called.\n");
    std::printf("This may take several seconds. Please wait.\n");
    std::fflush(stdout);
    return 1;
  }
  // Ctrl+C and SIGTERM stop the service in order, SIGHUP reloads it, in both modes. The signals
  // are taken on a thread of their own, which reaches the service through the shell.
  signals.Start([&shell](ControlSignals::Request r) {
    shell.ServiceControlHandler(r == ControlSignals::kStop ? svcctl::kControlStop
                                                           : svcctl::kControlInterrogate);
  });
  int result = shell.ServiceMain();
  signals.Stop();
  return result;
}

}  // namespace bvk
