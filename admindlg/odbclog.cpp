/*
 * Keeps one process-wide ODBC connection in a static Connection and runs the event-log statements
 * over it. OdbcConnect loads the driver manager when needed, allocates the environment and
 * connection handles, connects without prompting, and reads the driver's type list to choose
 * column types. Release undoes each of these steps and unloads the manager only if the connect
 * loaded it. The check, create and purge calls go through CallConnection, so they reuse an open
 * connection or open one just for the call.
 */
#include "admindlg/odbclog.h"

#include <cstdio>
#include <memory>

#include "common/textutil.h"
#include "platform/odbc.h"

namespace bvk::admin {

namespace {

using namespace odbc;

struct Connection {
  std::shared_ptr<const Api> api;
  SQLHENV env = nullptr;
  SQLHDBC dbc = nullptr;
  bool connected = false;
  bool ownsLibrary = false;  // loaded by the connect, so released with it
  // Kept across calls so that OdbcConnect with an empty string reconnects with the last string
  // given.
  std::string lastConnect;
  // These are the defaults until a connect reads the driver's types.
  ColumnTypes types{"char", "int"};
};

Connection& State() {
  static Connection c;
  return c;
}

void Release(Connection& c) {
  if (c.api) {
    if (c.connected) c.api->SQLDisconnect(c.dbc);
    if (c.dbc) c.api->SQLFreeHandle(kHandleDbc, c.dbc);
    if (c.env) c.api->SQLFreeHandle(kHandleEnv, c.env);
  }
  c.env = c.dbc = nullptr;
  c.connected = false;
  c.api.reset();
  if (c.ownsLibrary) ReleaseOdbcDriverManager();
  c.ownsLibrary = false;
}

bool HasApi(const Api& a) {
  return a.SQLAllocHandle && a.SQLFreeHandle && a.SQLSetEnvAttr && a.SQLDriverConnect && a.SQLDisconnect &&
         a.SQLExecDirect && a.SQLGetTypeInfo && a.SQLBindCol && a.SQLFetch && a.SQLFreeStmt;
}

std::vector<TypeInfoRow> ReadTypes(Connection& c) {
  std::vector<TypeInfoRow> rows;
  SQLHSTMT stmt = nullptr;
  if (!Succeeded(c.api->SQLAllocHandle(kHandleStmt, c.dbc, &stmt))) return rows;
  if (Succeeded(c.api->SQLGetTypeInfo(stmt, kAllTypes))) {
    char name[32] = {};
    SQLSMALLINT type = 0;
    SQLLEN nameLength = 0, typeLength = 0;
    c.api->SQLBindCol(stmt, 1, kCChar, name, sizeof name, &nameLength);
    c.api->SQLBindCol(stmt, 2, kCSShort, &type, sizeof type, &typeLength);
    while (Succeeded(c.api->SQLFetch(stmt))) {
      // Forces a terminator in case the driver filled the whole 32-byte buffer; a NULL name is
      // read as empty.
      name[sizeof name - 1] = 0;
      rows.push_back({std::string(TrimTrailingBlanks(nameLength == kNullData ? "" : name)), type});
      name[0] = 0;
    }
  }
  c.api->SQLFreeHandle(kHandleStmt, stmt);
  return rows;
}

bool Run(const std::string& sql) {
  Connection& c = State();
  SQLHSTMT stmt = nullptr;
  if (!c.connected || !Succeeded(c.api->SQLAllocHandle(kHandleStmt, c.dbc, &stmt))) return false;
  // A mutable copy is needed because SQLExecDirect takes a non-const SQLCHAR pointer; the
  // statement handle is freed whether or not the statement ran.
  std::string text = sql;
  const bool ok = Succeeded(c.api->SQLExecDirect(stmt, reinterpret_cast<SQLCHAR*>(text.data()), kNts));
  c.api->SQLFreeHandle(kHandleStmt, stmt);
  return ok;
}

// Connects for one call when no connection is open; disconnects at its end in that case.
class CallConnection {
 public:
  // own_ is true only when no connection was open. In that case ok_ is the connect's result;
  // otherwise ok_ is true, so an open connection is reused whatever string is passed.
  explicit CallConnection(const std::string& connect) : own_(!OdbcConnected()) {
    ok_ = !own_ || OdbcConnect(connect);
  }
  ~CallConnection() {
    if (own_ && ok_) OdbcDisconnect();
  }
  bool ok() const { return ok_; }

