#pragma once
// A private ODBC set-up for a test program: an odbcinst.ini with the SQLite3 driver and a system
// data source "bvktest" on a database file in a temporary directory. The driver manager keeps the
// ini paths and values it has read for the life of the process, so there is one set-up per
// process, made before the first ODBC call: ODBCSYSINI and ODBCINI point at it from then on.
// Statements run through the real driver manager.
#include <string>
#include <vector>

namespace bvk::testing {

class OdbcTestSource {
 public:
  static constexpr const char* kDsn = "bvktest";
  static constexpr const char* kDriverPath = "/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so";

  // The set-up of this process, made on first use.
  static OdbcTestSource& Shared();
  OdbcTestSource(const OdbcTestSource&) = delete;
  OdbcTestSource& operator=(const OdbcTestSource&) = delete;

  // False when the driver or the driver manager is missing on this machine.
  static bool Available();
  // Removes the database file: the next connection starts on an empty database.
  void RemoveDatabase();

  const std::string& DatabasePath() const { return database_; }
  // "DSN=bvktest" with the braces of the log's own connection strings.
  std::string ConnectionString() const;

  // Runs one statement on a connection of its own; false on any failure.
  bool Execute(const std::string& sql);
  // Rows of a query, each column as text (NULL as ""); empty on failure.
  std::vector<std::vector<std::string>> Query(const std::string& sql);
  // The log table as the administration dialog creates it, with char and int columns.
  bool CreateLogTable(const std::string& table);

 private:
  OdbcTestSource();
  ~OdbcTestSource();
  std::string directory_;
  std::string database_;
};

}  // namespace bvk::testing
