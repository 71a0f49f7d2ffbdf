#include "common/eventlog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include "common/clampedcount.h"
#include "common/combiningwriter.h"
#include "common/linegatherer.h"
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

// The zone the C library's local time uses: what its last tzset set. A TZ changed without a
// tzset does not change local time, so it need not change this either; reading it costs no
// look through the environment.
struct Zone {
  long offset = 0;
  int daylight = 0;
  const char* names[2] = {nullptr, nullptr};
  bool operator==(const Zone&) const = default;
};

Zone CurrentZone() { return Zone{::timezone, ::daylight, {::tzname[0], ::tzname[1]}}; }

// The local date text of this second: one a second is enough, and saves every line the
// time-zone lock of the C library. A changed zone is a new key; `generation` counts the keys, for
// what is worked out from the same local time (the day file's name). Held in ThreadLog.
struct LocalStamp {
  std::time_t at = -1;
  Zone zone;
  uint64_t generation = 0;
  uint32_t length = 0;
  char text[44] = {};
  std::string_view Text() const { return {text, length}; }
};

struct LogTarget;

// What a thread keeps for its file entries, in one place, so that an entry touches few cache
// lines of it: a worker takes its turn among many, and finds them cold.
struct ThreadLog {
  LocalStamp stamp;
  // The day file of the last entry, for the stamp's generation, the settings record and prefix.
  const LogTarget* target = nullptr;
  uint64_t targetGeneration = 0;
  std::shared_ptr<const ServiceSettings> targetSettings;  // kept, so its address names it alone
  std::string targetPrefix;
  // Lines held back to go with the next entry (a command with its reply). Their room is kept: a
  // command's lines cost no allocation.
  const LogTarget* heldTarget = nullptr;
  std::string held;
};

ThreadLog& ThisThreadLog() {
  thread_local ThreadLog log;
  return log;
}

const LocalStamp& CurrentStamp(ThreadLog& log) {
  LocalStamp& stamp = log.stamp;
  const std::time_t t = Now();
  const Zone zone = CurrentZone();
  if (t != stamp.at || !(stamp.zone == zone)) {
    const std::string text = FormatLocalDateAt(t);  // its localtime_r makes the zone known on first use
    stamp.length = static_cast<uint32_t>(std::min(text.size(), sizeof stamp.text));
    std::memcpy(stamp.text, text.data(), stamp.length);
    stamp.at = t;
    stamp.zone = CurrentZone();
    ++stamp.generation;
  }
  return stamp;
}

// ---- daily files ----

// The day's file of each prefix stays open between entries; it is opened again when its name
// changes (a new day, another LogPath) or when it was removed. Whether it was removed is looked
// at once a second, as its name is, and at once after the service itself removed a log file.
// Entries go to the files through the log's writer thread (common/linegatherer): one write
// carries the entries of many threads, and O_APPEND keeps them whole beside the entries of other
// processes. The day file of an entry is chosen when it is made, so a line made before midnight
// goes to that day's file however late it is written.
struct OpenLog {
  std::string path;
  std::unique_ptr<UniqueFd> file;
  std::time_t checkedAt = -1;
  uint64_t removals = 0;
};

std::atomic<uint64_t> gLogRemovals{0};

// The day file of the prefix for the time: a line goes to the file of the day it is dated.
std::string LogFilePath(const ServiceSettings& settings, std::string_view prefix, std::time_t t) {
  std::tm today = LocalTime(t);
  return JoinPath(settings.LogPath,
                  LogFileName(prefix, today.tm_year + 1900, today.tm_mon + 1, today.tm_mday));
}

// Today's file of the prefix for appending, the directory made when missing; -1 with errno.
int OpenLogFile(const std::string& logPath, const std::string& path) {
  if (!logPath.empty() && !IsDirectory(logPath)) MakeDirectory(logPath);
  return OpenOwned(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
}

bool Removed(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) != 0 || st.st_nlink == 0;
}

