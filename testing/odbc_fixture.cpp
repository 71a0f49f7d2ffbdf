/*
 * Sets up one ODBC configuration per process in a fresh temporary directory and runs statements
 * through it. The constructor of `OdbcTestSource` writes odbcinst.ini, odbc.ini and an empty user
 * ini, then points ODBCSYSINI and ODBCINI at them, so `Shared()` has to run before the first call
 * into the driver manager. `Execute` and `Query` each open a `Session` of their own: environment,
 * connection and statement handles are allocated in that order and freed in reverse when the call
 * ends. `BorrowApi` supplies the function table and leaves the driver manager loaded or unloaded
 * as it found it.
 */
#include "testing/odbc_fixture.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "platform/odbc.h"

namespace bvk::testing {

namespace {

// Holds the driver manager for one call without changing whether the program has it loaded.
std::shared_ptr<const odbc::Api> BorrowApi() {
  // Remembered so that a driver manager this call loaded is released again, while one loaded by
  // the program stays loaded.
  bool wasLoaded = IsOdbcLoaded();
  if (!LoadOdbcDriverManager()) return nullptr;
  auto api = odbc::CurrentApi();
  if (!wasLoaded) ReleaseOdbcDriverManager();
  return api;
}

// One connection and statement for the length of a call.
class Session {
 public:
  Session(std::shared_ptr<const odbc::Api> api, const std::string& connect) : api_(std::move(api)) {
    using namespace odbc;
    // With no API every handle stays null: `Ready()` is false and the destructor frees nothing.
    if (!api_ || !api_->SQLAllocHandle) return;
    if (!Succeeded(api_->SQLAllocHandle(kHandleEnv, nullptr, &env_))) return;
    // The ODBC version is set on the environment before the connection handle is allocated from
    // it, as ODBC 3 requires.
    api_->SQLSetEnvAttr(env_, kAttrOdbcVersion, reinterpret_cast<SQLPOINTER>(kOdbcVersion3), 0);
    if (!Succeeded(api_->SQLAllocHandle(kHandleDbc, env_, &dbc_))) return;
    auto* in = reinterpret_cast<SQLCHAR*>(const_cast<char*>(connect.c_str()));
    if (!Succeeded(api_->SQLDriverConnect(dbc_, nullptr, in, kNts, nullptr, 0, nullptr, kDriverNoPrompt)))
      return;
    // Set only after a successful connect, so the destructor disconnects only a real connection.
    connected_ = true;
    // A failed statement leaves `Ready()` false, but the connection is still disconnected and
    // freed.
    if (!Succeeded(api_->SQLAllocHandle(kHandleStmt, dbc_, &stmt_))) stmt_ = nullptr;
  }
  ~Session() {
    using namespace odbc;
    if (!api_) return;
    // Freed in the reverse order of allocation: statement, disconnect, connection, environment.
    if (stmt_) api_->SQLFreeHandle(kHandleStmt, stmt_);
    if (connected_) api_->SQLDisconnect(dbc_);
    if (dbc_) api_->SQLFreeHandle(kHandleDbc, dbc_);
    if (env_) api_->SQLFreeHandle(kHandleEnv, env_);
  }
  bool Ready() const { return stmt_ != nullptr; }
  const odbc::Api& api() const { return *api_; }
  odbc::SQLHSTMT stmt() const { return stmt_; }

