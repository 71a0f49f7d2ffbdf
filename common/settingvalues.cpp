/*
 * Holds the table of the service's registry values and the two passes over it. ReadSettingValues
 * walks the rows in order, so a default can use a field that an earlier row has just filled. On
 * the way in, texts are cut or replaced by their defaults, directories lose a trailing slash and
 * passwords are turned back into plain text. SettingValuesToStore walks the same rows the other
 * way, protecting passwords and skipping the rows a call must not write.
 */
#include "common/settingvalues.h"

#include <algorithm>

#include "common/recordcodec.h"
#include "common/scramble.h"
#include "platform/fs.h"
#include "platform/protect.h"
#include "platform/root.h"

namespace bvk {

namespace {

using S = ServiceSettings;
using D = SettingDefault;
using namespace setting_rules;

constexpr SettingValue Text(std::string_view name, std::string S::*field, uint32_t width,
                            D fallback = D::kNone, std::string_view defaultText = {},
                            uint32_t rules = 0) {
  return {name, kRegSz, field, nullptr, width, fallback, defaultText, 0, rules};
}

// Every number row has a fixed default, and a read leaves that default in the field, not the
// struct's start value.
constexpr SettingValue Number(std::string_view name, uint32_t S::*field, uint32_t defaultNumber,
                              uint32_t rules = 0) {
  return {name, kRegDword, nullptr, field, 4, D::kFixed, {}, defaultNumber, rules};
}

// Order matters: InstallPath comes before GroupPath, NewsPath, TempPath and ConfigPath, whose
// defaults and the kConfigDir rule read s.InstallPath as the loop has just set it.
constexpr SettingValue kRows[] = {
    //    value name         field                width  default
    Text("AdminAddress",   &S::AdminAddress,    128),
    Text("HostName",       &S::HostName,        128, D::kHostName),
    Text("MailServer",     &S::MailServer,      128),
    Text("InstallPath",    &S::InstallPath,     260, D::kUnderRoot, "/var/lib/brantovik", kTrimSlash | kNotWritten),
    Text("GroupPath",      &S::GroupPath,       260, D::kBelowInstall, "groups", kTrimSlash),
    Text("NewsPath",       &S::NewsPath,        260, D::kBelowInstall, "news", kTrimSlash),
    Text("TempPath",       &S::TempPath,        260, D::kBelowInstall, "temp", kTrimSlash),
    Text("LogPath",        &S::LogPath,         260, D::kUnderRoot, "/var/log/brantovik", kTrimSlash),
    Text("ConfigPath",     &S::ConfigPath,      260, D::kUnderRoot, "/etc/brantovik", kConfigDir),
    Text("ODBCLogSource",  &S::ODBCLogSource,   128),
    Text("ODBCLogTable",   &S::ODBCLogTable,    51),
    Text("ODBCLogLogin",   &S::ODBCLogLogin,    51),
    Text("ODBCLogPass",    &S::ODBCLogPass,     51, D::kNone, {}, kPassword),
    Number("LogLevel",     &S::LogLevel,        4),
    Text("LogViewer",      &S::LogViewer,       260, D::kFixed, kDefaultLogViewer),
    Number("MaxLogTime",   &S::MaxLogTime,      7),
    Number("Port",         &S::Port,            119, kRemote),
    Number("LimitData",    &S::LimitData,       1000),
    Number("UpdateTimer",  &S::UpdateTimer,     180),
    Number("ExpirationTime", &S::ExpirationTime, 5),
    Number("CacheMemory",  &S::CacheMemory,     kDefaultCacheMemoryMb),
    Text("UseSpecialIP",   &S::UseSpecialIP,    46),
    Number("Flags",        &S::Flags,           0),
    Text("RemoteServer",   &S::RemoteServer,    128, D::kNone, {}, kRemote),
    Text("RemoteLogin",    &S::RemoteLogin,     128, D::kNone, {}, kRemote),
    Text("RemotePass",     &S::RemotePass,      128, D::kNone, {}, kPassword | kRemote),
};

constexpr const char* kMailServerKey = "System\\CurrentControlSet\\Services\\HolmarControl\\Parameters";
constexpr size_t kDomainWidth = 128;
constexpr size_t kHostNameWidth = 128;

// One trailing "/" goes; the root directory itself keeps it.
std::string TrimPath(std::string path) {
  // "/var/log/" becomes "/var/log"; "/" and "" come back unchanged.
  if (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

bool IsPrintableAscii(std::string_view s) {
  // Only bytes 0x20 to 0x7e pass, so a tab or any byte of a multibyte UTF-8 character makes text
  // not printable; an empty string counts as printable.
  return std::all_of(s.begin(), s.end(), [](char c) { return c >= 0x20 && c <= 0x7e; });
}

// Stored passwords: the protected form, else the older scrambled form, else clear text.
// Scrambled printable text almost never stays printable, so a stored value that is not
// printable but unscrambles to printable text is taken as scrambled. A protected value that
// cannot be recovered here (another key) is held as stored, so that writing keeps it.
std::string RecoverPassword(const std::string& stored) {
  std::string plain;
  // A protected value that fails to unprotect goes on to the tests below and comes back as stored
  // unless it unscrambles to printable text.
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
  // An already protected value that cannot be opened here is the one RecoverPassword held as
  // stored; it is written back unchanged rather than protected a second time.
  if (IsProtectedSecret(plain) && !UnprotectSecret(plain, probe)) {
    stored = plain;
    return true;
  }
  stored = ProtectSecret(plain, width);
  return !stored.empty();
}

// A stored host name holds; without one the mail server's domain, else the computer name.
std::string DefaultHostName(const ServiceSettings& s, const HiveSnapshot& hive) {
  KeyValues mail;
  std::string domain;
  // Domain counts only when it is shorter than 128 bytes: "example.org" gives "news.example.org",
  // cut to 127 bytes. Otherwise ComputerName is taken from the record as it stands, not read from
  // the key.
  if (hive.ReadKey(kMailServerKey, mail) && mail.QueryString("Domain", domain) &&
      domain.size() < kDomainWidth)
    return std::string(CutUtf8("news." + domain, kHostNameWidth - 1));
  return s.ComputerName;
}

// An empty directory would put the service's files into its working directory.
bool IsDirectory(const SettingValue& row) {
  return row.fallback == D::kUnderRoot || row.fallback == D::kBelowInstall;
}

std::string DefaultText(const SettingValue& row, const ServiceSettings& s, const HiveSnapshot& hive) {
  switch (row.fallback) {
    case D::kFixed: return std::string(row.defaultText);
    case D::kUnderRoot: return UnderRoot(row.defaultText);
    case D::kBelowInstall: return JoinPath(s.InstallPath, row.defaultText);
    case D::kHostName: return DefaultHostName(s, hive);
    case D::kNone: break;
  }
  return {};
}

void ReadText(const SettingValue& row, const HiveSnapshot& hive, const KeyValues& values,
              ServiceSettings& s) {
  std::string& field = s.*row.text;
  std::string stored;
  const bool read = values.QueryString(row.name, stored);
  // Rows without a default keep what the caller's record held when the value is missing; a stored
  // text is cut by CutUtf8 to width - 1 bytes, leaving room for the NUL, and only then is a
  // password recovered.
  if (row.fallback == D::kNone) {
    if (!read) return;
    field = std::string(CutUtf8(stored, row.width - 1));
    if (row.rules & kPassword) field = RecoverPassword(field);
  } else if (read && stored.size() < row.width && !(stored.empty() && IsDirectory(row))) {
    field = std::move(stored);
    // For ConfigPath a stored "/srv/conf/" is replaced by the config directory below InstallPath;
    // a value without the trailing slash is kept as stored.
    if ((row.rules & kConfigDir) && !field.empty() && field.back() == '/')
      field = JoinPath(s.InstallPath, "config");
  } else {
    field = DefaultText(row, s, hive);
  }
  if (row.rules & kTrimSlash) field = TrimPath(field);
}

}  // namespace

std::span<const SettingValue> SettingValues() { return kRows; }

void ReadSettingValues(const HiveSnapshot& hive, const KeyValues& values, ServiceSettings& s) {
  for (const SettingValue& row : kRows) {
    if (row.type == kRegSz) {
      ReadText(row, hive, values, s);
    } else {
      uint32_t n = 0;
      // Every number field is overwritten on each read: the stored DWORD when QueryDword delivers
      // one, else the row's default.
      s.*row.number = values.QueryDword(row.name, n) ? n : row.defaultNumber;
    }
  }
}

KeyValues::List SettingValuesToStore(const ServiceSettings& s, bool remoteOnly) {
  KeyValues::List out;
  for (const SettingValue& row : kRows) {
    // InstallPath is never written, not even by the remote write; with remoteOnly only Port,
    // RemoteServer, RemoteLogin and RemotePass pass.
    if ((row.rules & kNotWritten) || (remoteOnly && !(row.rules & kRemote))) continue;
    if (row.type == kRegDword) {
      out.emplace_back(std::string(row.name), DwordValue(s.*row.number));
      continue;
    }
    std::string text = s.*row.text;
    // A password that cannot be protected drops only its own row; the other values are still
    // returned for storing.
    if ((row.rules & kPassword) && !StoredPassword(s.*row.text, row.width, text)) continue;
    out.emplace_back(std::string(row.name), RegValue{kRegSz, std::move(text)});
  }
  return out;
}

}  // namespace bvk
