/*
 * Builds the support report as text from the sections chosen in a bit mask, and either writes it
 * to a file or mails it. ComposeSupportReport puts together the mail headers (mail form only), the
 * user's message, then the system, configuration, feeds and users, and log sections, each produced
 * by its own helper from the settings, the record files and /proc. WriteSupportReport picks the
 * form by whether a file name is given. For the mail form it composes into a temp file and hands
 * that file to SendMailFile. FormatSupportRequest and ParseSupportRequest carry a request as one
 * '|'-separated line, and HandleSupportCommand parses such a line and always sends mail.
 */
#include "common/supportreport.h"

#include <netdb.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>

#include "common/base64.h"
#include "common/eventlog.h"
#include "common/feedrecord.h"
#include "common/fileutil.h"
#include "common/schedule.h"
#include "common/settings.h"
#include "common/smtpsender.h"
#include "common/userrecord.h"
#include "platform/fs.h"
#include "platform/time.h"

namespace bvk {

namespace {

// Output longer than 1023 bytes is cut to what snprintf stored; for example n = 1500 keeps 1023
// bytes. A negative return yields an empty string.
std::string Format(const char* format, auto... args) {
  char buf[1024];
  int n = std::snprintf(buf, sizeof buf, format, args...);
  return std::string(buf, n < 0 ? 0 : std::min<size_t>(static_cast<size_t>(n), sizeof buf - 1));
}

std::string ReadText(const std::string& path) { return ReadWholeFile(path).value_or(""); }

std::string ProcessorText() {
  utsname u{};
  ::uname(&u);
  // A count below 1 (sysconf gives -1 when it cannot tell) is shown as 1.
  long count = ::sysconf(_SC_NPROCESSORS_ONLN);
  return Format("Processor:            %d x %s\r\n\r\n", static_cast<int>(count < 1 ? 1 : count), u.machine);
}

std::string VersionText() {
  utsname u{};
  ::uname(&u);
  long major = 0, minor = 0, build = 0;
  // Only the leading numbers of the release are read, and missing parts stay 0: "5.15.90" prints
  // "5.15 Build 90", and "6.1" prints "6.1 Build 0". The build is masked to its low 16 bits.
  std::sscanf(u.release, "%ld.%ld.%ld", &major, &minor, &build);
  return Format("System:               %s\r\n", u.sysname) +
         Format("Version:              %ld.%ld Build %ld\r\n", major, minor, build & 0xFFFF);
}

// The one drive "/" with its file system type.
std::string DrivesText() {
  std::string type = "unknown";
  std::istringstream mounts(ReadText("/proc/self/mounts"));
  std::string device, point, fs;
  // Each mount line gives device, mount point and type; the rest of the line is skipped. A later
  // entry for "/" overwrites an earlier one, so the last mount on "/" names the type.
  while (mounts >> device >> point >> fs) {
    if (point == "/") type = fs;
    mounts.ignore(4096, '\n');
  }
  return "/ (" + type + ")";
}

std::string SystemSection(const ServiceSettings& s) {
  std::string out = "\r\n----- Operating system -----\r\n\r\n";
  out += VersionText();
  out += ProcessorText();
  out += "Winsock version:      " + s.WinsockDescription + "\r\n";
  out += "Winsock state:        " + s.WinsockStatus + "\r\n";
  out += "IP address:           " + s.LocalAddresses + "\r\n\r\n";
  out += "Drives:               " + DrivesText() + "\r\n";
  out += "Services:             " +
         BusyPortList({ReadText("/proc/self/net/tcp"), ReadText("/proc/self/net/tcp6")}) + "\r\n\r\n";
  return out;
}

std::string UpdateText(uint32_t minutes) {
  // Up to 60 the value is shown in minutes, up to 24 hours in whole hours, and beyond that in
  // whole days, always rounded down: 90 gives "1 hours" and 1500 gives 25 hours, shown as "1
  // days".
  if (minutes <= 60) return Format("%d minutes", static_cast<int>(minutes));
  uint32_t hours = minutes / 60;
  if (hours <= 24) return Format("%d hours", static_cast<int>(hours));
  return Format("%d days", static_cast<int>(hours / 24));
}

const char* LevelText(uint32_t level) {
  static const char* const kLevels[] = {"No Logging", "Error-Level", "Warning-Level",
                                        "Information-Level", "Debug-Level", "Extended Debug-Level"};
  // Any level above 5 prints as the highest one.
  return level < 6 ? kLevels[level] : kLevels[5];
}

std::string ConfigurationSection(const ServiceSettings& s) {
  const uint32_t f = s.Flags;
  std::string out = "\r\n----- BRANTOVIK Configuration Settings -----\r\n";
  out += "\r\n-- System --\r\n";
  if (f & flags::kErrorMail) {
    out += "Report errors by mail:  YES, to " + s.AdminAddress + " on " + s.MailServer + "\r\n";
  } else {
    out += "Report errors by mail:  NO\r\n";
  }
  out += "Host name:              " + s.HostName + "\r\n";
  out += Format("NNTP-Port:              %d\r\n", static_cast<int>(s.Port));
  out += "Use adapter:            " + ((f & flags::kSpecialIp) ? s.UseSpecialIP : std::string("ANY")) + "\r\n";
  out += std::string("Deny telnet conections: ") + ((f & flags::kDenyTelnet) ? "YES" : "NO") + "\r\n";
  out += "\r\n-- Options --\r\n";
  // "Subgroups only" appears only when both flags are set; kSubgroupsOnly alone prints "NO".
  if ((f & flags::kCreateGroups) && (f & flags::kSubgroupsOnly)) {
    out += "Create new groups:      YES (Subgroups only)\r\n";
  } else {
    out += std::string("Create new groups:      ") + ((f & flags::kCreateGroups) ? "YES" : "NO") + "\r\n";
  }
  if (f & flags::kLimitData) {
    out += Format("Max. size of database:  %d\r\n", static_cast<int>(s.LimitData));
  } else {
    out += "Max. size of database:  UNLIMITED\r\n";
  }
  out += std::string("Encrypt article files:  ") + ((f & flags::kScrambleArticles) ? "YES" : "NO") + "\r\n";
  out += Format("Default expiration time:%d days\r\n", static_cast<int>(s.ExpirationTime));
  out += "Update database every:  " + UpdateText(s.UpdateTimer) + "\r\n";
  out += "Article directory:      " + s.NewsPath + "\r\n";
  out += "Catalog directory:      " + s.GroupPath + "\r\n";
  out += "Config directory:       " + s.ConfigPath + "\r\n";
  out += "Temp directory:         " + s.TempPath + "\r\n\r\n";
  out += "\r\n-- Event log --\r\n";
  out += std::string("Logging level:          ") + LevelText(s.LogLevel) +
         Format(", Delete after %d Days\r\n", static_cast<int>(s.MaxLogTime));
  if (f & flags::kOdbcLog) {
    out += "Store event log:        in ODBC datasource/table " + s.ODBCLogSource + "/" + s.ODBCLogTable + "\r\n\r\n";
  } else {
    out += "Store event log:        as file in directory " + s.LogPath + "\r\n\r\n";
  }
  out += "File versions\r\n";
  out += "   NNTP service:      " + GetProgramVersion("bvknntp") + "\r\n\r\n";
  return out;
}

// These three options are appended the same way for client, import and pull/forward entries.
std::string CommonOptions(uint32_t f) {
  std::string out;
  if (f & feedflags::kNoHeaderCheck) out += ", NO HEADER CHECKING";
  if (f & feedflags::kCreateGroups) out += ", CREATEGROUPS";
  if (f & feedflags::kSubgroupsOnly) out += ", SUBGROUPS";
  return out;
}

std::string FeedEntry(const FeedRecord& r) {
  const uint32_t f = r.flags;
  std::string out;
  // The client flag is tested first and import second, so a record with both prints as a client.
  // Client lines print no timer or group lines.
  if (f & feedflags::kClient) {
    out = "\r\nCLIENT:  " + r.name + (r.description.empty() ? "" : " (" + r.description + ")");
    if (f & feedflags::kNoPosting) out += ", NO POSTING";
    out += CommonOptions(f);
    // For clients, a missing mode-reader flag prints SERVERMODE; for imports below, a missing
    // no-posting flag prints DELETE.
    if (!(f & feedflags::kModeReader)) out += ", SERVERMODE";
    if (f & feedflags::kLogin) out += ", LOGIN";
    return out;
  }
  if (f & feedflags::kImport) {
    out = "\r\nIMPORT: " + r.name + (r.description.empty() ? "" : " (" + r.description + ")") + ", " +
          r.list + " (" + r.dialEntry + ")";
    if (f & feedflags::kDialUp) out += ", UUCP";
    if (!(f & feedflags::kNoPosting)) out += ", DELETE";
    out += CommonOptions(f);
    return out + "\r\n         Groups: " + r.list + "\r\n";
  }
  out = std::string("\r\n") + ((f & feedflags::kPush) ? "FORWARD: " : "PULL:    ") + r.name +
        Format(":%d", static_cast<int>(r.port)) + (r.description.empty() ? "" : " (" + r.description + ")");
  if (f & feedflags::kLogin) out += ", LOGIN";
  if (f & feedflags::kNoPosting) out += ", NO POSTING";
  if (f & feedflags::kHeadersOnly) out += ", HEADERS ONLY";
  if (f & feedflags::kBodyOnDemand) out += ", ON DEMAND";
  if (f & feedflags::kIhave) out += ", USE IHAVE";
  if (f & feedflags::kGroupDescriptions) out += ", FULL DESCRIPTION";
  out += CommonOptions(f);
  if (f & feedflags::kModeReader) out += ", READER";
  if (f & feedflags::kDialUp) out += ", RAS profile: " + r.dialEntry;
  out += "\r\n         Timer:";
  for (const std::string& entry : SplitTimerList(r.schedule)) {
    TimerSpec t;
    // Timer entries that fail to decode are left out without notice.
    if (!DecodeTimer(t, entry)) continue;
    std::string text;
    DescribeSchedule(t.periodic, t.from, t.to, t.interval, t.days, t.limit, text, "", 0);
    out += " " + text;
  }
  return out + "\r\n         Groups: " + r.list + "\r\n";
}

std::string FeedsAndUsersSection() {
  std::string out = "\r\n\r\n-- Feeds --\r\n";
  std::vector<FeedRecord> feeds;
  // When a file cannot be loaded, its heading is still printed with no entries under it.
  if (LoadFeedRecords(feeds)) {
    for (const FeedRecord& r : feeds) out += FeedEntry(r);
  }
  out += "\r\n\r\n-- Users/Groups --\r\n";
  std::vector<UserRecord> users;
  if (LoadUserRecords(users)) {
    for (const UserRecord& u : users) {
      out += std::string("\r\n") + ((u.flags & userflags::kGroup) ? "GROUP:   " : "USER:    ") + u.name;
      if (u.flags & userflags::kAdministrator) out += ", ADMIN";
      if (u.flags & userflags::kNtSecurity) out += ", NT-Group: " + u.ntAccount + "/" + u.ntDomain;
      out += "\r\n         Groups: " + u.memberOf + "\r\n";
    }
  }
  return out;
}

std::string LogsSection(bool fileForm, const ServiceSettings& s, int days) {
  std::string out = fileForm ? "\r\n\r\n----- NNTP Logs -----\r\n" : "";
  const std::time_t now = Now();
  // Day d counts back from today (d = 0), so days = 3 covers today and the two days before. mktime
  // normalizes a tm_mday of zero or below into the previous month.
  for (int d = 0; d < days; ++d) {
    // Noon of the day avoids landing on the wrong date across a clock change.
    std::tm day = LocalTime(now);
    day.tm_mday -= d;
    day.tm_hour = 12;
    day.tm_isdst = -1;
    std::tm t = LocalTime(std::mktime(&day));
    // The log file name is "n" followed by the two-digit year, month and day and ".txt". Days
    // without a readable file are skipped.
    const std::string leaf = Format("n%02d%02d%02d.txt", t.tm_year % 100, t.tm_mon + 1, t.tm_mday);
    std::optional<std::string> bytes = ReadWholeFile(JoinPath(s.LogPath, leaf));
    if (!bytes) continue;
    if (fileForm) {
      out += Format("\r\nNNTP Log at %2d.%02d.%04d:\r\n", t.tm_mday, t.tm_mon + 1, t.tm_year + 1900) + *bytes;
    } else {
      // In mail form each log file becomes its own base64 attachment part inside the multipart
      // body.
      out += "--" + std::string(kSupportBoundary) +
             "\r\nContent-Type: application/octet-stream; name=\"" + leaf +
             "\"\r\nContent-Transfer-Encoding: base64\r\n\r\n";
      // Chunks of 57 input bytes encode to exactly 76 base64 characters, the MIME line length.
      for (size_t i = 0; i < bytes->size(); i += 57) out += EncodeBase64Lines(std::string_view(*bytes).substr(i, 57));
    }
  }
  return out + "\r\n";
}

// The To line's value: each address of the blank-separated list with the support name.
std::string AddressedRecipients(std::string_view recipients) {
  std::vector<std::string> each = SplitRecipients(recipients);
  // When the split finds no address, the whole raw text stands as the one address.
  if (each.empty()) each.emplace_back(recipients);
  std::string out;
  for (const std::string& address : each) {
    if (!out.empty()) out += ", ";
    out += "VELDRA Support <" + address + ">";
  }
  return out;
}

}  // namespace

std::string ComposeSupportReport(bool fileForm, const SupportRequest& r) {
  auto settings = Settings();
  const bool logs = (r.sections & reportsections::kLogs) != 0;
  std::string out;
  // The mail form becomes multipart only when logs are requested; otherwise the headers end with
  // an empty line and the report follows as plain text.
  if (!fileForm) {
    // One To and one From: mail servers refuse messages that repeat them.
    out += "To: " + AddressedRecipients(r.recipient) + "\r\n";
    out += "From: " + r.sender + "\r\n";
    out += "Date: " + FormatLocalDate() + "\r\n";
    out += "Subject: BRANTOVIK Support Message\r\n";
    if (logs) {
      out += "MIME-Version: 1.0\r\n";
      out += "Content-Type: multipart/mixed; boundary=\"" + std::string(kSupportBoundary) + "\"\r\n";
      out += "\r\n\r\n--" + std::string(kSupportBoundary) +
             "\r\nContent-Type: text/plain; charset=us-ascii\r\nContent-Transfer-Encoding: 7bit\r\n\r\n";
    } else {
      out += "\r\n";
    }
  }
  out += r.message + "\r\n\r\n";
  if (r.sections & reportsections::kSystem) out += SystemSection(*settings);
  if (r.sections & reportsections::kConfiguration) out += ConfigurationSection(*settings);
  if (r.sections & reportsections::kFeedsAndUsers) out += FeedsAndUsersSection();
  if (logs) {
    out += LogsSection(fileForm, *settings, r.days);
    // The closing boundary ends the multipart body and is written only in mail form, after the
    // last attachment.
    if (!fileForm) out += "--" + std::string(kSupportBoundary) + "--\r\n";
  }
  return out;
}


bool WriteSupportReport(std::string_view fileName, std::string_view sender, std::string_view recipient,
                        std::string_view mailServer, std::string_view message, uint32_t sections, int days) {
  SupportRequest r{std::string(sender), std::string(recipient), std::string(mailServer),
                   std::string(message), sections, days};
  if (!fileName.empty()) {
    // The file form truncates an existing file, and success is judged by the final flush.
    std::ofstream out{std::string(fileName), std::ios::binary | std::ios::trunc};
    if (!out) return false;
    out << ComposeSupportReport(true, r);
    return static_cast<bool>(out.flush());
  }
  // The address checks come before any temp file is created, so a rejected request leaves nothing
  // behind.
  if (!IsSafeMailAddress(sender) || !IsSafeMailAddress(recipient) || recipient.empty()) return false;
  std::string workName;
  const int fd = CreateTempFile(workName);
  if (fd < 0) return false;
  bool ok = WriteAll(fd, ComposeSupportReport(false, r));
  // Every address of the blank-separated list is a recipient.
  ok = ok && !SplitRecipients(recipient).empty() && SendMailFile(fd, recipient, sender, mailServer);
  ::close(fd);
  ::unlink(workName.c_str());
  return ok;
}

std::string FormatSupportRequest(const SupportRequest& r) {
  std::string text;
  // A backslash is doubled, so an original "\v" or "\n" in the text cannot be read back as an
  // escape. CR is dropped and LF becomes "\n", so "a|b\r\nc" is sent as a\vb\nc.
  for (size_t i = 0; i < r.message.size(); ++i) {
    const char c = r.message[i];
    if (c == '\\') {
      text += "\\\\";
    } else if (c == '|') {
      text += "\\v";
    } else if (c == '\n') {
      text += "\\n";
    } else if (c != '\r') {
      text += c;
    }
  }
  // The other fields cannot be escaped, so any '|', CR or LF in them is simply removed to keep the
  // six fields apart.
  auto field = [](const std::string& f) {
    std::string out;
    for (char c : f)
      if (c != '|' && c != '\r' && c != '\n') out += c;
    return out;
  };
  return field(r.sender) + "|" + field(r.recipient) + "|" + field(r.mailServer) + "|" + text + "|" +
         std::to_string(r.sections) + "|" + std::to_string(r.days);
}

SupportRequest ParseSupportRequest(std::string_view line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
  std::string fields[6];
  size_t start = 0;
  // At most six fields are taken, and anything after a sixth '|' is ignored. Fields that are
  // missing stay empty, which makes sections and days 0, and blanks before each field are skipped.
  for (int i = 0; i < 6 && start <= line.size(); ++i) {
    size_t end = line.find('|', start);
    if (end == std::string_view::npos) end = line.size();
    std::string_view f = line.substr(start, end - start);
    while (!f.empty() && f.front() == ' ') f.remove_prefix(1);
    fields[i] = f;
    start = end + 1;
  }
  SupportRequest r;
  r.sender = fields[0].substr(0, 127);
  r.recipient = fields[1].substr(0, 127);
  r.mailServer = fields[2].substr(0, 127);
  std::string text;
  const std::string& t = fields[3];
  for (size_t i = 0; i < t.size(); ++i) {
    // "\n" becomes CR LF and "\v" becomes '|'; any other escaped character stands for itself, so
    // "\\" gives one backslash. A lone backslash at the end is kept as it is.
    if (t[i] == '\\' && i + 1 < t.size()) {
      const char e = t[++i];
      text += e == 'n' ? std::string("\r\n") : e == 'v' ? std::string("|") : std::string(1, e);
    } else {
      text += t[i];
    }
  }
  // Limits are applied after unescaping: 127 bytes for each address field and 1023 for the
  // message.
  r.message = text.substr(0, 1023);
  r.sections = static_cast<uint32_t>(std::strtoul(fields[4].c_str(), nullptr, 10));
  r.days = static_cast<int>(std::strtol(fields[5].c_str(), nullptr, 10));
  return r;
}

bool HandleSupportCommand(std::string_view request) {
  SupportRequest r = ParseSupportRequest(request);
  // The empty file name always selects the mail form.
  return WriteSupportReport({}, r.sender, r.recipient, r.mailServer, r.message, r.sections, r.days);
}

std::string BusyPortList(const std::vector<std::string>& procNetTexts) {
  std::set<int> ports;
  for (const std::string& text : procNetTexts) {
    std::istringstream lines(text);
    std::string line;
    // Both files begin with a line of column titles, which is skipped.
    std::getline(lines, line);  // column titles
    while (std::getline(lines, line)) {
      // "  0: 00000000:0077 00000000:0000 0A ..." local address, remote address, state
      char local[64], remote[64];
      unsigned state = 0;
      if (std::sscanf(line.c_str(), " %*d: %63s %63s %x", local, remote, &state) != 3) continue;
      if (state != 0x0A) continue;  // LISTEN
      // The port is the hex number after the last colon, which also works for IPv6 local
      // addresses; "0100007F:0077" gives port 0x77 = 119.
      const char* colon = std::strrchr(local, ':');
      if (!colon) continue;
      const int port = static_cast<int>(std::strtol(colon + 1, nullptr, 16));
      // The set drops ports listed in both the tcp and tcp6 texts and keeps them in ascending
      // order.
      if (port >= 1 && port <= 254) ports.insert(port);
    }
  }
  std::string list;
  for (int port : ports) {
    // The length is checked before each addition, so the final list can exceed 250 characters by
    // one entry.
    if (list.size() >= 250) break;
    servent entry{};
    servent* found = nullptr;
    char buf[1024];
    ::getservbyport_r(htons(static_cast<uint16_t>(port)), "tcp", &entry, buf, sizeof buf, &found);
    if (!list.empty()) list += ", ";
    // When no service name is found, `found` stays null and the port number is printed instead.
    list += found ? std::string(found->s_name) : std::to_string(port);
  }
  return list;
}

}  // namespace bvk
