#include "common/eventlog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>

#include "common/clampedcount.h"
#include "common/lockrank.h"
#include "common/logline.h"
#include "common/logmask.h"
#include "common/settings.h"
#include "platform/fs.h"
#include "platform/odbc.h"
#include "platform/time.h"

namespace bvk {

namespace {

const char* const kWeekdays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

const char* Weekday(int d) { return kWeekdays[((d % 7) + 7) % 7]; }
const char* Month(int m) { return kMonths[((m % 12) + 12) % 12]; }

// ---- daily files ----

// Each thread keeps the day's file of each prefix open between its entries, on a file
// description of its own: the workers neither wait on one another for a shared table nor on the
// kernel's position lock of one shared description. The file is opened again when its name
// changes (a new day, another LogPath) or when it was removed. Each entry goes out in one write:
// O_APPEND keeps the entries of threads and of other processes whole.
struct OpenLog {
  std::string path;
  std::unique_ptr<UniqueFd> file;
};

std::string LogFilePath(const ServiceSettings& settings, std::string_view prefix) {
  std::tm today = LocalTime(Now());
  return JoinPath(settings.LogPath,
                  LogFileName(prefix, today.tm_year + 1900, today.tm_mon + 1, today.tm_mday));
}

// The day's file name changes at most once a second: worked out once a second per thread (and
// for a new LogPath or prefix), which spares every entry the time-zone lock of the C library.
const std::string& CurrentLogFilePath(const ServiceSettings& settings, std::string_view prefix) {
  struct Cached {
    std::time_t at = -1;
    std::string logPath, prefix, zone, path;
  };
  thread_local Cached cached;
  const std::time_t t = Now();
  const char* tz = std::getenv("TZ");
  if (t != cached.at || cached.logPath != settings.LogPath || cached.prefix != prefix ||
      cached.zone != (tz ? tz : "")) {
    cached.path = LogFilePath(settings, prefix);
    cached.at = t;
    cached.logPath = settings.LogPath;
    cached.prefix = std::string(prefix);
    cached.zone = tz ? tz : "";
  }
  return cached.path;
}

// Today's file of the prefix for appending, the directory made when missing; -1 with errno.
int OpenLogFile(const ServiceSettings& settings, const std::string& path) {
  if (!settings.LogPath.empty() && !IsDirectory(settings.LogPath)) MakeDirectory(settings.LogPath);
  return OpenOwned(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
}

bool Removed(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) != 0 || st.st_nlink == 0;
}

// This thread's open file for the path; a file removed meanwhile is opened again. -1 when it
// cannot be opened.
int LogFile(const ServiceSettings& settings, std::string_view prefix, const std::string& path) {
  thread_local std::map<std::string, OpenLog, std::less<>> openLogs;  // by prefix
  auto it = openLogs.find(prefix);
  if (it == openLogs.end()) it = openLogs.emplace(std::string(prefix), OpenLog{}).first;
  OpenLog& log = it->second;
  if (log.file && log.file->ok() && log.path == path && !Removed(log.file->fd)) return log.file->fd;
  log.file.reset();  // closed before the new one is opened
  log.file = std::make_unique<UniqueFd>(OpenLogFile(settings, path));
  log.path = path;
  return log.file->fd;
}

void WriteLogFile(const ServiceSettings& settings, int connection, std::string_view host,
                  std::string_view direction, std::string_view text, std::string_view prefix) {
  std::vector<std::string_view> lines = SplitLogText(text);
  if (lines.empty()) return;
  std::string entry;
  const std::string date = FormatLocalDate();
  for (std::string_view line : lines) {
    entry += FormatLogLine(connection, host, date, direction, MaskLogLine(direction, line));
  }
  const int file = LogFile(settings, prefix, CurrentLogFilePath(settings, prefix));
  // Without a file the entry is lost; the start-up check has said so on stderr.
  if (file >= 0) WriteAll(file, entry);
}

// ---- ODBC rows ----

constexpr std::time_t kConnectRetrySeconds = 5;
constexpr long kLoginTimeoutSeconds = 5;

// One connection per process. The mutex covers every use of the shared connection handle and is
// never taken by the file log, so a hanging data source cannot hold up file logging.
struct OdbcLogState {
  RankedMutex mutex{LockRank::kEventLog};
  std::shared_ptr<const odbc::Api> api;  // the table the handles were made through
  odbc::SQLHENV env = nullptr;
  odbc::SQLHDBC dbc = nullptr;
  bool connected = false;
  // The insert statement, prepared once for the table it names and used for every entry.
  odbc::SQLHSTMT insert = nullptr;
  std::string insertTable;
  // After a failed connect, entries fail at once until the retry time, instead of each
  // thread in turn waiting out a connect to a dead data source.
  // A new table (the driver manager loaded again) is tried at once.
  std::atomic<const odbc::Api*> downFor{nullptr};
  std::atomic<std::time_t> lastAttempt{0};
};

OdbcLogState& LogState() {
  static auto* state = new OdbcLogState;  // lives to the end of the process, like the connection
  return *state;
}

bool RetryDue(const OdbcLogState& s, const odbc::Api* api) {
  if (s.downFor.load() != api) return true;
  std::time_t now = Now();
  std::time_t last = s.lastAttempt.load();
  return now >= last + kConnectRetrySeconds || now < last;
}

void DropInsert(OdbcLogState& s) {
  if (s.insert && s.api && s.api->SQLFreeHandle) s.api->SQLFreeHandle(odbc::kHandleStmt, s.insert);
  s.insert = nullptr;
  s.insertTable.clear();
}

void Disconnect(OdbcLogState& s) {
  DropInsert(s);
  if (s.api) {
    if (s.connected && s.api->SQLDisconnect) s.api->SQLDisconnect(s.dbc);
    if (s.dbc && s.api->SQLFreeHandle) s.api->SQLFreeHandle(odbc::kHandleDbc, s.dbc);
    if (s.env && s.api->SQLFreeHandle) s.api->SQLFreeHandle(odbc::kHandleEnv, s.env);
  }
  s.env = s.dbc = nullptr;
  s.connected = false;
}

void PrintConsole(const std::string& message) { std::fprintf(stderr, "%s\n", message.c_str()); }

std::string ConnectionString(const ServiceSettings& settings) {
  return "DSN=" + odbc::QuoteConnectValue(settings.ODBCLogSource) +
         ";UID=" + odbc::QuoteConnectValue(settings.ODBCLogLogin) +
         ";PWD=" + odbc::QuoteConnectValue(settings.ODBCLogPass);
}

bool Connect(OdbcLogState& s, const ServiceSettings& settings) {
  using namespace odbc;
  const Api& api = *s.api;
  s.lastAttempt = Now();
  bool ok = Succeeded(api.SQLAllocHandle(kHandleEnv, nullptr, &s.env));
  if (ok) {
    api.SQLSetEnvAttr(s.env, kAttrOdbcVersion, reinterpret_cast<SQLPOINTER>(kOdbcVersion3), 0);
    ok = Succeeded(api.SQLAllocHandle(kHandleDbc, s.env, &s.dbc));
  }
  if (ok) {
    if (api.SQLSetConnectAttr)
      api.SQLSetConnectAttr(s.dbc, kAttrLoginTimeout, reinterpret_cast<SQLPOINTER>(kLoginTimeoutSeconds), 0);
    std::string text = ConnectionString(settings);
    auto* in = reinterpret_cast<SQLCHAR*>(text.data());
    // No dialog: a service has no one to ask.
    ok = Succeeded(api.SQLDriverConnect(s.dbc, nullptr, in, kNts, nullptr, 0, nullptr, kDriverNoPrompt));
    if (!ok) {
      std::string error = DiagnosticText(api, kHandleDbc, s.dbc);
      PrintConsole(error.empty() ? "Could not connect to the ODBC data source" : error);
    }
  }
  if (!ok) {
    Disconnect(s);
    s.downFor = s.api.get();
    return false;
  }
  s.connected = true;
  s.downFor = nullptr;
  return true;
}

// The parameters of one row; the buffers stay in place while the statement runs.
struct RowValues {
  std::string service = kServiceName, host, user, date, time, operation, command;
  odbc::SQLINTEGER socketId = 0, received = 0, sent = 0;
  odbc::SQLLEN lengths[10] = {};
};

bool BindText(const odbc::Api& api, odbc::SQLHSTMT stmt, odbc::SQLUSMALLINT n, std::string& value,
              odbc::SQLLEN& length) {
  length = static_cast<odbc::SQLLEN>(value.size());
  odbc::SQLULEN size = value.empty() ? 1 : value.size();
  return odbc::Succeeded(api.SQLBindParameter(stmt, n, odbc::kParamInput, odbc::kCChar, odbc::kSqlVarchar,
                                              size, 0, value.data(), length, &length));
}

bool BindNumber(const odbc::Api& api, odbc::SQLHSTMT stmt, odbc::SQLUSMALLINT n, odbc::SQLINTEGER& value,
                odbc::SQLLEN& length) {
  length = 0;
  return odbc::Succeeded(api.SQLBindParameter(stmt, n, odbc::kParamInput, odbc::kCSLong, odbc::kSqlInteger,
                                              0, 0, &value, 0, &length));
}

bool BindRow(const odbc::Api& api, odbc::SQLHSTMT stmt, RowValues& v) {
  return BindText(api, stmt, 1, v.service, v.lengths[0]) && BindNumber(api, stmt, 2, v.socketId, v.lengths[1]) &&
         BindText(api, stmt, 3, v.host, v.lengths[2]) && BindText(api, stmt, 4, v.user, v.lengths[3]) &&
         BindText(api, stmt, 5, v.date, v.lengths[4]) && BindText(api, stmt, 6, v.time, v.lengths[5]) &&
         BindNumber(api, stmt, 7, v.received, v.lengths[6]) && BindNumber(api, stmt, 8, v.sent, v.lengths[7]) &&
         BindText(api, stmt, 9, v.operation, v.lengths[8]) && BindText(api, stmt, 10, v.command, v.lengths[9]);
}

// Inserts the rows; false with the error on the console.
bool InsertRows(OdbcLogState& s, const std::string& table, RowValues& row,
                const std::vector<std::string>& commands) {
  using namespace odbc;
  const Api& api = *s.api;
  if (s.insert && s.insertTable != table) DropInsert(s);
  if (!s.insert) {
    SQLHSTMT prepared = nullptr;
    if (!Succeeded(api.SQLAllocHandle(kHandleStmt, s.dbc, &prepared))) {
      PrintConsole(DiagnosticText(api, kHandleDbc, s.dbc));
      return false;
    }
    std::string sql = "INSERT INTO " + table +
                      " (Service,SocketId,ClientHost,UserName,LogDate,LogTime,BytesRecvd,BytesSent,"
                      "Operation,Command) VALUES (?,?,?,?,?,?,?,?,?,?)";
    if (!Succeeded(api.SQLPrepare(prepared, reinterpret_cast<SQLCHAR*>(sql.data()), kNts))) {
      std::string error = DiagnosticText(api, kHandleStmt, prepared);
      PrintConsole(error.empty() ? "Could not insert the event log row" : error);
      api.SQLFreeHandle(kHandleStmt, prepared);
      return false;
    }
    s.insert = prepared;
    s.insertTable = table;
  }
  SQLHSTMT stmt = s.insert;
  bool ok = true;
  for (size_t i = 0; ok && i < commands.size(); ++i) {
    row.command = commands[i];
    ok = BindRow(api, stmt, row) && Succeeded(api.SQLExecute(stmt));
  }
  if (!ok) {
    std::string error = DiagnosticText(api, kHandleStmt, stmt);
    PrintConsole(error.empty() ? "Could not insert the event log row" : error);
    // A lost connection is opened again by a later entry rather than failing for good; the
    // statement is prepared again in any case.
    DropInsert(s);
    if (error.rfind("[08", 0) == 0) Disconnect(s);
  }
  return ok;
}

bool HasRowFunctions(const odbc::Api& api) {
  return api.SQLAllocHandle && api.SQLFreeHandle && api.SQLSetEnvAttr && api.SQLDriverConnect &&
         api.SQLDisconnect && api.SQLPrepare && api.SQLBindParameter && api.SQLExecute;
}

}  // namespace

int LogToOdbc(int /*level*/, int connection, std::string_view host, std::string_view direction,
              std::string_view text, std::string_view /*prefix*/, std::string_view userName,
              bool bytesWereSent) {
  auto settings = Settings();
  std::tm now = LocalTime(Now());
  OdbcRowKind kind = ClassifyOdbcEntry(direction, text.size(), bytesWereSent);

  auto api = odbc::CurrentApi();
  if (!api || !HasRowFunctions(*api)) return 0;
  // Identifiers cannot be bound: only a plain name is ever spliced into the statement.
  if (!odbc::IsPlainIdentifier(settings->ODBCLogTable)) {
    PrintConsole("Invalid event log table name: " + settings->ODBCLogTable);
    return 0;
  }
  std::vector<std::string> commands = OdbcCommands(direction, text);
  if (commands.empty()) return 1;

  OdbcLogState& s = LogState();
  if (!RetryDue(s, api.get())) return 0;
  std::lock_guard lock(s.mutex);
  if (s.api != api) {  // released and loaded again: the old handles belong to the old table
    Disconnect(s);
    s.api = api;
  }
  if (!s.connected && (!RetryDue(s, api.get()) || !Connect(s, *settings))) return 0;

  RowValues row;
  row.socketId = connection;
  row.host = std::string(host);
  row.user = std::string(userName);
  char buffer[48];
  std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d", now.tm_year + 1900, now.tm_mon + 1, now.tm_mday);
  row.date = buffer;
  std::snprintf(buffer, sizeof buffer, "%02d:%02d:%02d", now.tm_hour, now.tm_min, now.tm_sec);
  row.time = buffer;
  // The table's columns are 32-bit: a larger transfer is entered as the largest they hold.
  row.received = static_cast<odbc::SQLINTEGER>(ClampedCount(kind.bytesReceived));
  row.sent = static_cast<odbc::SQLINTEGER>(ClampedCount(kind.bytesSent));
  row.operation = kind.operation;
  return InsertRows(s, settings->ODBCLogTable, row, commands) ? 1 : 0;
}

std::string GetOdbcError(void* statement) {
  OdbcLogState& s = LogState();
  std::lock_guard lock(s.mutex);
  if (!s.api) return {};
  if (statement) return odbc::DiagnosticText(*s.api, odbc::kHandleStmt, statement);
  return odbc::DiagnosticText(*s.api, odbc::kHandleDbc, s.dbc);
}

void WriteLog(int level, int connection, std::string_view host, std::string_view direction,
              std::string_view text, std::string_view prefix, std::string_view userName,
              bool bytesWereSent) {
  auto settings = Settings();
  if (static_cast<long long>(level) > static_cast<long long>(settings->LogLevel)) return;
  if (text.empty() || text.data() == nullptr) return;
  if ((settings->Flags & flags::kOdbcLog) && IsOdbcLoaded()) {
    // A failed insert is not written elsewhere: the administrator chose the table.
    LogToOdbc(level, connection, host, direction, text, prefix, userName, bytesWereSent);
    return;
  }
  if (IsBytesDirection(direction)) return;
  WriteLogFile(*settings, connection, host, direction, text, prefix);
}

int LogFileError(std::string_view prefix) {
  auto settings = Settings();
  UniqueFd fd(OpenLogFile(*settings, LogFilePath(*settings, prefix)));
  if (!fd.ok()) return errno ? errno : EIO;
  return 0;
}

namespace {

std::string FormatLocalDateAt(std::time_t t) {
  std::tm local = LocalTime(t);
  std::tm gmt = GmtTime(t);
  long minutes = (local.tm_hour * 60L + local.tm_min) - (gmt.tm_hour * 60L + gmt.tm_min);
  auto dateKey = [](const std::tm& x) { return (x.tm_year * 100L + x.tm_mon) * 100L + x.tm_mday; };
  if (dateKey(local) > dateKey(gmt)) minutes += 24 * 60;
  if (dateKey(local) < dateKey(gmt)) minutes -= 24 * 60;
  long zone = (minutes / 60) * 100 + minutes % 60;
  char zoneText[16];
  if (zone >= 0) std::snprintf(zoneText, sizeof zoneText, "+%04ld", zone);
  else std::snprintf(zoneText, sizeof zoneText, "-%04ld", -zone);
  char out[128];
  std::snprintf(out, sizeof out, "%s, %ld %s %02ld  %02ld:%02ld:%02ld %s", Weekday(local.tm_wday),
                static_cast<long>(local.tm_mday), Month(local.tm_mon), static_cast<long>((local.tm_year + 1900) % 100),
                static_cast<long>(local.tm_hour), static_cast<long>(local.tm_min), static_cast<long>(local.tm_sec),
                zoneText);
  return out;
}

}  // namespace

// Every log line and every article carries it: one text a second per thread is enough, and
// saves the time-zone lock of the C library. A changed TZ is a new key.
std::string FormatLocalDate() {
  struct Cached {
    std::time_t at = -1;
    std::string zone, text;
  };
  thread_local Cached cached;
  const std::time_t t = Now();
  const char* tz = std::getenv("TZ");
  if (t != cached.at || cached.zone != (tz ? tz : "")) {
    cached.text = FormatLocalDateAt(t);
    cached.at = t;
    cached.zone = tz ? tz : "";
  }
  return cached.text;
}

std::string FormatGmtDate(const std::tm& gmt) {
  char out[160];
  std::snprintf(out, sizeof out, "%s, %ld %s %04ld  %02ld:%02ld:%02ld GMT", Weekday(gmt.tm_wday),
                static_cast<long>(gmt.tm_mday), Month(gmt.tm_mon), gmt.tm_year + 1900L,
                static_cast<long>(gmt.tm_hour), static_cast<long>(gmt.tm_min), static_cast<long>(gmt.tm_sec));
  return out;
}

std::string DupReplyString(std::string_view text, size_t& length) {
  length = text.size();
  return std::string(text);
}

std::string AppendWord(std::string_view text, std::string_view word) {
  if (text.data() == nullptr) return std::string(word);
  std::string out(text);
  out += ' ';
  out += word;
  return out;
}

}  // namespace bvk
