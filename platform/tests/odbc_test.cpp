/*
 * Checks the program's own ODBC declarations against the system headers at compile time, the brace
 * quoting of connection-string values and the identifier check. It then tests loading and
 * releasing the driver manager's function table. The release test shows that a table held through
 * the shared pointer from CurrentApi stays callable after ReleaseOdbcDriverManager. Before each
 * test, OdbcConnectTest allocates an environment set to ODBC 3 and a connection handle, and it
 * frees them in reverse order afterwards. It connects through the SQLite test data source without
 * prompting.
 */
#include "platform/odbc.h"

#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <type_traits>

#include "testing/odbc_fixture.h"

namespace bvk {
namespace {

// Our declarations must have the layout of the driver manager we load.
static_assert(sizeof(odbc::SQLLEN) == sizeof(::SQLLEN));
static_assert(sizeof(odbc::SQLULEN) == sizeof(::SQLULEN));
static_assert(sizeof(odbc::SQLINTEGER) == sizeof(::SQLINTEGER));
static_assert(sizeof(odbc::SQLRETURN) == sizeof(::SQLRETURN));
static_assert(odbc::kNts == SQL_NTS && odbc::kNullData == SQL_NULL_DATA);
static_assert(odbc::kHandleEnv == SQL_HANDLE_ENV && odbc::kHandleDbc == SQL_HANDLE_DBC &&
              odbc::kHandleStmt == SQL_HANDLE_STMT);
static_assert(odbc::kAttrOdbcVersion == SQL_ATTR_ODBC_VERSION && odbc::kOdbcVersion3 == SQL_OV_ODBC3);
static_assert(odbc::kAttrLoginTimeout == SQL_ATTR_LOGIN_TIMEOUT);
static_assert(odbc::kDriverNoPrompt == SQL_DRIVER_NOPROMPT && odbc::kDriverComplete == SQL_DRIVER_COMPLETE);
static_assert(odbc::kFetchNext == SQL_FETCH_NEXT && odbc::kFetchFirstSystem == SQL_FETCH_FIRST_SYSTEM);
static_assert(odbc::kClose == SQL_CLOSE && odbc::kDrop == SQL_DROP);
static_assert(odbc::kParamInput == SQL_PARAM_INPUT && odbc::kCChar == SQL_C_CHAR &&
              odbc::kCSLong == SQL_C_SLONG && odbc::kCSShort == SQL_C_SSHORT);
static_assert(odbc::kSqlChar == SQL_CHAR && odbc::kSqlVarchar == SQL_VARCHAR &&
              odbc::kSqlInteger == SQL_INTEGER && odbc::kAllTypes == SQL_ALL_TYPES);
static_assert(odbc::kNoData == SQL_NO_DATA && odbc::kSuccessWithInfo == SQL_SUCCESS_WITH_INFO);

TEST(OdbcText, QuoteConnectValue) {
  // Per the cases, an empty or plain value passes unchanged. A leading blank, '=', ';', '}' or a
  // leading '{' brings braces, and each '}' inside is doubled, so "x}y" becomes "{x}}y}" and "}}"
  // becomes "{}}}}}".
  struct Case { const char* value; const char* quoted; } cases[] = {
      {"", ""},
      {"plain", "plain"},
      {" lead", "{ lead}"},
      {"a=b", "{a=b}"},
      {"a;DSN=other", "{a;DSN=other}"},
      {"x}y", "{x}}y}"},
      {"}}", "{}}}}}"},
      {"{x", "{{x}"},
  };
  for (const auto& c : cases) EXPECT_EQ(odbc::QuoteConnectValue(c.value), c.quoted) << c.value;
}

TEST(OdbcText, PlainIdentifier) {
  // The accepted names start with an ASCII letter or underscore and hold only letters, digits and
  // underscores. Refused are the empty name, a leading digit, blanks, punctuation, quotes, a
  // dotted schema prefix and bytes above ASCII.
  struct Case { const char* name; bool ok; } cases[] = {
      {"EventLog", true}, {"_log2", true}, {"a", true},
      {"", false}, {"2log", false}, {"x; DROP TABLE y", false}, {"log-table", false},
      {"\"quoted\"", false}, {"dbo.EventLog", false}, {"Ev\xc3\xa9nt", false},
  };
  for (const auto& c : cases) EXPECT_EQ(odbc::IsPlainIdentifier(c.name), c.ok) << c.name;
}

TEST(OdbcDriverManager, LoadReleaseKeepsTablesOfHolders) {
  testing::OdbcTestSource::Shared();
  // Releasing first makes the test start with nothing loaded, whatever an earlier test left.
  ReleaseOdbcDriverManager();
  EXPECT_FALSE(IsOdbcLoaded());
  EXPECT_EQ(odbc::CurrentApi(), nullptr);
  ASSERT_TRUE(LoadOdbcDriverManager());
  ASSERT_TRUE(LoadOdbcDriverManager());  // a second load keeps the first
  // held keeps a reference to the loaded table; each function pointer checked below must have been
  // resolved by the load.
  auto held = odbc::CurrentApi();
  ASSERT_NE(held, nullptr);
  for (auto fn : {reinterpret_cast<void*>(held->SQLAllocHandle), reinterpret_cast<void*>(held->SQLDriverConnect),
                  reinterpret_cast<void*>(held->SQLPrepare), reinterpret_cast<void*>(held->SQLBindParameter),
                  reinterpret_cast<void*>(held->SQLExecute), reinterpret_cast<void*>(held->SQLGetDiagRec),
                  reinterpret_cast<void*>(held->SQLAllocEnv), reinterpret_cast<void*>(held->SQLError),
                  reinterpret_cast<void*>(held->SQLDataSources), reinterpret_cast<void*>(held->SQLGetTypeInfo)})
    EXPECT_NE(fn, nullptr);
  // After this release nothing counts as loaded, yet held still refers to its table, which the
  // calls below go through.
  ReleaseOdbcDriverManager();
  EXPECT_FALSE(IsOdbcLoaded());
  // A holder can still finish its work through the released table.
  odbc::SQLHENV env = nullptr;
  // Allocating and freeing an environment needs no data source, so it exercises the released table
  // without the test driver.
  ASSERT_TRUE(odbc::Succeeded(held->SQLAllocHandle(odbc::kHandleEnv, nullptr, &env)));
  EXPECT_TRUE(odbc::Succeeded(held->SQLFreeHandle(odbc::kHandleEnv, env)));
}

class OdbcConnectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp still runs TearDown, which checks the handles for null before freeing them.
    if (!testing::OdbcTestSource::Available()) GTEST_SKIP() << "no SQLite ODBC driver";
    ASSERT_TRUE(LoadOdbcDriverManager());
    api_ = odbc::CurrentApi();
    ASSERT_TRUE(odbc::Succeeded(api_->SQLAllocHandle(odbc::kHandleEnv, nullptr, &env_)));
    // ODBC requires the version attribute on an environment before a connection handle can be
    // allocated from it, so this call must come before the next one.
    api_->SQLSetEnvAttr(env_, odbc::kAttrOdbcVersion, reinterpret_cast<odbc::SQLPOINTER>(odbc::kOdbcVersion3), 0);
    ASSERT_TRUE(odbc::Succeeded(api_->SQLAllocHandle(odbc::kHandleDbc, env_, &dbc_)));
  }
  // The connection is freed before the environment it was allocated from.
  void TearDown() override {
    if (dbc_) api_->SQLFreeHandle(odbc::kHandleDbc, dbc_);
    if (env_) api_->SQLFreeHandle(odbc::kHandleEnv, env_);
    ReleaseOdbcDriverManager();
  }
  odbc::SQLRETURN Connect(const std::string& text) {
    // SQLDriverConnect takes a non-const buffer, hence the cast. kNts marks the text as
    // null-terminated, and kDriverNoPrompt keeps the driver manager from asking for missing
    // details.
    auto* in = reinterpret_cast<odbc::SQLCHAR*>(const_cast<char*>(text.c_str()));
    return api_->SQLDriverConnect(dbc_, nullptr, in, odbc::kNts, nullptr, 0, nullptr, odbc::kDriverNoPrompt);
  }

  std::shared_ptr<const odbc::Api> api_;
  odbc::SQLHENV env_ = nullptr;
  odbc::SQLHDBC dbc_ = nullptr;
};

TEST_F(OdbcConnectTest, BraceQuotedValuesReachTheDataSource) {
  // A password holding ";" and "}" stays one value instead of ending the attribute list.
  std::string text = "DSN=" + odbc::QuoteConnectValue("bvktest") + ";UID=" + odbc::QuoteConnectValue("") +
                     ";PWD=" + odbc::QuoteConnectValue("p;DSN=x}y");
  ASSERT_TRUE(odbc::Succeeded(Connect(text))) << odbc::DiagnosticText(*api_, odbc::kHandleDbc, dbc_);
  api_->SQLDisconnect(dbc_);
}

TEST_F(OdbcConnectTest, UnknownSourceFailsWithDiagnostic) {
  // The braces quote the name, so the failure comes from the unknown source, and the diagnostic
  // for the connection handle must not be empty.
  EXPECT_FALSE(odbc::Succeeded(Connect("DSN={nosuchsource}")));
  EXPECT_NE(odbc::DiagnosticText(*api_, odbc::kHandleDbc, dbc_), "");
}

}  // namespace
}  // namespace bvk
