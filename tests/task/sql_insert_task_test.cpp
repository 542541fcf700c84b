// The generic INSERT task: the command runs once, as one batch, without a
// transaction of the agent's.

#include "sql_task_support.h"
#include "sql/db.h"
#include "sql/postgres_server.h"
#include "testing/process.h"

namespace mavrel::task {
namespace {

class InsertTask : public SqlTaskTest, public ::testing::WithParamInterface<std::string> {
 protected:
  void SetUp() override {
    SqlTaskTest::SetUp();
    path = dbDir.emptyFile("client.db");
    auto db = sql::open("sqlite3", path);
    ASSERT_TRUE(db);
    ASSERT_TRUE((*db)->exec("CREATE TABLE t (id integer PRIMARY KEY, note text)"));
    check = *db;
    // The same file through either driver.
    if (GetParam() == "odbc") {
      useDatabase("odbc", "Driver=SQLite3;Database=" + path);
    } else {
      useDatabase("sqlite3", path);
    }
  }
  int64_t count() { return sql::asInt64(sql::queryRow(*check, "SELECT count(*) FROM t").value()[0]).value(); }
  std::string path;
  std::shared_ptr<sql::DB> check;
};

TEST_P(InsertTask, TwoStatementsRunAsOneBatch) {
  if (GetParam() == "odbc") {
    // The SQLite3 ODBC driver takes one statement per call: the batch reaches
    // it whole and its refusal is the task's error.
    Result r = insert(rt, makeTask("INSERT", "INSERT INTO t VALUES (1, 'a'); INSERT INTO t VALUES (2, 'b')"));
    EXPECT_EQ(r.ErrorMessage, "SQLExecDirect: {HY000} [SQLite]only one SQL statement allowed");
    return;
  }
  Result r = insert(rt, makeTask("INSERT", "INSERT INTO t VALUES (1, 'a'); INSERT INTO t VALUES (2, {d '2024-05-01'})"));
  EXPECT_EQ(r, (Result{"task-1", "SUCCESS", "", "", "", ""}));
  EXPECT_EQ(count(), 2);
  auto note = sql::queryRow(*check, "SELECT note FROM t WHERE id = 2");
  EXPECT_EQ(sql::asText(note.value()[0]), "2024-05-01");

  // A later statement's failure undoes nothing: no transaction of the agent's.
  Result dup = insert(rt, makeTask("INSERT", "INSERT INTO t VALUES (5, 'kept'); INSERT INTO t VALUES (5, 'dup')"));
  EXPECT_EQ(dup.ErrorMessage, "UNIQUE constraint failed: t.id");
  EXPECT_EQ(count(), 3);
}

TEST_P(InsertTask, ConstraintViolationFailsWithTheDatabasesMessage) {
  ASSERT_EQ(insert(rt, makeTask("INSERT", "INSERT INTO t VALUES (1, 'a')")).Result, "SUCCESS");
  Result r = insert(rt, makeTask("INSERT", "INSERT INTO t VALUES (1, 'again')"));
  EXPECT_EQ(r.Result, "FAILED");
  if (GetParam() == "odbc") {
    EXPECT_EQ(r.ErrorMessage, "SQLExecDirect: {HY000} [SQLite]UNIQUE constraint failed: t.id (19)");
  } else {
    EXPECT_EQ(r.ErrorMessage, "UNIQUE constraint failed: t.id");
  }
  EXPECT_EQ(count(), 1);
}

INSTANTIATE_TEST_SUITE_P(Drivers, InsertTask, ::testing::Values("sqlite3", "odbc"));

// Batches through ODBC where the driver takes them: PostgreSQL.
TEST_F(SqlTaskTest, PostgresBatchThroughOdbcRunsWholeAndIsNotUndone) {
  if (testing::PostgresServer::binDir().empty()) GTEST_SKIP() << "PostgreSQL binaries not found under /usr/lib/postgresql";
  testing::PostgresServer pg;
  ASSERT_EQ(pg.start(), "");
  useDatabase("odbc", pg.odbcConnectionString());
  ASSERT_EQ(insert(rt, makeTask("INSERT", "CREATE TABLE k (id int PRIMARY KEY)")).Result, "SUCCESS");
  EXPECT_EQ(insert(rt, makeTask("INSERT", "INSERT INTO k VALUES (1); INSERT INTO k VALUES (2)")).Result, "SUCCESS");
  Result dup = insert(rt, makeTask("INSERT", "INSERT INTO k VALUES (3); INSERT INTO k VALUES (1)"));
  EXPECT_EQ(dup.Result, "FAILED");
  EXPECT_NE(dup.ErrorMessage.find("{23505} ERROR: duplicate key value violates unique constraint \"k_pkey\""),
            std::string::npos)
      << dup.ErrorMessage;
  auto db = sql::open("odbc", pg.odbcConnectionString());
  auto n = sql::queryRow(**db, "SELECT count(*) FROM k");
  ASSERT_TRUE(n) << n.error().text();
  // PostgreSQL runs a multi-statement text as one implicit transaction: the
  // failure takes the 3 with it. No transaction of the agent's is involved.
  EXPECT_EQ(sql::asInt64((*n)[0]).value(), 2);
}

TEST_F(SqlTaskTest, RefusedSqlServerConnectionFailsWithTheDriversText) {
  useDatabase("sqlserver", "server=127.0.0.1," + std::to_string(testing::unusedLoopbackPort()) + ";user id=sa;password=Hidden7;database=ce");
  Result r = insert(rt, makeTask("INSERT", "UPDATE x SET y = 1"));
  EXPECT_EQ(r.Result, "FAILED");
  EXPECT_EQ(r.ErrorMessage.rfind("SQLDriverConnect: {08S01} [FreeTDS][SQL Server]Unable to connect", 0), 0u)
      << r.ErrorMessage;
  EXPECT_EQ(r.ErrorMessage.find("Hidden7"), std::string::npos);
}

}  // namespace
}  // namespace mavrel::task
