/*
 * Decides whether settings read for the service may be taken. CheckServiceSettings reads them into
 * the caller's record, then refuses an unusable listen address and a feeds.dat or users.dat that
 * is no whole number of records, each with a one-line reason and an error number.
 * LoadServiceSettings makes the record current only after every check passes, while
 * LogRefusedStart makes it current regardless.
 */
#include "common/runsettings.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <tuple>

#include "common/eventlog.h"
#include "common/feedrecord.h"
#include "common/recordfile.h"
#include "common/settings.h"
#include "common/userrecord.h"
#include "platform/fs.h"
#include "platform/registry.h"

namespace bvk {

namespace {

// Accepts at most 253 characters in dot-separated labels of 1 to 63 letters, digits or hyphens;
// "a..b", ".a" and "host." fail on an empty label.
bool IsHostName(std::string_view name) {
  if (name.empty() || name.size() > 253) return false;
  size_t label = 0;
  for (char c : name) {
    if (c == '.') {
      if (label == 0) return false;
      label = 0;
    } else if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-') {
      if (++label > 63) return false;
    } else {
      return false;
    }
  }
  return label > 0;
}

bool IsNumericIpv6(const std::string& text) {
  addrinfo hints{};
  hints.ai_family = AF_INET6;
  hints.ai_flags = AI_NUMERICHOST;  // never a name lookup: "fe80::1%eth0" is text, not DNS
  addrinfo* res = nullptr;
  if (getaddrinfo(text.c_str(), nullptr, &hints, &res) != 0 || !res) return false;
  freeaddrinfo(res);
  return true;
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

}  // namespace

std::string ListenAddressProblem(uint32_t flagBits, std::string_view address) {
  if (!(flagBits & flags::kSpecialIp)) return {};
  const std::string quoted = "UseSpecialIP \"" + std::string(address) + "\"";
  if (address.empty()) return "Flags 0x20 listens only on UseSpecialIP, which is empty";
  if (IsBlank(address.back())) return quoted + " ends in a blank";
  if (IsBlank(address.front())) return quoted + " begins with a blank";
  const std::string text(address);
  if (text.find(':') != std::string::npos) {
    if (IsNumericIpv6(text)) return {};
    return quoted + " is no IPv6 address";
  }
  in_addr v4{};
  if (inet_pton(AF_INET, text.c_str(), &v4) == 1) return {};
  // All digits and dots is meant as an IPv4 address, never looked up as a name.
  if (text.find_first_not_of("0123456789.") == std::string::npos) return quoted + " is no IPv4 address";
  if (IsHostName(text)) return {};
  return quoted + " is no IP address or host name";
}

std::string RecordFileProblem(const std::string& path, size_t recordSize, size_t oldRecordSize) {
  struct stat st{};
  // Any stat failure, a missing file included, gives no problem; a file of 0 bytes passes too, as
  // 0 divides evenly.
  if (::stat(path.c_str(), &st) != 0) return {};
  if (!S_ISREG(st.st_mode)) return "cannot read " + path + ": it is no file";
  const auto size = static_cast<uint64_t>(st.st_size);
  // With records of, say, 300 bytes and 200 in the older form, 600 and 400 bytes pass, while 500
  // fits neither.
  if (size % recordSize == 0 || size % oldRecordSize == 0) return {};
  return "cannot read " + path + ": its size of " + std::to_string(size) +
         " bytes is no whole number of records of " + std::to_string(recordSize) + " (or " +
         std::to_string(oldRecordSize) + ") bytes";
}

bool LoadServiceSettings(std::string& reason, int& error) {
  ServiceSettings next;
  if (!CheckServiceSettings(next, reason, error)) return false;
  ReplaceSettings(next);
  return true;
}

void LogRefusedStart(const ServiceSettings& next, const std::string& reason) {
  // The process ends after this line: the record routes it and nothing else.
  ReplaceSettings(next);
  WriteLog(kLogError, 0, "SYSTEM", "***", "Cannot start service; " + reason + "\r\n");
}

bool CheckServiceSettings(ServiceSettings& next, std::string& reason, int& error) {
  if (!ReadStoredParameters(next, reason, &error)) {
    // A read failure that left no system error number still reports a nonzero one.
    if (error == 0) error = EINVAL;
    return false;
  }
  // Preset so that each refusal below returns EINVAL; it is cleared only once every check has
  // passed.
  error = EINVAL;
  if (std::string p = ListenAddressProblem(next.Flags, next.UseSpecialIP); !p.empty()) {
    reason = "the settings " + HivePath(Hive::kLocalMachine) + " name no address to listen on: " + p;
    return false;
  }
  // The paths come from the settings just read, not the current ones; feeds.dat goes first and the
  // first problem found is the one reported.
  for (auto [name, size, oldSize] : {std::tuple{"feeds.dat", kFeedRecordSize, kShortFeedRecordSize},
                                     std::tuple{"users.dat", kUserRecordSize, kShortUserRecordSize}}) {
    if (std::string p = RecordFileProblem(ConfigFile(name, next.ConfigPath), size, oldSize); !p.empty()) {
      reason = p;
      return false;
    }
  }
  error = 0;
  reason.clear();
  return true;
}

}  // namespace bvk
