/*
 * Keeps one process-wide table of driver-manager entry points, opened with dlopen on demand and
 * swapped in and out under a mutex. LoadOdbcDriverManager fills the table once, CurrentApi hands
 * out shared references to it, and ReleaseOdbcDriverManager only drops the global reference, so a
 * caller still holding the table keeps the library open until it lets go. The other functions help
 * callers with diagnostic text, connection-string values and table names.
 */
#include "platform/odbc.h"

#include <dlfcn.h>

#include <mutex>

namespace bvk {
namespace odbc {
namespace {

constexpr const char* kLibraryName = "libodbc.so.2";

// Owns the library handle; the table lives as long as someone holds it.
struct LoadedApi : Api {
  // Set once by OpenLibrary before the table is shared; dlclose runs when the last shared_ptr to
  // the table goes.
  void* library = nullptr;
  ~LoadedApi() {
    if (library) dlclose(library);
  }
};

// Guards gApi only; callers copy the shared_ptr under it and use the table without it.
std::mutex gMutex;
std::shared_ptr<const Api> gApi;

template <typename Fn>
void Resolve(void* library, const char* name, Fn& slot) {
  // dlsym gives null for a name the library lacks, so that entry point stays null for callers to
  // test.
  slot = reinterpret_cast<Fn>(dlsym(library, name));
}

std::shared_ptr<const Api> OpenLibrary() {
  // RTLD_NODELETE: the driver manager and the drivers it loads keep process-wide state (ini
  // caches, driver threads) that must not be unmapped under them; a release drops our table.
  void* library = dlopen(kLibraryName, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  // A failed open leaves gApi null, so a later LoadOdbcDriverManager tries again.
  if (!library) return nullptr;
  auto api = std::make_shared<LoadedApi>();
  api->library = library;
  Resolve(library, "SQLAllocEnv", api->SQLAllocEnv);
  Resolve(library, "SQLAllocConnect", api->SQLAllocConnect);
  Resolve(library, "SQLAllocStmt", api->SQLAllocStmt);
  Resolve(library, "SQLFreeStmt", api->SQLFreeStmt);
  Resolve(library, "SQLFreeConnect", api->SQLFreeConnect);
  Resolve(library, "SQLFreeEnv", api->SQLFreeEnv);
  Resolve(library, "SQLError", api->SQLError);
  Resolve(library, "SQLAllocHandle", api->SQLAllocHandle);
  Resolve(library, "SQLFreeHandle", api->SQLFreeHandle);
  Resolve(library, "SQLSetEnvAttr", api->SQLSetEnvAttr);
  Resolve(library, "SQLSetConnectAttr", api->SQLSetConnectAttr);
  Resolve(library, "SQLGetDiagRec", api->SQLGetDiagRec);
  Resolve(library, "SQLDriverConnect", api->SQLDriverConnect);
  Resolve(library, "SQLDisconnect", api->SQLDisconnect);
  Resolve(library, "SQLDataSources", api->SQLDataSources);
  Resolve(library, "SQLExecDirect", api->SQLExecDirect);
  Resolve(library, "SQLPrepare", api->SQLPrepare);
  Resolve(library, "SQLBindParameter", api->SQLBindParameter);
  Resolve(library, "SQLExecute", api->SQLExecute);
  Resolve(library, "SQLGetTypeInfo", api->SQLGetTypeInfo);
  Resolve(library, "SQLBindCol", api->SQLBindCol);
  Resolve(library, "SQLFetch", api->SQLFetch);
  Resolve(library, "SQLNumResultCols", api->SQLNumResultCols);
  Resolve(library, "SQLGetData", api->SQLGetData);
  return api;
}

}  // namespace

std::shared_ptr<const Api> CurrentApi() {
  std::lock_guard lock(gMutex);
  return gApi;
}

std::string DiagnosticText(const Api& api, SQLSMALLINT handleType, SQLHANDLE handle) {
  if (!handle) return {};
  SQLCHAR state[6] = {};
  SQLCHAR message[1024] = {};
  SQLINTEGER native = 0;
  SQLSMALLINT length = 0;
  SQLRETURN rc = kError;
  // Reads record 1; the older SQLError serves only when SQLGetDiagRec is missing, and with neither
  // rc stays kError and the result is empty.
  if (api.SQLGetDiagRec) {
    rc = api.SQLGetDiagRec(handleType, handle, 1, state, &native, message, sizeof message, &length);
  } else if (api.SQLError) {
    // SQLError takes the handle in the slot of its kind, the other two null.
    SQLHENV env = handleType == kHandleEnv ? handle : nullptr;
    SQLHDBC dbc = handleType == kHandleDbc ? handle : nullptr;
    SQLHSTMT stmt = handleType == kHandleStmt ? handle : nullptr;
    rc = api.SQLError(env, dbc, stmt, state, &native, message, sizeof message, &length);
  }
  if (!Succeeded(rc)) return {};
  // Terminates both buffers even when the driver filled them to the end.
  message[sizeof message - 1] = 0;
  state[sizeof state - 1] = 0;
  return "[" + std::string(reinterpret_cast<char*>(state)) + "] " +
         std::string(reinterpret_cast<char*>(message));
}

std::string QuoteConnectValue(std::string_view value) {
  // Plain values stay as they are: some drivers read the string again themselves and take
  // braces literally (the SQLite driver would look for a data source named "{name}").
  bool plain = value.find_first_of(";{}=[]()," ) == std::string_view::npos &&
               (value.empty() || (value.front() != ' ' && value.back() != ' '));
  // Example: "secret" stays as it is, "a;b" becomes "{a;b}", " pw" (leading blank) becomes "{
  // pw}", and "x}y" becomes "{x}}y}", the doubled brace keeping the value inside its braces.
  if (plain) return std::string(value);
  std::string out = "{";
  for (char c : value) {
    out += c;
    if (c == '}') out += '}';
  }
  out += '}';
  return out;
}

bool IsPlainIdentifier(std::string_view name) {
  if (name.empty()) return false;
  auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; };
  if (!letter(name[0])) return false;
  for (char c : name) {
    if (!letter(c) && !(c >= '0' && c <= '9')) return false;
  }
  return true;
}

}  // namespace odbc

bool LoadOdbcDriverManager() {
  std::lock_guard lock(odbc::gMutex);
  if (!odbc::gApi) odbc::gApi = odbc::OpenLibrary();
  return odbc::gApi != nullptr;
}

void ReleaseOdbcDriverManager() {
  std::shared_ptr<const odbc::Api> old;
  {
    std::lock_guard lock(odbc::gMutex);
    old.swap(odbc::gApi);
  }
  // The last holder closes the library, outside the lock.
}

bool IsOdbcLoaded() {
  std::lock_guard lock(odbc::gMutex);
  return odbc::gApi != nullptr;
}

}  // namespace bvk
