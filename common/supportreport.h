#pragma once
// The support report: facts of the host, the service configuration, the feeds and users and
// the recent event logs, written as a plain text file or mailed as a MIME message.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace bvk {

namespace reportsections {
constexpr uint32_t kSystem = 0x1;
constexpr uint32_t kConfiguration = 0x2;
constexpr uint32_t kFeedsAndUsers = 0x4;
constexpr uint32_t kLogs = 0x8;
}  // namespace reportsections

constexpr const char* kSupportBoundary = "--BVK30CB001D.B7F49390";

struct SupportRequest {
  std::string sender;      // 127
  std::string recipient;   // 127
  std::string mailServer;  // 127
  std::string message;     // 1023, line breaks as CR LF
  uint32_t sections = 0;
  int days = 0;
};

// The report in file form (fileForm) or as the whole mail message.
std::string ComposeSupportReport(bool fileForm, const SupportRequest& request);

// With a file name: the report in file form into that file (created or emptied). Without one:
// the mail form in a work file of TempPath, sent to the recipient and deleted afterwards.
// False when the output cannot be created, an address is unsafe, or the mail was not accepted.
bool WriteSupportReport(std::string_view fileName, std::string_view sender, std::string_view recipient,
                        std::string_view mailServer, std::string_view message, uint32_t sections, int days);

// The SUPPORT request line "sender|recipient|server|text|sections|days". The text carries its
// line breaks as "\n", a backslash as "\\" and "|" as "\v", since the channel line has neither.
std::string FormatSupportRequest(const SupportRequest& request);
SupportRequest ParseSupportRequest(std::string_view line);
bool HandleSupportCommand(std::string_view request);

// Busy TCP ports 1-254 from the texts of /proc/net/tcp and tcp6 (listening sockets), as
// "name, name, 119" in port order; entries are added while the list is below 250 characters.
std::string BusyPortList(const std::vector<std::string>& procNetTexts);

}  // namespace bvk
