#include "common/settings.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <string_view>
#include <utility>
#include <vector>

#include "common/hostinfo.h"
#include "common/recordcodec.h"
#include "common/scramble.h"
#include "platform/fs.h"
#include "platform/protect.h"
#include "platform/registry.h"
#include "platform/root.h"

namespace bvk {

namespace {
std::atomic<std::shared_ptr<const ServiceSettings>>& Current() {
  static std::atomic<std::shared_ptr<const ServiceSettings>> current{
      std::make_shared<const ServiceSettings>()};
  return current;
}
}  // namespace

std::shared_ptr<const ServiceSettings> Settings() { return Current().load(); }

void ReplaceSettings(const ServiceSettings& settings) {
  Current().store(std::make_shared<const ServiceSettings>(settings));
}

// ---- reading and writing the service's registry key ----

namespace {

constexpr const char* kMailServerKey = "System\\CurrentControlSet\\Services\\HolmarControl\\Parameters";
constexpr const char* kRunServicesKey = "Software\\Microsoft\\Windows\\CurrentVersion\\RunServices";
constexpr const char* kService95Program = "bvnntp95";
constexpr const char* kDefaultLogViewer = "xdg-open";

constexpr size_t kShortText = 128;
constexpr size_t kPathText = 260;
constexpr size_t kOdbcText = 51;
constexpr size_t kAddressText = 32;

// A text that fits its field (width includes the NUL); false when missing, of another type
// or too long, so that the caller's default applies.
bool ReadFittingText(const RegistryKey& key, std::string_view name, size_t width, std::string& out) {
  std::string text;
  if (!key.QueryString(name, text) || text.size() + 1 > width) return false;
  out = std::move(text);
  return true;
}

// A text without default: taken as stored up to its width; the field is left as it is when
// the value is missing or not text.
void ReadCutText(const RegistryKey& key, std::string_view name, size_t width, std::string& field) {
  std::string text;
  if (key.QueryString(name, text)) field = std::string(CutUtf8(text, width - 1));
}

uint32_t ReadNumber(const RegistryKey& key, std::string_view name, uint32_t fallback) {
  uint32_t n = 0;
  return key.QueryDword(name, n) ? n : fallback;
}

// One trailing "/" goes; the root directory itself keeps it.
std::string TrimPath(std::string path) {
  if (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

bool IsPrintableAscii(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c >= 0x20 && c <= 0x7e; });
}

// Stored passwords: the protected form, else the older scrambled form, else clear text.
// Scrambled printable text almost never stays printable, so a stored value that is not
// printable but unscrambles to printable text is taken as scrambled. A protected value that
// cannot be recovered here (another key) is held as stored, so that writing keeps it.
std::string RecoverPassword(const std::string& stored) {
  std::string plain;
  if (IsProtectedSecret(stored) && UnprotectSecret(stored, plain)) return plain;
  if (!IsPrintableAscii(stored)) {
    std::string text = stored;
    UnscrambleText(text, text.size());
    if (IsPrintableAscii(text)) return text;
  }
  return stored;
}

// The password as it is stored; false when it cannot be protected, in which case nothing is
// written rather than the clear text.
bool StoredPassword(const std::string& plain, size_t width, std::string& stored) {
  std::string probe;
  if (plain.empty()) {
    stored.clear();
    return true;
  }
  if (IsProtectedSecret(plain) && !UnprotectSecret(plain, probe)) {
    stored = plain;
    return true;
  }
  stored = ProtectSecret(plain, width);
  return !stored.empty();
}

// The values of one save, written to the hive in one step so that a reader in another
// process never sees half of a save.
class ValueBatch {
 public:
  void Text(std::string name, std::string_view text) { values_.push_back({std::move(name), {kRegSz, std::string(text)}}); }
  void Number(std::string name, uint32_t n) {
    std::string data;
    for (int i = 0; i < 4; ++i) data += char((n >> (8 * i)) & 0xff);
    values_.push_back({std::move(name), {kRegDword, data}});
  }
  void Password(std::string name, const std::string& plain, size_t width) {
    std::string stored;
    if (StoredPassword(plain, width, stored)) Text(std::move(name), stored);
  }
  bool WriteTo(RegistryKey& key) const { return key.SetValues(values_); }

