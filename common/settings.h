#pragma once
// The service settings: one process-wide record filled from the service's registry key.
// A reload builds a new record and swaps it in whole, so readers on other threads see either
// the old or the new values, never a half-written record.
#include <cstdint>
#include <memory>
#include <string>

#include "common/cachebudget.h"

namespace bvk {

// Bits of ServiceSettings::Flags.
namespace flags {
constexpr uint32_t kWindowsNt = 0x1;
constexpr uint32_t kRemote = 0x2;
constexpr uint32_t kOdbcLog = 0x4;
constexpr uint32_t kScrambleArticles = 0x8;
constexpr uint32_t kDenyTelnet = 0x10;
constexpr uint32_t kSpecialIp = 0x20;
constexpr uint32_t kErrorMail = 0x40;
constexpr uint32_t kLimitData = 0x80;
constexpr uint32_t kCreateGroups = 0x100;
constexpr uint32_t kSubgroupsOnly = 0x200;
}  // namespace flags

constexpr const char* kServiceName = "BrantovikNntp";
constexpr const char* kServiceDisplayName = "BRANTOVIK NNTP-Service";
constexpr const char* kParametersKey = "System\\CurrentControlSet\\Services\\BrantovikNntp\\Parameters";
constexpr const char* kDefaultLogViewer = "xdg-open";

// A fresh record holds the start values of a read. The registry values, their widths and their
// defaults are the rows of common/settingvalues.h; a read gives every missing value its default,
// the whole key missing included. Texts are held cut to their widths.
struct ServiceSettings {
  std::string HostName;
  std::string AdminAddress;
  std::string MailServer;
  std::string InstallPath;
  std::string GroupPath;
  std::string NewsPath;
  std::string TempPath;
  std::string LogPath;
  std::string ConfigPath;
  std::string ODBCLogSource;
  std::string ODBCLogTable;
  std::string ODBCLogLogin;
  std::string ODBCLogPass;  // plain in memory
  uint32_t LogLevel = 1;
  std::string LogViewer = kDefaultLogViewer;
  uint32_t MaxLogTime = 7;
  uint32_t Port = 119;
  uint32_t LimitData = 0;
  uint32_t UpdateTimer = 0;
  uint32_t ExpirationTime = 0;
  // MB the caches of the reading path hold together (common/cachebudget).
  uint32_t CacheMemory = kDefaultCacheMemoryMb;
  std::string UseSpecialIP;
  uint32_t Flags = 0;
  // Host information, filled by ReadHostInfo.
  std::string WinsockDescription;  // 128
  std::string WinsockStatus;       // 81
  std::string LocalAddresses;      // 2048, IPv4 dotted then IPv6, ";"-joined
  // Held beside the record; a read keeps the remote values that the key does not hold.
  std::string RemoteServer;
  std::string RemoteLogin;
  std::string RemotePass;    // plain in memory
  std::string ComputerName;  // 128
  bool IsWindowsNt = true;
  bool Autostart = false;
};

// The current settings; never null. Hold the pointer for the duration of a piece of work.
std::shared_ptr<const ServiceSettings> Settings();
// Publishes a whole new record (reload, in-memory edits of the tools).
void ReplaceSettings(const ServiceSettings& settings);

// True unless BRANTOVIK_PLATFORM=95 selects the Windows 95 model.
bool DetectWindowsNt();

bool ReadHostInfo();
// Only a settings file that does not exist reads as empty (every value its default). One that is
// there but cannot be read or parsed publishes nothing: false, with `error` saying so ("cannot
// read the settings <file>: line 3: missing closing quote") and `errorNumber` the system's error
// number of an unreadable file (else 0); the settings in use stay.
bool ReadParameters();
bool ReadParameters(std::string& error, int* errorNumber = nullptr);
// What ReadParameters would publish, without publishing it; false as ReadParameters (then `out`
// holds the defaults, for a caller that only shows them).
bool ReadStoredParameters(ServiceSettings& out, std::string& error, int* errorNumber = nullptr);
ServiceSettings ReadStoredParameters();
// False when the values could not be written (a settings file that cannot be read or parsed is
// never rewritten).
bool WriteParameters();
// Writes the given record as WriteParameters writes the current one.
bool WriteParameters(const ServiceSettings& settings);
bool WriteRemoteParameters();

}  // namespace bvk