// The open file for the prefix and path; a file removed meanwhile is opened again. -1 when it
// cannot be opened. Called by the log's writer only (one thread at a time).
int LogFile(std::string_view prefix, const std::string& path) {
  static auto* openLogs = new std::map<std::string, OpenLog, std::less<>>;  // by prefix
  auto it = openLogs->find(prefix);
  if (it == openLogs->end()) it = openLogs->emplace(std::string(prefix), OpenLog{}).first;
  OpenLog& log = it->second;
  const std::time_t now = Now();
  const uint64_t removals = gLogRemovals.load(std::memory_order_acquire);
  if (log.file && log.file->ok() && log.path == path) {
    if (log.checkedAt == now && log.removals == removals) return log.file->fd;
    if (!Removed(log.file->fd)) {
      log.checkedAt = now;
      log.removals = removals;
      return log.file->fd;
    }
  }
  log.file.reset();  // closed before the new one is opened
  log.file = std::make_unique<UniqueFd>(OpenLogFile(DirName(path), path));
  log.path = path;
  log.checkedAt = now;
  log.removals = removals;
  return log.file->fd;
}

// The file of an entry: the prefix its open file is kept by, and the day file's path. Kept for
// the life of the process (one per prefix and day), so the writer's pieces can name it.
struct LogTarget {
  std::string prefix;
  std::string path;
  bool operator<(const LogTarget& o) const { return prefix != o.prefix ? prefix < o.prefix : path < o.path; }
};

const LogTarget* InternTarget(std::string_view prefix, const std::string& path) {
  static RankedMutex mutex{LockRank::kLogTargets};
  static auto* targets = new std::set<LogTarget>;
  std::lock_guard lock(mutex);
  return &*targets->insert(LogTarget{std::string(prefix), path}).first;
}

// Writes a run of one file's lines. Without a file the lines are lost; the start-up check has
// said so on stderr.
void WriteRun(LineGatherer::Target where, std::string_view text) {
  const auto* target = static_cast<const LogTarget*>(where);
  const int file = LogFile(target->prefix, target->path);
  if (file >= 0) WriteAll(file, text);
}

// A thread writes the buffers itself past this in its processor's (about 5 ms of one busy
// processor's lines at LogLevel 4); also the most room a thread keeps for its held lines.
constexpr size_t kMaxBuffered = 64 * 1024;

LineGatherer& FileWriter() {
  static auto* writer = new LineGatherer(WriteRun, kMaxBuffered);  // lives as long as any thread logs
  return *writer;
}

// The entry's file lines, dated `date`, appended to `out`.
void AppendEntry(std::string& out, int connection, std::string_view host, std::string_view date,
                 std::string_view direction, std::string_view text) {
  ForEachLogLine(text, [&](std::string_view line, bool controls) {
    AppendLogLine(out, connection, host, date, direction, line, controls);
  });
}

// The target of this thread's entries of the prefix. The day file's name changes at most once a
// second: worked out again with the stamp's second (and for other settings or another prefix),
// which spares every entry the time-zone lock of the C library.
const LogTarget* CurrentTarget(ThreadLog& log, const std::shared_ptr<const ServiceSettings>& settings,
                               std::string_view prefix) {
  const bool sameName = log.target && log.stamp.generation == log.targetGeneration && log.targetPrefix == prefix;
  if (sameName && log.targetSettings == settings) return log.target;
  if (!sameName || !log.targetSettings || log.targetSettings->LogPath != settings->LogPath) {
    log.target = InternTarget(prefix, LogFilePath(*settings, prefix, log.stamp.at));
    log.targetGeneration = log.stamp.generation;
    log.targetPrefix = std::string(prefix);
  }
  log.targetSettings = settings;
  return log.target;
}

void AppendToFile(const LogTarget* target, std::string& lines) {
  FileWriter().Submit(target, lines);
  lines.clear();
  if (lines.capacity() > kMaxBuffered) std::string().swap(lines);  // an article's data lines
}

