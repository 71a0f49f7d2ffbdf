#include "service95/service95.h"

#include <unistd.h>

#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <memory>

#include "common/databaselock.h"
#include "common/eventlog.h"
#include "common/fileutil.h"
#include "common/flushatexit.h"
#include "common/oldrecords.h"
#include "common/runsettings.h"
#include "common/servicecontrol.h"
#include "common/settings.h"
#include "platform/fs.h"
#include "platform/root.h"
#include "platform/signals.h"
#include "platform/svcctl.h"
#include "platform/time.h"
#include "service/engine/feedsnapshot.h"
#include "service/engine/servicehooks.h"
#include "service/feeds/feedengine.h"
#include "service/store/expiry.h"
#include "service/store/storeintent.h"
#include "service95/commands95.h"
#include "platform/x11/foreground.h"
#include "service95/controlprogram.h"
#include "service95/feedjobs95.h"
#include "service95/host95.h"
#include "service95/minuteticks.h"
#include "service95/tray95.h"

namespace bvk {

namespace {

// Start-up runs still going at the end are given this long, then end with the process.
constexpr int kStartupRunGraceMs = 2000;

int64_t NowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// A start that fails is said on standard error as well, in the service's words.
void TellStartFailure(const std::string& reason) {
  std::fprintf(stderr, "%s: Cannot start service; %s\n", kService95Program, reason.c_str());
  std::fflush(stderr);
}

void QuitSoon() {
  QMetaObject::invokeMethod(qApp, [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
}

// Qt needs a display only for the tray; without one the host runs offscreen.
void ChooseQtPlatform() {
  if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY") && !std::getenv("QT_QPA_PLATFORM"))
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
}

}  // namespace

bool WriteService95PidFile() {
  MakeDirectories(RunDir());
  return WriteFileAtomic(Service95PidFile(), std::to_string(getpid()) + "\n");
}

void RemoveService95PidFile() {
  auto text = ReadWholeFile(Service95PidFile());
  if (text && std::atol(text->c_str()) == getpid()) ::unlink(Service95PidFile().c_str());
}

Host95End RunService95(int argc, char** argv) {
  // This process is the Windows 95 model, and so is every program it starts.
  setenv("BRANTOVIK_PLATFORM", "95", 1);
  ChooseQtPlatform();
  ControlSignals::BlockInThisThread();
  QApplication app(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);

  ReadHostInfo();
  {
    // On defaults it would serve where it was not told to (every address, the default port).
    ServiceSettings next;
    std::string reason;
    int error = 0;
    if (!CheckServiceSettings(next, reason, error)) {
      LogRefusedStart(next, reason);
      TellStartFailure(reason);
      return Host95End::kStartFailed;
    }
    ReplaceSettings(next);
  }
  // Held to the end: an offline rebuild must not change the database under the host.
  DatabaseLock database(DatabaseLock::kShared);
  {
    auto settings = Settings();
    const std::string& addresses =
        (settings->Flags & flags::kSpecialIp) ? settings->UseSpecialIP : settings->LocalAddresses;
    if (CheckListenPorts(addresses, static_cast<int>(settings->Port), "n")) {
      const int error = errno;
      const std::string port = "Port " + std::to_string(settings->Port);
      // The event log has the line of a port in use; the one who started the program is told too.
      TellStartFailure(error == EADDRINUSE ? port + " is already in use with address " + addresses
                                           : port + " cannot be opened with address " + addresses + ": " +
                                                 std::strerror(error));
      return Host95End::kStartFailed;
    }
  }
  // Listening before the pid file is there: once the service control sees the program run, a
  // reader's connection is taken (into the backlog, while the start below goes on).
  CommandTable commands;
  ServiceHooks hooks;
  FeedSnapshotSource feeds;
  Host95 host(commands, feeds);
  if (!host.OpenListener()) {
    const int error = errno;
    TellStartFailure("cannot listen on port " + std::to_string(Settings()->Port) + ": " + std::strerror(error));
    return Host95End::kStartFailed;
  }
  WriteService95PidFile();
  // Stores a kill cut off are taken back before anything reads the database; an expiry update
  // of the service's is finished beside the readers (and stopped, to be finished at the next
  // start, when the host ends first).
  RecoverStoreIntents();
  ExpiryFinishInBackground finishExpiry;

  RegisterHandlersAndHooks95(commands, hooks);
  std::atomic<bool> stopping{false};
  std::atomic<bool> restart{false};
  hooks.serviceControl = [&](uint32_t control) {
    if (control == svcctl::kControlInterrogate) {
      // The reload is a restart: settings the new process could not start with are refused
      // here, and this one serves on with its own.
      std::string reason;
      int error = 0;
      if (!LoadServiceSettings(reason, error)) {
        WriteLog(kLogError, 0, "SYSTEM", "***",
                 "Cannot reload service; " + reason + "; the settings in use stay\r\n");
        return;
      }
      restart = true;
    }
    stopping = true;
    QuitSoon();
  };
  hooks.stopping = [&] { return stopping.load(); };

  // Feed records of the short form (a fresh root, as the setup library writes it) are
  // converted before anything reads them, or no reader would be admitted.
  ConvertConfigFiles();
  {
    auto snapshot = feeds.Reload();
    if (hooks.loadFeedTable) hooks.loadFeedTable(*snapshot);
  }
  // Upload and list files left behind belong to no connection: a killed process left them.
  RemoveTempFiles(Settings()->TempPath);

  ControlProgram controlProgram(ProgramDirectory(),
                                {[](const std::string& path, std::shared_ptr<std::atomic<bool>> running) {
                                   return StartDetached(path, std::move(running));
                                 },
                                 [](const std::string& text) {
                                   QMessageBox::information(nullptr, QString::fromUtf8(kTrayTip),
                                                            QString::fromStdString(text));
                                 },
                                 RaiseControlProgram,
                                 [] { return BringWindowToFront(IsControlSheetTitle); }});
  Tray95 tray([&controlProgram] { controlProgram.Show(); },
      [&] {
        stopping = true;
        QuitSoon();
      });
  host.SetActiveChanged([&tray](bool busy) { tray.SetBusy(busy); });

  FeedJobs95 jobs(ServiceFeedTable(), [&host](int delta) {
    if (delta > 0) {
      host.Active().Add();
    } else {
      host.Active().Remove();
    }
    host.ActiveChanged();
  });
  QTimer minute;
  minute.setSingleShot(true);
  QObject::connect(&minute, &QTimer::timeout, [&] {
    jobs.Tick(Now());
    minute.start(MinuteTicks::MsToNextMinute(NowMs()));
  });
  minute.start(MinuteTicks::MsToNextMinute(NowMs()));
  jobs.StartupPass();
  WriteLog(kLogInfo, 0, "SYSTEM", "***", "BRANTOVIK NNTP-Service started\r\n");

  {
    ControlSignals controlSignals;
    controlSignals.Start([&](ControlSignals::Request r) {
      // No reload of its own: a hang-up signal changes nothing.
      if (r != ControlSignals::kStop) return;
      stopping = true;
      QuitSoon();
    });
    app.exec();
    controlSignals.Stop();
  }

  minute.stop();
  host.Close();
  RemoveService95PidFile();
  if (!jobs.Stop(kStartupRunGraceMs)) {
    // A run of service start still going ends with the process; its stamps stay as they were.
    ExitFlushed(0);
  }
  return restart ? Host95End::kRestart : Host95End::kStopped;
}

int Service95Main(int argc, char** argv) {
  Host95End end = RunService95(argc, argv);
  if (end == Host95End::kRestart) {
    std::string self = JoinPath(ProgramDirectory(), kService95Program);
    ExecFlushed(self.c_str(), argv);
    const int error = errno;
    WriteLog(kLogError, 0, "SYSTEM", "***",
             "Cannot start " + self + " again: " + std::strerror(error) + "\r\n");
    return 1;
  }
  return end == Host95End::kStartFailed ? 1 : 0;
}

}  // namespace bvk
