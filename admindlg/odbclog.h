#pragma once
// The ODBC event-log table as the administration tools maintain it: the data sources of the
// driver manager, a connection per program with the column types chosen for its driver, and
// the check, create and purge statements. The driver manager is loaded only while used. Table
// names must be plain identifiers; every value of a connection string is brace-quoted.
#include <string>
#include <string_view>
#include <vector>

namespace bvk::admin {

struct ColumnTypes {
  std::string text;     // "char" unless the driver offers better
  std::string integer;  // "int" likewise
};

struct TypeInfoRow {
  std::string name;  // trailing blanks removed
  int dataType = 0;  // ODBC data type: 1 char, 12 varchar, 4 integer, 2 numeric, 3 decimal, 5 smallint
};

// The column types from the driver's type rows, in their order; missing ones are char and int.
ColumnTypes ChooseColumnTypes(const std::vector<TypeInfoRow>& rows);

// "DSN=...;UID=...;PWD=..." with each value quoted.
std::string LogConnectString(std::string_view dsn, std::string_view login, std::string_view password);
std::string CreateLogTableStatement(std::string_view table, const ColumnTypes& types);

// The system data sources; false (list empty) when the driver manager cannot be loaded.
bool ListSystemDataSources(std::vector<std::string>& names);

// Connects with the string (empty: the one kept from before); true when connected. Keeps the
// column types chosen for the driver.
bool OdbcConnect(const std::string& connect);
void OdbcDisconnect();
bool OdbcConnected();
ColumnTypes CurrentColumnTypes();

enum class LogTableCheck {
  kFits,          // the table has the log's columns
  kDoesNotFit,    // connected, but the table is missing or lacks a column
  kNoConnection,  // the data source refused the connection
};

// Each connects when not connected and disconnects again in that case.
LogTableCheck CheckLogTable(const std::string& table, const std::string& connect);
// Drops the table (its result ignored) and creates it with the chosen column types.
bool CreateLogTable(const std::string& table, const std::string& connect);
// Deletes the rows dated before the day.
bool PurgeLogTable(int year, int month, int day, const std::string& table, const std::string& connect);

}  // namespace bvk::admin
