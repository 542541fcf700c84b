// The "odbc" driver against SQLite files through the SQLite3 ODBC driver.
#include <gtest/gtest.h>

#include "sql/db.h"
#include "testing/temp_dir.h"

namespace mavrel::sql {
namespace {

// Each test gets its own folder and so an empty database, which lets the tests create tables
// without dropping them first.
class OdbcSqlite : public ::testing::Test {
 protected:
  void SetUp() override {
    auto d = open("odbc", "Driver=SQLite3;Database=" + dir.file("odbc.db"));
    ASSERT_TRUE(d) << d.error().text();
    db = *d;
  }
  void exec(std::string_view sql) {
    auto r = db->exec(sql);
    ASSERT_TRUE(r) << r.error().text();
  }
  // Declared before db so that it is destroyed after it: the pool is released before the folder
  // goes away.
  testing::TempDir dir;
  std::shared_ptr<DB> db;
};

TEST_F(OdbcSqlite, ValuesAreTypedByTheColumnsSqlType) {
  exec("CREATE TABLE t (i integer, r double, s varchar(20), b blob, d decimal(10,2), ts timestamp, n integer)");
  exec("INSERT INTO t VALUES (42, 2.5, 'caf\xc3\xa9', x'00ff10', 12.5, '2024-03-05 14:30:00.250', NULL)");
  auto rows = db->query("SELECT i, r, s, b, d, ts, n FROM t");
  ASSERT_TRUE(rows) << rows.error().text();
  auto& r = **rows;
  ASSERT_EQ(r.columns().size(), 7u);
  EXPECT_EQ(r.columns()[0].name, "i");
  EXPECT_EQ(r.columns()[0].typeName, "INTEGER");
  EXPECT_EQ(r.columns()[4].typeName, "DECIMAL");
  auto more = r.next();
  ASSERT_TRUE(more && *more) << (more ? "" : more.error().text());
  const auto& v = r.row();
  EXPECT_EQ(v[0].kind, Value::Kind::Int);
  EXPECT_EQ(v[0].i, 42);
  EXPECT_EQ(v[1].kind, Value::Kind::Float);
  EXPECT_EQ(v[1].f, 2.5);
  EXPECT_EQ(v[2].kind, Value::Kind::Bytes);  // single-byte character column: stored bytes
  EXPECT_EQ(v[2].str, "caf\xc3\xa9");
  EXPECT_EQ(v[3].kind, Value::Kind::Bytes);
  // The length is given because the blob starts with a zero byte.
  EXPECT_EQ(v[3].str, std::string("\x00\xff\x10", 3));
  EXPECT_EQ(v[4].kind, Value::Kind::Bytes);  // this driver reports DECIMAL as VARCHAR: the text as stored
  // The scale of decimal(10,2) is not applied here, so 12.5 does not become 12.50 as it does for a
  // PostgreSQL numeric.
  EXPECT_EQ(v[4].str, "12.5");
  ASSERT_EQ(v[5].kind, Value::Kind::Time);
  // The stored text has no offset and is read as UTC: 14:30 on 2024-03-05.
  EXPECT_EQ(v[5].t.unixSeconds, 1709649000);
  EXPECT_EQ(v[5].t.nanos, 250000000);
  EXPECT_EQ(v[5].t.zone, "UTC");
  EXPECT_TRUE(v[6].isNull());
  more = r.next();
  ASSERT_TRUE(more);
  EXPECT_FALSE(*more);
}

TEST_F(OdbcSqlite, ErrorsNameTheCallAndCarryEachDiagnosticRecord) {
  auto r = db->exec("SELEC 1");
  ASSERT_FALSE(r);
  // The "{" opens the SQLSTATE that follows the name of the failed call.
  EXPECT_EQ(r.error().text().rfind("SQLExecDirect: {", 0), 0u) << r.error().text();
  EXPECT_NE(r.error().text().find("syntax error"), std::string::npos) << r.error().text();
}

TEST_F(OdbcSqlite, BatchAndUpdatesThatTouchNothing) {
  exec("CREATE TABLE a (x integer primary key); INSERT INTO a VALUES (1); INSERT INTO a VALUES (2)");
  auto n = db->exec("UPDATE a SET x = x WHERE x = 99");
  ASSERT_TRUE(n) << n.error().text();
  EXPECT_EQ(*n, 0);
  auto row = queryRow(*db, "SELECT count(*) FROM a");
  ASSERT_TRUE(row) << row.error().text();
  // Two rows prove that the statements after the first ";" of the batch ran as well.
  EXPECT_EQ(asInt64((*row)[0]).value(), 2);
  // An empty result comes back from queryRow as an error. isNoRows tells it apart from a statement
  // that really failed.
  auto none = queryRow(*db, "SELECT x FROM a WHERE x = 99");
  ASSERT_FALSE(none);
  EXPECT_TRUE(isNoRows(none.error()));
}

TEST(OdbcConnect, UnknownDriverFailsWithTheDriverManagersText) {
  auto db = open("odbc", "Driver=NoSuchDriver;Database=x");
  // Opening does not load the driver, so even an unknown name succeeds here and the failure
  // appears with the first statement.
  ASSERT_TRUE(db);
  auto r = (*db)->exec("SELECT 1");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text().rfind("SQLDriverConnect: {01000} [unixODBC][Driver Manager]Can't open lib 'NoSuchDriver'", 0), 0u) << r.error().text();
  // A failed login must not stay counted as an open connection.
  EXPECT_EQ((*db)->openConnections(), 0);
}

}  // namespace
}  // namespace mavrel::sql
