#include <gtest/gtest.h>

#include <filesystem>

#include "sql/db.h"
#include "testing/temp_dir.h"

namespace mavrel::sql {
namespace {

using testing::TempDir;

class SqliteDriver : public ::testing::Test {
 protected:
  void SetUp() override {
    auto d = open("sqlite3", dir.emptyFile("test.db"));
    ASSERT_TRUE(d) << d.error().text();
    db = *d;
  }
  void exec(std::string_view sql) {
    auto r = db->exec(sql);
    ASSERT_TRUE(r) << r.error().text();
  }
  TempDir dir;
  std::shared_ptr<DB> db;
};

TEST_F(SqliteDriver, ValuesComeByStorageClassWithDeclaredTypeNames) {
  exec("CREATE TABLE t (i integer, r real, s varchar(10), b blob, n numeric, d datetime)");
  exec("INSERT INTO t VALUES (-7, 2.5, 'text', x'00ff', NULL, '2024-03-05 14:30:00')");
  auto rows = db->query("SELECT i, r, s, b, n, d, 1 + 1 AS two FROM t");
  ASSERT_TRUE(rows) << rows.error().text();
  auto& r = **rows;
  std::vector<std::pair<std::string, std::string>> cols;
  for (auto& c : r.columns()) cols.emplace_back(c.name, c.typeName);
  EXPECT_EQ(cols, (std::vector<std::pair<std::string, std::string>>{
                      {"i", "INTEGER"}, {"r", "REAL"}, {"s", "VARCHAR(10)"}, {"b", "BLOB"},
                      {"n", "NUMERIC"}, {"d", "DATETIME"}, {"two", ""}}));
  auto more = r.next();
  ASSERT_TRUE(more && *more);
  const auto& v = r.row();
  EXPECT_EQ(v[0].kind, Value::Kind::Int);
  EXPECT_EQ(v[0].i, -7);
  EXPECT_EQ(v[1].kind, Value::Kind::Float);
  EXPECT_EQ(v[1].f, 2.5);
  EXPECT_EQ(v[2].kind, Value::Kind::Text);
  EXPECT_EQ(v[2].str, "text");
  EXPECT_EQ(v[3].kind, Value::Kind::Bytes);
  EXPECT_EQ(v[3].str, std::string("\x00\xff", 2));
  EXPECT_TRUE(v[4].isNull());
  EXPECT_EQ(v[5].kind, Value::Kind::Text);  // no time conversion: SQLite stores text
  EXPECT_EQ(v[6].i, 2);
  more = r.next();
  ASSERT_TRUE(more);
  EXPECT_FALSE(*more);
}

TEST_F(SqliteDriver, OdbcDateTimeEscapesBecomeLiterals) {
  exec("CREATE TABLE h (d text, t text, ts text, note text)");
  exec("INSERT INTO h VALUES ({d '2024-05-01'}, { T '13:45:00' }, {ts '2024-05-01 13:45:00'}, '{d ''x''}')");
  auto row = queryRow(*db, "SELECT d, t, ts, note FROM h WHERE d = {d '2024-05-01'}");
  ASSERT_TRUE(row) << row.error().text();
  EXPECT_EQ((*row)[0].str, "2024-05-01");
  EXPECT_EQ((*row)[1].str, "13:45:00");
  EXPECT_EQ((*row)[2].str, "2024-05-01 13:45:00");
  EXPECT_EQ((*row)[3].str, "{d 'x'}");  // inside a literal: untouched
}

TEST_F(SqliteDriver, BatchRunsEveryStatementAndStopsAtTheFirstError) {
  exec("CREATE TABLE a (x integer primary key); CREATE TABLE b (y integer);");
  auto n = db->exec("INSERT INTO a VALUES (1); INSERT INTO b VALUES (2), (3);");
  ASSERT_TRUE(n) << n.error().text();
  EXPECT_EQ(*n, 3);
  auto bad = db->exec("INSERT INTO b VALUES (4); INSERT INTO a VALUES (1); INSERT INTO b VALUES (5)");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text(), "UNIQUE constraint failed: a.x");
  auto count = queryRow(*db, "SELECT count(*) FROM b");
  ASSERT_TRUE(count);
  EXPECT_EQ((*count)[0].i, 3);  // 2, 3 and 4: no transaction around the batch
}

TEST_F(SqliteDriver, QueryOfSeveralStatementsReturnsTheLastOnesRows) {
  auto rows = db->query("CREATE TABLE q (v text); INSERT INTO q VALUES ('a'); SELECT v FROM q; -- done");
  ASSERT_TRUE(rows) << rows.error().text();
  auto more = (*rows)->next();
  ASSERT_TRUE(more && *more);
  EXPECT_EQ((*rows)->row()[0].str, "a");
}

TEST_F(SqliteDriver, ErrorsCarrySqlitesMessage) {
  auto rows = db->query("SELEC 1");
  ASSERT_FALSE(rows);
  EXPECT_EQ(rows.error().text(), "near \"SELEC\": syntax error");
  auto missing = queryRow(*db, "SELECT lastused FROM jcunique");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "no such table: jcunique");
}