 private:
  bool own_;
  bool ok_;
};

}  // namespace

ColumnTypes ChooseColumnTypes(const std::vector<TypeInfoRow>& rows) {
  ColumnTypes t;
  for (const TypeInfoRow& r : rows) {
    // Rows are taken in the driver's order. For {"bpchar",1}, {"text",12}, {"int4",4}, the char
    // row sets text to "bpchar"; the varchar row is ignored because text is no longer empty and
    // its name is not "char"; integer becomes "int4".
    switch (r.dataType) {
      case 1:
        if (t.text != "char") t.text = r.name;
        break;
      case 12:
        if (t.text.empty() || r.name == "char") t.text = r.name;
        break;
      case 2:
      case 3:
      case 5:
        if (t.integer.empty() || r.name == "int") t.integer = r.name;
        break;
      case 4:
        // An integer row wins unless "int" or "long" was already chosen or its name begins with
        // "count".
        if (t.integer != "int" && t.integer != "long" && !r.name.starts_with("count")) t.integer = r.name;
        break;
      default:
        break;
    }
  }
  if (t.text.empty()) t.text = "char";
  if (t.integer.empty()) t.integer = "int";
  return t;
}

std::string LogConnectString(std::string_view dsn, std::string_view login, std::string_view password) {
  return "DSN=" + QuoteConnectValue(dsn) + ";UID=" + QuoteConnectValue(login) + ";PWD=" + QuoteConnectValue(password);
}

std::string CreateLogTableStatement(std::string_view table, const ColumnTypes& types) {
  const std::string& c = types.text;
  const std::string& i = types.integer;
  // With {"varchar","int"} and table "Log" this begins "CREATE TABLE Log(Service varchar(20)
  // NULL,SocketId int,ClientHost varchar(50) NULL"; SocketId is the only column without NULL.
  return "CREATE TABLE " + std::string(table) + "(Service " + c + "(20) NULL,SocketId " + i + ",ClientHost " + c +
         "(50) NULL,UserName " + c + "(128) NULL,LogDate " + c + "(12) NULL,LogTime " + c +
         "(15) NULL,BytesRecvd " + i + " NULL,BytesSent " + i + " NULL,Operation " + c + "(50) NULL,Command " + c +
         "(200) NULL)";
}

bool ListSystemDataSources(std::vector<std::string>& names) {
  names.clear();
  const bool wasLoaded = IsOdbcLoaded();
  if (!LoadOdbcDriverManager()) return false;
  auto api = CurrentApi();
  if (!wasLoaded) ReleaseOdbcDriverManager();
  if (!api || !api->SQLAllocHandle || !api->SQLDataSources) return false;
  SQLHENV env = nullptr;
  if (!Succeeded(api->SQLAllocHandle(kHandleEnv, nullptr, &env))) return false;
  api->SQLSetEnvAttr(env, kAttrOdbcVersion, reinterpret_cast<SQLPOINTER>(kOdbcVersion3), 0);
  // The first call asks for the first system data source and each later call for the next; the
  // loop ends at the first call that does not succeed.
  SQLUSMALLINT direction = kFetchFirstSystem;
  for (;;) {
    SQLCHAR name[255] = {};
    SQLCHAR description[256] = {};
    SQLSMALLINT nameLength = 0, descriptionLength = 0;
    if (!Succeeded(api->SQLDataSources(env, direction, name, sizeof name, &nameLength, description,
                                       sizeof description, &descriptionLength)))
      break;
    names.emplace_back(reinterpret_cast<char*>(name));
    direction = kFetchNext;
  }
  api->SQLFreeHandle(kHandleEnv, env);
  return true;
}

bool OdbcConnect(const std::string& connect) {
  Connection& c = State();
  if (!connect.empty()) c.lastConnect = connect;
  if (c.connected) Release(c);
  // Set before loading: it is true when this call is the one that loads the driver manager, so
  // that Release unloads it again.
  c.ownsLibrary = !IsOdbcLoaded();
  if (!LoadOdbcDriverManager()) return false;
  c.api = CurrentApi();
  if (!c.api || !HasApi(*c.api)) {
    Release(c);
    return false;
  }
  bool ok = Succeeded(c.api->SQLAllocHandle(kHandleEnv, nullptr, &c.env));
  if (ok) {
    c.api->SQLSetEnvAttr(c.env, kAttrOdbcVersion, reinterpret_cast<SQLPOINTER>(kOdbcVersion3), 0);
    ok = Succeeded(c.api->SQLAllocHandle(kHandleDbc, c.env, &c.dbc));
  }
  if (ok) {
    std::string in = c.lastConnect;
    SQLCHAR out[1024] = {};
    SQLSMALLINT outLength = 0;
    // kDriverNoPrompt asks the driver to show no dialog, so a connection string it cannot use
    // simply fails.
    ok = Succeeded(c.api->SQLDriverConnect(c.dbc, nullptr, reinterpret_cast<SQLCHAR*>(in.data()), kNts, out,
                                           sizeof out, &outLength, kDriverNoPrompt));
  }
  if (!ok) {
    Release(c);
    return false;
  }
  c.connected = true;
  // Read once per connect, so CreateLogTable uses the types of the driver it is connected to.
  c.types = ChooseColumnTypes(ReadTypes(c));
  return true;
}

void OdbcDisconnect() { Release(State()); }

bool OdbcConnected() { return State().connected; }

ColumnTypes CurrentColumnTypes() { return State().types; }

LogTableCheck CheckLogTable(const std::string& table, const std::string& connect) {
  CallConnection call(connect);
  if (!call.ok()) return LogTableCheck::kNoConnection;
  // The name is concatenated into SQL, so anything that is not a plain identifier is reported as
  // not fitting without running a statement.
  if (!IsPlainIdentifier(table)) return LogTableCheck::kDoesNotFit;
  const bool fits = Run("SELECT Service,SocketId,ClientHost,UserName,LogDate,LogTime,BytesRecvd,BytesSent,"
                        "Operation,Command FROM " + table + " WHERE ClientHost=''");
  return fits ? LogTableCheck::kFits : LogTableCheck::kDoesNotFit;
}

bool CreateLogTable(const std::string& table, const std::string& connect) {
  if (!IsPlainIdentifier(table)) return false;
  CallConnection call(connect);
  if (!call.ok()) return false;
  // The drop may fail when the table is missing; that failure is ignored so the create still runs.
  Run("DROP TABLE " + table);
  return Run(CreateLogTableStatement(table, CurrentColumnTypes()));
}

bool PurgeLogTable(int year, int month, int day, const std::string& table, const std::string& connect) {
  if (!IsPlainIdentifier(table)) return false;
  CallConnection call(connect);
  if (!call.ok()) return false;
  char date[16];
  std::snprintf(date, sizeof date, "%04d-%02d-%02d", year, month, day);
  return Run("DELETE FROM " + table + " WHERE LogDate<'" + date + "'");
}

}  // namespace bvk::admin
