#include "common/settings.h"

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <string_view>

#include "common/hostinfo.h"
#include "common/settingvalues.h"
#include "platform/fs.h"
#include "platform/registry.h"

namespace bvk {

namespace {
std::atomic<std::shared_ptr<const ServiceSettings>>& Current() {
  static std::atomic<std::shared_ptr<const ServiceSettings>> current{
      std::make_shared<const ServiceSettings>()};
  return current;
}
}  // namespace

namespace {
// Every command reads the settings several times: each thread keeps the record it read last and
// asks the shared pointer again only after a replacement (the generation moves on), so readers
// do not queue on the shared pointer's lock. The copies a thread hands out count on a control
// block of that thread's own (it owns the thread's reference to the record), so that the workers
// do not all change one shared count for every call.
std::atomic<uint64_t> gGeneration{0};

struct ThreadCopy {
  uint64_t seen = ~uint64_t{0};
  std::shared_ptr<std::shared_ptr<const ServiceSettings>> holder;
};
}  // namespace

std::shared_ptr<const ServiceSettings> Settings() {
  thread_local ThreadCopy copy;
  const uint64_t generation = gGeneration.load(std::memory_order_acquire);
  if (generation != copy.seen || !copy.holder) {
    // Copies handed out before keep the old holder, and with it the old record, alive.
    copy.holder = std::make_shared<std::shared_ptr<const ServiceSettings>>(Current().load());
    copy.seen = generation;
  }
  return std::shared_ptr<const ServiceSettings>(copy.holder, copy.holder->get());
}

void ReplaceSettings(const ServiceSettings& settings) {
  Current().store(std::make_shared<const ServiceSettings>(settings));
  gGeneration.fetch_add(1, std::memory_order_release);
}

// ---- reading and writing the service's registry key ----

namespace {

constexpr const char* kRunServicesKey = "Software\\Microsoft\\Windows\\CurrentVersion\\RunServices";
constexpr const char* kService95Program = "bvnntp95";
constexpr size_t kProgramWidth = 260;

// Writes the values in one change of the hive, so that a reader in another process never
// sees half of a save.
bool StoreValues(const KeyValues::List& values) {
  RegistryKey key;
  return key.Create(Hive::kLocalMachine, kParametersKey) && key.SetValues(values);
}

std::mutex& ReloadMutex() {
  static std::mutex m;
  return m;
}

}  // namespace

bool DetectWindowsNt() {
  const char* platform = std::getenv("BRANTOVIK_PLATFORM");
  return !(platform && std::string_view(platform) == "95");
}

// The socket layer needs no start-up here, so its texts are fixed facts of the platform.
bool ReadHostInfo() {
  std::lock_guard<std::mutex> guard(ReloadMutex());
  ServiceSettings s = *Settings();
  s.WinsockDescription = kSocketsDescription;
  s.WinsockStatus = kSocketsStatus;
  s.LocalAddresses = JoinAddresses(LocalIpAddresses());
  s.ComputerName = LocalComputerName();
  ReplaceSettings(s);
  return true;
}

ServiceSettings ReadStoredParameters() {
  ServiceSettings s;
  std::string error;
  ReadStoredParameters(s, error);
  return s;
}

bool ReadStoredParameters(ServiceSettings& out, std::string& error, int* errorNumber) {
  const auto previous = Settings();
  ServiceSettings s;  // the start values
  // Held beside the record: host information, the remote connection and the platform.
  s.WinsockDescription = previous->WinsockDescription;
  s.WinsockStatus = previous->WinsockStatus;
  s.LocalAddresses = previous->LocalAddresses;
  s.ComputerName = previous->ComputerName;
  s.RemoteServer = previous->RemoteServer;
  s.RemoteLogin = previous->RemoteLogin;
  s.RemotePass = previous->RemotePass;
  s.Autostart = previous->Autostart;
  s.IsWindowsNt = DetectWindowsNt();

  // Every value of one reload comes from one reading of the hive.
  const HiveSnapshot hive(Hive::kLocalMachine);
  error.clear();
  if (errorNumber) *errorNumber = 0;
  if (!hive.Usable()) {
    error = "cannot read the settings " + HivePath(Hive::kLocalMachine) + ": " + hive.Problem();
    if (errorNumber) *errorNumber = hive.Error();
  }
  // Without the key every value takes the default that a new key gets, so that a machine not
  // yet set up runs, installs and shows the same values as one whose key was just written.
  KeyValues values;
  if (!hive.ReadKey(kParametersKey, values)) values = KeyValues{};
  ReadSettingValues(hive, values, s);

  if (s.IsWindowsNt) {
    s.Flags |= flags::kWindowsNt;
  } else {
    KeyValues run;
    std::string program;
    if (hive.ReadKey(kRunServicesKey, run))
      s.Autostart = run.QueryString(kServiceName, program) && !program.empty() &&
                    program.size() < kProgramWidth;
  }
  out = std::move(s);
  return error.empty();
}

bool ReadParameters() {
  std::string error;
  return ReadParameters(error);
}

bool ReadParameters(std::string& error, int* errorNumber) {
  std::lock_guard<std::mutex> guard(ReloadMutex());
  ServiceSettings s;
  if (!ReadStoredParameters(s, error, errorNumber)) return false;
  ReplaceSettings(s);
  return true;
}

bool WriteParameters() { return WriteParameters(*Settings()); }

bool WriteParameters(const ServiceSettings& settings) {
  const ServiceSettings* s = &settings;
  // A settings file that cannot be read or parsed is left as it is, and nothing else changes.
  if (!StoreValues(SettingValuesToStore(*s, false))) return false;
  for (const std::string* dir : {&s->TempPath, &s->LogPath, &s->GroupPath, &s->NewsPath})
    if (!dir->empty() && !PathExists(*dir)) MakeDirectory(*dir);
  if (!s->IsWindowsNt) {
    RegistryKey run;
    if (run.Create(Hive::kLocalMachine, kRunServicesKey)) {
      if (s->Autostart)
        run.SetString(kServiceName, JoinPath(s->InstallPath, kService95Program));
      else
        run.DeleteValue(kServiceName);
    }
  }
  return true;
}

bool WriteRemoteParameters() { return StoreValues(SettingValuesToStore(*Settings(), true)); }

}  // namespace bvk