TEST_F(SqliteDriver, QueryRowWithoutRowsIsTheNoRowsError) {
  exec("CREATE TABLE jcunique (lastused integer)");
  auto row = queryRow(*db, "SELECT \"lastused\" FROM \"jcunique\"");
  ASSERT_FALSE(row);
  EXPECT_TRUE(isNoRows(row.error()));
  EXPECT_EQ(row.error().text(), "sql: no rows in result set");
}

TEST(SqliteOpen, UnopenableFileFailsOnFirstUseNotOnOpen) {
  auto db = open("sqlite3", "/nonexistent-dir/x.db");
  ASSERT_TRUE(db);
  auto r = (*db)->exec("SELECT 1");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "sqlite3: database file /nonexistent-dir/x.db does not exist");
  EXPECT_EQ((*db)->openConnections(), 0);
}

// A mistyped path must not become an empty database that later fails every
// task with "no such table": the file is named and nothing is made.
TEST(SqliteOpen, AMissingFileIsNamedAndNeverMade) {
  TempDir dir;
  struct Case {
    const char* name;
    std::string connection;
    std::string error;
  } cases[] = {
      {"a path", dir.file("ce-typo.db"), "sqlite3: database file " + dir.file("ce-typo.db") + " does not exist"},
      {"a folder that is not there", dir.file("nowhere/ce.db"),
       "sqlite3: database file " + dir.file("nowhere/ce.db") + " does not exist"},
      {"a URI with parameters and an escape", "file:" + dir.path() + "/ce%20typo.db?cedata=1;DBQ=/srv/data",
       "sqlite3: database file " + dir.file("ce typo.db") + " does not exist"},
      {"a URI with a host", "file://localhost" + dir.file("ce.db"),
       "sqlite3: database file " + dir.file("ce.db") + " does not exist"},
      {"a URI asking for creation", "file:" + dir.file("ce.db") + "?mode=rwc", "access mode not allowed: rwc"},
  };
  for (const Case& c : cases) {
    auto db = open("sqlite3", c.connection);
    ASSERT_TRUE(db) << c.name;
    auto r = (*db)->exec("CREATE TABLE t (n INTEGER)");
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().text(), c.error) << c.name;
    EXPECT_TRUE(std::filesystem::is_empty(dir.path())) << c.name << ": a file was made";
  }
}

TEST(SqliteOpen, AnExistingEmptyFileAndMemoryDatabasesOpen) {
  TempDir dir;
  for (const std::string& connection : {dir.emptyFile("empty.db"), std::string(":memory:"),
                                        std::string("file::memory:"), "file:" + dir.file("empty.db") + "?mode=rw"}) {
    auto db = open("sqlite3", connection);
    ASSERT_TRUE(db) << connection;
    auto r = (*db)->exec("CREATE TEMP TABLE t (n INTEGER); INSERT INTO t VALUES (1)");
    EXPECT_TRUE(r) << connection << ": " << r.error().text();
  }
}

TEST(SqlOpen, UnknownDriverIsAnError) {
  auto db = open("oracle", "x");
  ASSERT_FALSE(db);
  EXPECT_EQ(db.error().text(), "sql: unknown driver \"oracle\"");
}

}  // namespace
}  // namespace mavrel::sql

namespace mavrel::sql {
namespace {

TEST(ValueConversions, ReadBackAnyDeliveredForm) {
  EXPECT_EQ(asInt64(Value::integer(42)).value(), 42);
  EXPECT_EQ(asInt64(Value::bytes("12.0000")).value(), 12);
  EXPECT_EQ(asInt64(Value::text(" -7 ")).value(), -7);
  EXPECT_EQ(asInt64(Value::floating(3.0)).value(), 3);
  EXPECT_EQ(asInt64(Value::bytes("12.5000")).error().text(), "sql: converting bytes \"12.5000\" to int64: invalid syntax");
  EXPECT_EQ(asInt64(Value::null()).error().text(), "sql: converting NULL to int64 is unsupported");
  EXPECT_EQ(asDouble(Value::bytes("12.5000")).value(), 12.5);
  EXPECT_EQ(asDouble(Value::integer(2)).value(), 2.0);
  EXPECT_FALSE(asDouble(Value::text("x")));
  EXPECT_EQ(asText(Value::bytes("abc")), "abc");
  EXPECT_EQ(asText(Value::integer(-3)), "-3");
  EXPECT_EQ(asText(Value::floating(0.5)), "0.5");
  EXPECT_EQ(asText(Value::boolean(true)), "true");
  EXPECT_EQ(asText(Value::null()), "");
}

}  // namespace
}  // namespace mavrel::sql
