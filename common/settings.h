#pragma once
// The service settings: one process-wide record filled from the service's registry key.
// A reload builds a new record and swaps it in whole, so readers on other threads see either
// the old or the new values, never a half-written record.
#include <cstdint>
#include <memory>
#include <string>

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

struct ServiceSettings {
  // Registry values; texts are held cut to their field widths (width includes the NUL).
  std::string HostName;       // 128
  std::string AdminAddress;   // 128
  std::string MailServer;     // 128
  std::string InstallPath;    // 260
  std::string GroupPath;      // 260
  std::string NewsPath;       // 260
  std::string TempPath;       // 260
  std::string LogPath;        // 260
  std::string ConfigPath;     // 260
  std::string ODBCLogSource;  // 128
  std::string ODBCLogTable;   // 51
  std::string ODBCLogLogin;   // 51
  std::string ODBCLogPass;    // 51, plain in memory
  uint32_t LogLevel = 1;
  std::string LogViewer;      // 260
  uint32_t MaxLogTime = 7;
  uint32_t Port = 119;
  uint32_t LimitData = 0;
  uint32_t UpdateTimer = 0;
  uint32_t ExpirationTime = 0;
  std::string UseSpecialIP;   // 32
  uint32_t Flags = 0;
  // Host information, filled by ReadHostInfo.
  std::string WinsockDescription;  // 128
  std::string WinsockStatus;       // 81
  std::string LocalAddresses;      // 2048, dotted, ";"-joined
  // Held beside the record.
  std::string RemoteServer;  // 128
  std::string RemoteLogin;   // 128
  std::string RemotePass;    // 128, plain in memory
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
bool ReadParameters();
bool WriteParameters();
bool WriteRemoteParameters();

}  // namespace bvk