 private:
  std::shared_ptr<const odbc::Api> api_;
  odbc::SQLHENV env_ = nullptr;
  odbc::SQLHDBC dbc_ = nullptr;
  odbc::SQLHSTMT stmt_ = nullptr;
  bool connected_ = false;
};

}  // namespace

OdbcTestSource& OdbcTestSource::Shared() {
  static OdbcTestSource source;
  return source;
}

OdbcTestSource::OdbcTestSource() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "bvkodbc.XXXXXX").string();
  // `mkdtemp` replaces the XXXXXX in the string's own buffer, so `tmpl` then holds the created
  // directory.
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  directory_ = tmpl;
  // The SQLite driver opens and closes libodbcinst for each connection, which strands the
  // entries of that library's ini cache (leak reports); held open here, it stays mapped.
  dlopen("libodbcinst.so.2", RTLD_NOW | RTLD_NODELETE);
  database_ = directory_ + "/eventlog.db";
  std::ofstream(directory_ + "/odbcinst.ini")
      << "[SQLite3]\nDescription=SQLite3 ODBC Driver\nDriver=" << kDriverPath << "\n";
  std::ofstream(directory_ + "/odbc.ini")
      << "[" << kDsn << "]\nDriver=SQLite3\nDatabase=" << database_ << "\nTimeout=5000\n";
  // An empty user ini, so that only the data source written here is defined.
  std::ofstream(directory_ + "/user-odbc.ini") << "";
  setenv("ODBCSYSINI", directory_.c_str(), 1);
  setenv("ODBCINI", (directory_ + "/user-odbc.ini").c_str(), 1);
}

OdbcTestSource::~OdbcTestSource() {
  std::error_code ec;
  // Errors are ignored through `ec`; this runs at process exit, after the tests.
  std::filesystem::remove_all(directory_, ec);
}

bool OdbcTestSource::Available() {
  // Makes the set-up first, so the environment variables are in place before `BorrowApi` loads the
  // driver manager.
  Shared();
  // A missing driver file answers false without loading anything.
  if (access(kDriverPath, R_OK) != 0) return false;
  return BorrowApi() != nullptr;
}

void OdbcTestSource::RemoveDatabase() {
  std::error_code ec;
  std::filesystem::remove(database_, ec);
}

std::string OdbcTestSource::ConnectionString() const { return std::string("DSN=") + kDsn; }

bool OdbcTestSource::Execute(const std::string& sql) {
  Session s(BorrowApi(), ConnectionString());
  if (!s.Ready()) return false;
  auto* text = reinterpret_cast<odbc::SQLCHAR*>(const_cast<char*>(sql.c_str()));
  return odbc::Succeeded(s.api().SQLExecDirect(s.stmt(), text, odbc::kNts));
}

std::vector<std::vector<std::string>> OdbcTestSource::Query(const std::string& sql) {
  using namespace odbc;
  std::vector<std::vector<std::string>> rows;
  Session s(BorrowApi(), ConnectionString());
  if (!s.Ready()) return rows;
  auto* text = reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql.c_str()));
  if (!Succeeded(s.api().SQLExecDirect(s.stmt(), text, kNts))) return rows;
  SQLSMALLINT columns = 0;
  // If this fails, `columns` stays 0 and each fetched row comes back as an empty vector.
  s.api().SQLNumResultCols(s.stmt(), &columns);
  while (Succeeded(s.api().SQLFetch(s.stmt()))) {
    std::vector<std::string> row;
    for (SQLUSMALLINT c = 1; c <= static_cast<SQLUSMALLINT>(columns); ++c) {
      // Zeroed, so a failed `SQLGetData` yields ""; longer values are cut to 4095 characters plus
      // the terminating zero.
      char buffer[4096] = {};
      SQLLEN indicator = 0;
      s.api().SQLGetData(s.stmt(), c, kCChar, buffer, sizeof buffer, &indicator);
      // A NULL column and an empty text both become "".
      row.push_back(indicator == kNullData ? std::string() : std::string(buffer));
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

bool OdbcTestSource::CreateLogTable(const std::string& table) {
  // The table name is inserted as given, without quoting.
  return Execute("CREATE TABLE " + table +
                 "(Service char(20) NULL,SocketId int,ClientHost char(50) NULL,"
                 "UserName char(128) NULL,LogDate char(12) NULL,LogTime char(15) NULL,"
                 "BytesRecvd int NULL,BytesSent int NULL,Operation char(50) NULL,"
                 "Command char(200) NULL)");
}

}  // namespace bvk::testing
