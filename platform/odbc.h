#pragma once
// The ODBC driver manager (unixODBC), loaded at run time only while something needs it, so the
// programs start and log to files on machines without it. The types and constants are the few
// the programs use, with the values and sizes of the 64-bit driver manager.
#include <memory>
#include <string>
#include <string_view>

namespace bvk {
namespace odbc {

using SQLCHAR = unsigned char;
using SQLSMALLINT = short;
using SQLUSMALLINT = unsigned short;
using SQLINTEGER = int;
using SQLLEN = long;
using SQLULEN = unsigned long;
using SQLRETURN = SQLSMALLINT;
using SQLPOINTER = void*;
using SQLHANDLE = void*;
using SQLHENV = SQLHANDLE;
using SQLHDBC = SQLHANDLE;
using SQLHSTMT = SQLHANDLE;
using SQLHWND = void*;

constexpr SQLRETURN kSuccess = 0;
constexpr SQLRETURN kSuccessWithInfo = 1;
constexpr SQLRETURN kNoData = 100;
constexpr SQLRETURN kError = -1;
constexpr SQLRETURN kInvalidHandle = -2;
inline bool Succeeded(SQLRETURN rc) { return rc == kSuccess || rc == kSuccessWithInfo; }

constexpr SQLSMALLINT kHandleEnv = 1;
constexpr SQLSMALLINT kHandleDbc = 2;
constexpr SQLSMALLINT kHandleStmt = 3;

constexpr SQLINTEGER kNts = -3;      // NUL-terminated string length
constexpr SQLLEN kNullData = -1;     // indicator of a NULL value

constexpr SQLINTEGER kAttrOdbcVersion = 200;
constexpr SQLULEN kOdbcVersion3 = 3;
constexpr SQLINTEGER kAttrLoginTimeout = 103;

constexpr SQLUSMALLINT kDriverNoPrompt = 0;
constexpr SQLUSMALLINT kDriverComplete = 1;

constexpr SQLUSMALLINT kFetchNext = 1;
constexpr SQLUSMALLINT kFetchFirstSystem = 32;

constexpr SQLUSMALLINT kClose = 0;
constexpr SQLUSMALLINT kDrop = 1;

constexpr SQLSMALLINT kParamInput = 1;
constexpr SQLSMALLINT kCChar = 1;      // SQL_C_CHAR
constexpr SQLSMALLINT kCSLong = -16;   // SQL_C_SLONG
constexpr SQLSMALLINT kCSShort = -15;  // SQL_C_SSHORT
constexpr SQLSMALLINT kSqlChar = 1;
constexpr SQLSMALLINT kSqlVarchar = 12;
constexpr SQLSMALLINT kSqlInteger = 4;
constexpr SQLSMALLINT kAllTypes = 0;

// Entry points of the loaded library; a name the library lacks stays null.
struct Api {
  // ODBC 1 and 2 forms.
  SQLRETURN (*SQLAllocEnv)(SQLHENV* env) = nullptr;
  SQLRETURN (*SQLAllocConnect)(SQLHENV env, SQLHDBC* dbc) = nullptr;
  SQLRETURN (*SQLAllocStmt)(SQLHDBC dbc, SQLHSTMT* stmt) = nullptr;
  SQLRETURN (*SQLFreeStmt)(SQLHSTMT stmt, SQLUSMALLINT option) = nullptr;
  SQLRETURN (*SQLFreeConnect)(SQLHDBC dbc) = nullptr;
  SQLRETURN (*SQLFreeEnv)(SQLHENV env) = nullptr;
  SQLRETURN (*SQLError)(SQLHENV env, SQLHDBC dbc, SQLHSTMT stmt, SQLCHAR* state,
                        SQLINTEGER* nativeError, SQLCHAR* message, SQLSMALLINT bufferLength,
                        SQLSMALLINT* textLength) = nullptr;
  // ODBC 3 forms.
  SQLRETURN (*SQLAllocHandle)(SQLSMALLINT type, SQLHANDLE input, SQLHANDLE* output) = nullptr;
  SQLRETURN (*SQLFreeHandle)(SQLSMALLINT type, SQLHANDLE handle) = nullptr;
  SQLRETURN (*SQLSetEnvAttr)(SQLHENV env, SQLINTEGER attribute, SQLPOINTER value,
                             SQLINTEGER length) = nullptr;
  SQLRETURN (*SQLSetConnectAttr)(SQLHDBC dbc, SQLINTEGER attribute, SQLPOINTER value,
                                 SQLINTEGER length) = nullptr;
  SQLRETURN (*SQLGetDiagRec)(SQLSMALLINT type, SQLHANDLE handle, SQLSMALLINT record,
                             SQLCHAR* state, SQLINTEGER* nativeError, SQLCHAR* message,
                             SQLSMALLINT bufferLength, SQLSMALLINT* textLength) = nullptr;
  // Connections and statements.
  SQLRETURN (*SQLDriverConnect)(SQLHDBC dbc, SQLHWND window, SQLCHAR* in, SQLSMALLINT inLength,
                                SQLCHAR* out, SQLSMALLINT outMax, SQLSMALLINT* outLength,
                                SQLUSMALLINT completion) = nullptr;
  SQLRETURN (*SQLDisconnect)(SQLHDBC dbc) = nullptr;
  SQLRETURN (*SQLDataSources)(SQLHENV env, SQLUSMALLINT direction, SQLCHAR* name,
                              SQLSMALLINT nameMax, SQLSMALLINT* nameLength, SQLCHAR* description,
                              SQLSMALLINT descriptionMax, SQLSMALLINT* descriptionLength) = nullptr;
  SQLRETURN (*SQLExecDirect)(SQLHSTMT stmt, SQLCHAR* text, SQLINTEGER length) = nullptr;
  SQLRETURN (*SQLPrepare)(SQLHSTMT stmt, SQLCHAR* text, SQLINTEGER length) = nullptr;
  SQLRETURN (*SQLBindParameter)(SQLHSTMT stmt, SQLUSMALLINT number, SQLSMALLINT ioType,
                                SQLSMALLINT valueType, SQLSMALLINT parameterType,
                                SQLULEN columnSize, SQLSMALLINT decimalDigits, SQLPOINTER value,
                                SQLLEN bufferLength, SQLLEN* indicator) = nullptr;
  SQLRETURN (*SQLExecute)(SQLHSTMT stmt) = nullptr;
  SQLRETURN (*SQLGetTypeInfo)(SQLHSTMT stmt, SQLSMALLINT dataType) = nullptr;
  SQLRETURN (*SQLBindCol)(SQLHSTMT stmt, SQLUSMALLINT column, SQLSMALLINT targetType,
                          SQLPOINTER target, SQLLEN bufferLength, SQLLEN* indicator) = nullptr;
  SQLRETURN (*SQLFetch)(SQLHSTMT stmt) = nullptr;
  SQLRETURN (*SQLNumResultCols)(SQLHSTMT stmt, SQLSMALLINT* count) = nullptr;
  SQLRETURN (*SQLGetData)(SQLHSTMT stmt, SQLUSMALLINT column, SQLSMALLINT targetType,
                          SQLPOINTER target, SQLLEN bufferLength, SQLLEN* indicator) = nullptr;
};

// The loaded driver manager, or null. A caller keeps the pointer for as long as it holds handles
// made through it: a release in the meantime only takes effect when the last holder lets go.
std::shared_ptr<const Api> CurrentApi();

// The first diagnostic message of a handle ("[state] text"), empty when there is none.
std::string DiagnosticText(const Api& api, SQLSMALLINT handleType, SQLHANDLE handle);

// A value for a connection string: in braces with "}" doubled when it holds a character that
// could end it or add attributes (";", "=", braces...), so a password cannot change the string.
std::string QuoteConnectValue(std::string_view value);

// True for [A-Za-z_][A-Za-z0-9_]*: the only table names spliced into a statement.
bool IsPlainIdentifier(std::string_view name);

}  // namespace odbc

// Loads "libodbc.so.2"; true when it is loaded afterwards (also when it already was).
bool LoadOdbcDriverManager();
// Drops the loaded driver manager; callers still holding CurrentApi() keep theirs until done.
void ReleaseOdbcDriverManager();
bool IsOdbcLoaded();

}  // namespace bvk