// Formats the entry behind what the thread holds, after writing what is held alone when it
// belongs to another file; the target of the entry, or nullptr when it has no lines.
const LogTarget* HoldEntry(ThreadLog& log, const std::shared_ptr<const ServiceSettings>& settings, int connection,
                           std::string_view host, std::string_view direction, std::string_view text,
                           std::string_view prefix) {
  const LocalStamp& stamp = CurrentStamp(log);
  const LogTarget* target = CurrentTarget(log, settings, prefix);
  if (!log.held.empty() && log.heldTarget != target) AppendToFile(log.heldTarget, log.held);
  const size_t before = log.held.size();
  // Behind what is held: one write, so lines of threads and processes appending at once never
  // come between a command and its reply.
  AppendEntry(log.held, connection, host, stamp.Text(), direction, text);
  if (log.held.size() == before) return nullptr;
  log.heldTarget = target;
  return target;
}

// ---- ODBC rows ----

bool LogsToTable(const ServiceSettings& settings) { return (settings.Flags & flags::kOdbcLog) && IsOdbcLoaded(); }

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

// One entry's rows, handed to the table's writer.
struct OdbcEntry {
  std::shared_ptr<const odbc::Api> api;
  std::string table;
  RowValues row;
  std::vector<std::string> commands;
};

// Inserts a batch under the connection's mutex, connecting first where needed; a row that cannot
// be written is told on the console. The connection string is the settings' of the moment.
void InsertEntries(std::vector<OdbcEntry>& batch) {
  OdbcLogState& s = LogState();
  std::lock_guard lock(s.mutex);
  for (OdbcEntry& e : batch) {
    if (s.api != e.api) {  // released and loaded again: the old handles belong to the old table
      Disconnect(s);
      s.api = e.api;
    }
    if (!s.connected && (!RetryDue(s, e.api.get()) || !Connect(s, *Settings()))) continue;
    InsertRows(s, e.table, e.row, e.commands);
  }
}

CombiningWriter<OdbcEntry>& TableWriter() {
  static auto* writer = new CombiningWriter<OdbcEntry>(InsertEntries, 4096);
  return *writer;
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
  OdbcEntry entry;
  entry.commands = OdbcCommands(direction, text);
  if (entry.commands.empty()) return 1;
  if (!RetryDue(LogState(), api.get())) return 0;

  RowValues& row = entry.row;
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
  entry.api = std::move(api);
  entry.table = settings->ODBCLogTable;
  // A row handed to the writer counts as written: a worker waits for a slow data source only
  // when the writer's queue is full.
  TableWriter().Submit(std::move(entry));
  return 1;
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
  if (LogsToTable(*settings)) {
    // A failed insert is not written elsewhere: the administrator chose the table.
    LogToOdbc(level, connection, host, direction, text, prefix, userName, bytesWereSent);
    return;
  }
  if (IsBytesDirection(direction)) return;
  ThreadLog& log = ThisThreadLog();
  if (HoldEntry(log, settings, connection, host, direction, text, prefix)) AppendToFile(log.heldTarget, log.held);
}

void HoldLog(int level, int connection, std::string_view host, std::string_view direction,
             std::string_view text, std::string_view prefix, std::string_view userName,
             bool bytesWereSent) {
  auto settings = Settings();
  if (static_cast<long long>(level) > static_cast<long long>(settings->LogLevel)) return;
  if (text.empty() || text.data() == nullptr) return;
  if (LogsToTable(*settings) || IsBytesDirection(direction)) {
    WriteLog(level, connection, host, direction, text, prefix, userName, bytesWereSent);
    return;
  }
  HoldEntry(ThisThreadLog(), settings, connection, host, direction, text, prefix);
}

void FlushHeldLog() {
  ThreadLog& log = ThisThreadLog();
  if (!log.held.empty()) AppendToFile(log.heldTarget, log.held);
}

bool LogsToTable() { return LogsToTable(*Settings()); }

void FlushLog() {
  FileWriter().Flush();
  TableWriter().Flush();
}

void NoteLogFileRemoved() { gLogRemovals.fetch_add(1, std::memory_order_acq_rel); }

int LogFileError(std::string_view prefix) {
  auto settings = Settings();
  UniqueFd fd(OpenLogFile(settings->LogPath, LogFilePath(*settings, prefix, Now())));
  if (!fd.ok()) return errno ? errno : EIO;
  return 0;
}

// Every log line and every article carries it.
std::string FormatLocalDate() { return std::string(CurrentStamp(ThisThreadLog()).Text()); }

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