 private:
  std::vector<std::pair<std::string, RegValue>> values_;
};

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
  s.LocalAddresses = JoinAddresses(LocalIpv4Addresses());
  s.ComputerName = LocalComputerName();
  ReplaceSettings(s);
  return true;
}

bool ReadParameters() {
  std::lock_guard<std::mutex> guard(ReloadMutex());
  const auto previous = Settings();
  ServiceSettings s;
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
  s.LogViewer = kDefaultLogViewer;
  s.LogLevel = 1;
  s.MaxLogTime = 7;
  s.Port = 119;

  RegistryKey key;
  if (!key.Open(Hive::kLocalMachine, kParametersKey)) {
    ReplaceSettings(s);
    return true;
  }

  ReadCutText(key, "AdminAddress", kShortText, s.AdminAddress);
  ReadCutText(key, "MailServer", kShortText, s.MailServer);
  if (!ReadFittingText(key, "InstallPath", kPathText, s.InstallPath))
    s.InstallPath = UnderRoot("/var/lib/brantovik");
  s.InstallPath = TrimPath(s.InstallPath);
  if (!ReadFittingText(key, "GroupPath", kPathText, s.GroupPath))
    s.GroupPath = JoinPath(s.InstallPath, "groups");
  s.GroupPath = TrimPath(s.GroupPath);
  if (!ReadFittingText(key, "NewsPath", kPathText, s.NewsPath))
    s.NewsPath = JoinPath(s.InstallPath, "news");
  s.NewsPath = TrimPath(s.NewsPath);
  if (!ReadFittingText(key, "TempPath", kPathText, s.TempPath))
    s.TempPath = JoinPath(s.InstallPath, "temp");
  s.TempPath = TrimPath(s.TempPath);
  if (!ReadFittingText(key, "LogPath", kPathText, s.LogPath)) s.LogPath = UnderRoot("/var/log/brantovik");
  s.LogPath = TrimPath(s.LogPath);
  if (!ReadFittingText(key, "ConfigPath", kPathText, s.ConfigPath))
    s.ConfigPath = UnderRoot("/etc/brantovik");
  else if (!s.ConfigPath.empty() && s.ConfigPath.back() == '/')
    s.ConfigPath = JoinPath(s.InstallPath, "config");
  ReadCutText(key, "ODBCLogSource", kShortText, s.ODBCLogSource);
  ReadCutText(key, "ODBCLogTable", kOdbcText, s.ODBCLogTable);
  ReadCutText(key, "ODBCLogLogin", kOdbcText, s.ODBCLogLogin);
  ReadCutText(key, "ODBCLogPass", kOdbcText, s.ODBCLogPass);
  s.ODBCLogPass = RecoverPassword(s.ODBCLogPass);
  s.LogLevel = ReadNumber(key, "LogLevel", 4);
  if (!ReadFittingText(key, "LogViewer", kPathText, s.LogViewer)) s.LogViewer = kDefaultLogViewer;
  s.MaxLogTime = ReadNumber(key, "MaxLogTime", 7);
  s.Port = ReadNumber(key, "Port", 119);
  s.LimitData = ReadNumber(key, "LimitData", 1000);
  s.UpdateTimer = ReadNumber(key, "UpdateTimer", 180);
  s.ExpirationTime = ReadNumber(key, "ExpirationTime", 5);
  ReadCutText(key, "UseSpecialIP", kAddressText, s.UseSpecialIP);
  s.Flags = ReadNumber(key, "Flags", 0);
  ReadCutText(key, "RemoteServer", kShortText, s.RemoteServer);
  ReadCutText(key, "RemoteLogin", kShortText, s.RemoteLogin);
  std::string remotePass;
  if (key.QueryString("RemotePass", remotePass))
    s.RemotePass = RecoverPassword(std::string(CutUtf8(remotePass, kShortText - 1)));

  // A stored host name holds; without one the mail server's domain, else the computer name.
  if (!ReadFittingText(key, "HostName", kShortText, s.HostName)) {
    s.HostName = s.ComputerName;
    RegistryKey mail;
    std::string domain;
    if (mail.Open(Hive::kLocalMachine, kMailServerKey) &&
        ReadFittingText(mail, "Domain", kShortText, domain))
      s.HostName = std::string(CutUtf8("news." + domain, kShortText - 1));
  }

  if (s.IsWindowsNt) {
    s.Flags |= flags::kWindowsNt;
  } else {
    RegistryKey run;
    std::string program;
    if (run.Open(Hive::kLocalMachine, kRunServicesKey))
      s.Autostart = ReadFittingText(run, kServiceName, kPathText, program) && !program.empty();
  }
  ReplaceSettings(s);
  return true;
}

bool WriteParameters() {
  const auto s = Settings();
  ValueBatch batch;
  batch.Text("AdminAddress", s->AdminAddress);
  batch.Text("HostName", s->HostName);
  batch.Text("MailServer", s->MailServer);
  batch.Text("GroupPath", s->GroupPath);
  batch.Text("NewsPath", s->NewsPath);
  batch.Text("TempPath", s->TempPath);
  batch.Text("LogPath", s->LogPath);
  batch.Text("ConfigPath", s->ConfigPath);
  batch.Text("ODBCLogSource", s->ODBCLogSource);
  batch.Text("ODBCLogTable", s->ODBCLogTable);
  batch.Text("ODBCLogLogin", s->ODBCLogLogin);
  batch.Password("ODBCLogPass", s->ODBCLogPass, kOdbcText);
  batch.Number("LogLevel", s->LogLevel);
  batch.Text("LogViewer", s->LogViewer);
  batch.Number("MaxLogTime", s->MaxLogTime);
  batch.Number("Port", s->Port);
  batch.Number("LimitData", s->LimitData);
  batch.Number("UpdateTimer", s->UpdateTimer);
  batch.Number("ExpirationTime", s->ExpirationTime);
  batch.Text("UseSpecialIP", s->UseSpecialIP);
  batch.Number("Flags", s->Flags);
  batch.Text("RemoteServer", s->RemoteServer);
  batch.Text("RemoteLogin", s->RemoteLogin);
  batch.Password("RemotePass", s->RemotePass, kShortText);
  RegistryKey key;
  if (key.Create(Hive::kLocalMachine, kParametersKey)) batch.WriteTo(key);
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

bool WriteRemoteParameters() {
  const auto s = Settings();
  ValueBatch batch;
  batch.Number("Port", s->Port);
  batch.Text("RemoteServer", s->RemoteServer);
  batch.Text("RemoteLogin", s->RemoteLogin);
  batch.Password("RemotePass", s->RemotePass, kShortText);
  RegistryKey key;
  if (key.Create(Hive::kLocalMachine, kParametersKey)) batch.WriteTo(key);
  return true;
}

}  // namespace bvk
