// A rollback-only transaction of a pool, on real SQLite files through both
// drivers that reach them, and the refusal of a driver without transactions.
#include <gtest/gtest.h>

#include "sql/db.h"
#include "sql/pool.h"
#include "testing/temp_dir.h"

namespace mavrel::sql {
namespace {

struct DriverCase {
  const char* name;
  const char* driver;
  std::string (*dsn)(const std::string& path);
};

const DriverCase kCases[] = {
    {"sqlite3", "sqlite3", [](const std::string& p) { return p; }},
    {"odbc", "odbc", [](const std::string& p) { return "Driver=SQLite3;Database=" + p; }},
};

class RollbackOnly : public ::testing::TestWithParam<DriverCase> {
 protected:
  void SetUp() override {
    auto d = open(GetParam().driver, GetParam().dsn(dir.emptyFile("t.db")));
    ASSERT_TRUE(d) << d.error().text();
    db = *d;
    ASSERT_TRUE(db->exec("CREATE TABLE t (n INTEGER)"));
    ASSERT_TRUE(db->exec("INSERT INTO t VALUES (1)"));
  }
  std::string count() {
    auto row = queryRow(*db, "SELECT count(*) FROM t");
    return row ? asText((*row)[0]) : row.error().text();
  }
  testing::TempDir dir;
  std::shared_ptr<DB> db;
};

TEST_P(RollbackOnly, WhatRanInsideIsUndoneAndThePoolCommitsAgainAfterwards) {
  {
    auto tx = db->beginRollbackOnly();
    ASSERT_TRUE(tx) << tx.error().text();
    auto inserted = (*tx)->exec("INSERT INTO t VALUES (2)");
    ASSERT_TRUE(inserted) << inserted.error().text();
    auto updated = (*tx)->exec("UPDATE t SET n = n + 10");
    ASSERT_TRUE(updated) << updated.error().text();
    EXPECT_EQ(*updated, 2);
    auto inside = queryRow(**tx, "SELECT sum(n) FROM t");
    ASSERT_TRUE(inside) << inside.error().text();
    EXPECT_EQ(asText((*inside)[0]), "23");
    (*tx)->close();  // a module's close leaves the transaction open
    EXPECT_EQ((*tx)->openConnections(), 1);
    ASSERT_TRUE((*tx)->rollback().ok());
    EXPECT_TRUE((*tx)->rollback().ok()) << "a second rollback does nothing";
    EXPECT_FALSE((*tx)->exec("DELETE FROM t")) << "nothing runs after the end";
  }
  EXPECT_EQ(count(), "1");
  // The connection went back to the pool in autocommit mode: this stays.
  ASSERT_TRUE(db->exec("INSERT INTO t VALUES (3)"));
  auto reopened = open(GetParam().driver, GetParam().dsn(dir.file("t.db")));
  ASSERT_TRUE(reopened);
  auto row = queryRow(**reopened, "SELECT count(*) FROM t");
  ASSERT_TRUE(row) << row.error().text();
  EXPECT_EQ(asText((*row)[0]), "2");
}

TEST_P(RollbackOnly, DestroyedWithoutRollbackItRollsBack) {
  {
    auto tx = db->beginRollbackOnly();
    ASSERT_TRUE(tx) << tx.error().text();
    ASSERT_TRUE((*tx)->exec("DELETE FROM t"));
  }
  EXPECT_EQ(count(), "1");
}

INSTANTIATE_TEST_SUITE_P(Drivers, RollbackOnly, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// SQLite would end the transaction at a text's own COMMIT, so such texts are refused.
TEST(RollbackOnlySqlite, TheTextsOwnTransactionStatementsAreRefused) {
  testing::TempDir dir;
  auto db = open("sqlite3", dir.emptyFile("t.db"));
  ASSERT_TRUE(db);
  ASSERT_TRUE((*db)->exec("CREATE TABLE t (n INTEGER)"));
  auto tx = (*db)->beginRollbackOnly();
  ASSERT_TRUE(tx) << tx.error().text();
  struct Case {
    const char* name;
    const char* text;
  } cases[] = {
      {"commit", "INSERT INTO t VALUES (1); COMMIT"},
      {"end", "INSERT INTO t VALUES (1); END"},
      {"rollback", "ROLLBACK"},
      {"begin", "BEGIN"},
  };
  for (const Case& c : cases) {
    auto r = (*tx)->exec(c.text);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().text(), "not authorized") << c.name;
  }
  ASSERT_TRUE((*tx)->rollback().ok());
  auto row = queryRow(**db, "SELECT count(*) FROM t");
  ASSERT_TRUE(row);
  EXPECT_EQ(asText((*row)[0]), "0");
  // Outside a transaction the same texts run as before.
  EXPECT_TRUE((*db)->exec("BEGIN; INSERT INTO t VALUES (1); COMMIT"));
}

// A connection of a driver without transactions (none of the drivers here is
// one, so the connection is made up): refused, and the connection goes back.
class NoTransactions : public driver::Conn {
 public:
  Expected<std::unique_ptr<Rows>> query(std::string_view) override { return Error::msg("unused"); }
  Expected<int64_t> exec(std::string_view) override { return int64_t{0}; }
};

TEST(RollbackOnlyRefusal, ADriverThatCannotRollBackIsRefusedByName) {
  int opened = 0;
  Pool pool([&]() -> Expected<std::unique_ptr<driver::Conn>> {
    ++opened;
    return std::unique_ptr<driver::Conn>(std::make_unique<NoTransactions>());
  });
  auto tx = pool.beginRollbackOnly();
  ASSERT_FALSE(tx);
  EXPECT_TRUE(isCannotRollBack(tx.error()));
  EXPECT_EQ(tx.error().text(), "sql: the driver cannot roll back statements");
  EXPECT_EQ(pool.idleConnections(), 1);
  EXPECT_TRUE(isCannotRollBack(driver::cannotRollBack("no transaction support")));
  EXPECT_EQ(driver::cannotRollBack("no transaction support").text(),
            "sql: the driver cannot roll back statements: no transaction support");
}

}  // namespace
}  // namespace mavrel::sql
