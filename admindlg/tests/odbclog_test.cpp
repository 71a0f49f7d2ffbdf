/*
 * Tests the ODBC log helpers: choosing column type names from driver type-info rows, building the
 * connect string and the CREATE TABLE text, and, against the SQLite test source, listing sources
 * and checking, creating and purging the log table. The fixture removes the test database before
 * each table test, so each of them starts with no table.
 */
#include "admindlg/odbclog.h"

#include <gtest/gtest.h>

#include "testing/odbc_fixture.h"

namespace bvk::admin {
namespace {

using bvk::testing::OdbcTestSource;

TEST(OdbcLog, ColumnTypeChoice) {
  struct Case {
    const char* what;
    std::vector<TypeInfoRow> rows;
    std::string text, integer;
  };
  // Each row is a type name with its code. With no rows the defaults are "char" and "int". In
  // these cases the first code-1 name wins over later ones, a "counter" name is never taken, and
  // names with code 5 or 2 can supply the integer type.
  const Case cases[] = {
      {"char, varchar, integer, int", {{"char", 1}, {"varchar", 12}, {"integer", 4}, {"int", 4}}, "char", "int"},
      {"no types", {}, "char", "int"},
      {"varchar only", {{"varchar", 12}, {"smallint", 5}}, "varchar", "smallint"},
      {"counter types skipped", {{"counter", 4}, {"integer", 4}}, "char", "integer"},
      {"long kept", {{"long", 2}, {"integer", 4}}, "char", "long"},
      {"character after char", {{"char", 1}, {"character", 1}}, "char", "int"},
  };
  for (const auto& c : cases) {
    ColumnTypes t = ChooseColumnTypes(c.rows);
    EXPECT_EQ(t.text, c.text) << c.what;
    EXPECT_EQ(t.integer, c.integer) << c.what;
  }
}

TEST(OdbcLog, ConnectStringQuotesEveryValue) {
  // The password is wrapped in braces and its '}' is doubled, so "p}w;x" becomes "{p}}w;x}" and
  // its ';' no longer ends the pair.
  EXPECT_EQ(LogConnectString("bvktest", "admin", "p}w;x"), "DSN=bvktest;UID=admin;PWD={p}}w;x}");
  // The chosen text and integer types fill every column, and SocketId is the only column without
  // NULL.
  EXPECT_EQ(CreateLogTableStatement("EventLog", {"char", "int"}),
            "CREATE TABLE EventLog(Service char(20) NULL,SocketId int,ClientHost char(50) NULL,"
            "UserName char(128) NULL,LogDate char(12) NULL,LogTime char(15) NULL,BytesRecvd int NULL,"
            "BytesSent int NULL,Operation char(50) NULL,Command char(200) NULL)");
}

class OdbcLogTable : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(OdbcTestSource::Available()) << "the SQLite ODBC driver or unixODBC is missing";
    source().RemoveDatabase();
  }
  static OdbcTestSource& source() { return OdbcTestSource::Shared(); }
  static std::string Connect() { return LogConnectString(OdbcTestSource::kDsn, "admin", "p}w;x"); }
};

TEST_F(OdbcLogTable, DataSourcesListTheTestSource) {
  std::vector<std::string> names;
  ASSERT_TRUE(ListSystemDataSources(names));
  EXPECT_NE(std::find(names.begin(), names.end(), OdbcTestSource::kDsn), names.end());
}

TEST_F(OdbcLogTable, CreateMakesATableThatFitsAndTheServiceRowsGoIn) {
  EXPECT_EQ(CheckLogTable("EventLog", Connect()), LogTableCheck::kDoesNotFit);
  ASSERT_TRUE(CreateLogTable("EventLog", Connect()));
  EXPECT_FALSE(OdbcConnected());  // the call's own connection is closed again
  EXPECT_EQ(CheckLogTable("EventLog", Connect()), LogTableCheck::kFits);
  ASSERT_TRUE(source().Execute("INSERT INTO EventLog VALUES('NNTP',7,'127.0.0.1','bob','2024-01-02',"
                               "'10:00:00',1,2,'GROUP','GROUP alt.test')"));
  ASSERT_TRUE(source().Execute("INSERT INTO EventLog VALUES('NNTP',8,'127.0.0.1','bob','2024-03-02',"
                               "'10:00:00',1,2,'GROUP','GROUP alt.test')"));
  // Purging before 2024-02-01 removes the row dated 2024-01-02 and keeps the 2024-03-02 row,
  // SocketId 8.
  ASSERT_TRUE(PurgeLogTable(2024, 2, 1, "EventLog", Connect()));
  auto rows = source().Query("SELECT SocketId FROM EventLog");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][0], "8");
}

TEST_F(OdbcLogTable, TableWithoutCommandDoesNotFitAndCreateReplacesIt) {
  // This table lacks the Command column, so it does not fit. Create then drops and remakes it, and
  // its one row is lost.
  ASSERT_TRUE(source().Execute("CREATE TABLE EventLog(Service char(20),SocketId int,ClientHost char(50),"
                               "UserName char(128),LogDate char(12),LogTime char(15),BytesRecvd int,"
                               "BytesSent int,Operation char(50))"));
  ASSERT_TRUE(source().Execute("INSERT INTO EventLog(Service) VALUES('old')"));
  EXPECT_EQ(CheckLogTable("EventLog", Connect()), LogTableCheck::kDoesNotFit);
  ASSERT_TRUE(CreateLogTable("EventLog", Connect()));
  EXPECT_EQ(CheckLogTable("EventLog", Connect()), LogTableCheck::kFits);
  EXPECT_TRUE(source().Query("SELECT * FROM EventLog").empty());  // its rows are lost
}

TEST_F(OdbcLogTable, SqliteDriverTypesAndRefusals) {
  // While connected, CurrentColumnTypes reads this driver's own names, "char" and "integer",
  // rather than the defaults.
  ASSERT_TRUE(OdbcConnect(Connect()));
  ColumnTypes t = CurrentColumnTypes();
  EXPECT_EQ(t.text, "char");
  EXPECT_EQ(t.integer, "integer");
  OdbcDisconnect();
  // A table name that is not a plain identifier is refused, and an unknown source reports
  // kNoConnection, not kDoesNotFit.
  EXPECT_FALSE(CreateLogTable("x;DROP", Connect()));
  EXPECT_EQ(CheckLogTable("EventLog", LogConnectString("nosuchsource", "a", "b")), LogTableCheck::kNoConnection);
}

}  // namespace
}  // namespace bvk::admin
