/*
 * Checks when Pool opens, reuses and closes connections, using a fake connection and a clock that
 * moves only when a test moves it. The fixture hands the pool two callbacks, one that makes a
 * FakeConn and one that returns now. Tests compare the pool's own counts with the number of
 * FakeConn objects alive, so a connection that is forgotten but not destroyed would show. The
 * statement "lose connection" makes a connection fail and report itself broken.
 */
#include "sql/pool.h"

#include <gtest/gtest.h>

namespace mavrel::sql {
namespace {

// A connection that answers every statement with one empty row set and
// counts how many of its kind are alive.
struct Counters {
  // Counts connects and is not lowered again, so a reopened connection shows as a second one.
  int opened = 0;
  int alive = 0;
};

class FakeConn : public driver::Conn {
 public:
  explicit FakeConn(Counters& c) : c_(c) { ++c_.alive; }
  ~FakeConn() override { --c_.alive; }
  Expected<std::unique_ptr<Rows>> query(std::string_view) override { return std::unique_ptr<Rows>(new NoRows); }
  Expected<int64_t> exec(std::string_view sql) override {
    if (sql == "lose connection") {
      // Set before the error is returned, so the pool finds broken() true when it decides whether
      // to keep the connection.
      broken_ = true;
      return Error::msg("connection lost");
    }
    return int64_t{1};
  }
  bool broken() const override { return broken_; }

 private:
  struct NoRows : Rows {
    const std::vector<Column>& columns() const override { return cols; }
    Expected<bool> next() override { return false; }
    const std::vector<Value>& row() const override { return vals; }
    std::vector<Column> cols;
    std::vector<Value> vals;
  };
  // A reference that the destructor still uses, so the Counters must outlive each connection.
  Counters& c_;
  bool broken_ = false;
};

class PoolTest : public ::testing::Test {
 protected:
  Pool::Clock::time_point now{};
  // Declared before pool and so destroyed after it, because connections that end with the pool
  // still lower alive.
  Counters counters;
  Pool pool{[this]() -> Expected<std::unique_ptr<driver::Conn>> {
              ++counters.opened;
              return std::unique_ptr<driver::Conn>(std::make_unique<FakeConn>(counters));
            },
            [this] { return now; }};
};

TEST_F(PoolTest, OpensLazilyAndReusesAnIdleConnection) {
  EXPECT_EQ(pool.openConnections(), 0);
  EXPECT_EQ(counters.opened, 0);
  ASSERT_TRUE(pool.exec("x"));
  ASSERT_TRUE(pool.exec("x"));
  EXPECT_EQ(counters.opened, 1);
  EXPECT_EQ(pool.openConnections(), 1);
}

TEST_F(PoolTest, RowsKeepTheirConnectionUntilDestroyed) {
  auto rows = pool.query("x");
  ASSERT_TRUE(rows);
  ASSERT_TRUE(pool.exec("x"));  // needs a second connection meanwhile
  EXPECT_EQ(pool.openConnections(), 2);
  EXPECT_EQ(pool.idleConnections(), 1);
  // Resets the unique_ptr inside the Expected. Destroying the row set is what hands its connection
  // back.
  rows->reset();
  EXPECT_EQ(pool.idleConnections(), 2);
}

TEST_F(PoolTest, ClosesConnectionsIdleLongerThanTheLimit) {
  pool.setConnMaxIdleTime(std::chrono::seconds(300));
  ASSERT_TRUE(pool.exec("x"));
  now += std::chrono::seconds(300);
  pool.closeIdleExpired();
  EXPECT_EQ(pool.openConnections(), 1);  // exactly at the limit: kept
  now += std::chrono::seconds(1);
  // Now 301 seconds idle against a limit of 300, the first second at which the connection may go.
  pool.closeIdleExpired();
  EXPECT_EQ(pool.openConnections(), 0);
  EXPECT_EQ(counters.alive, 0);
  ASSERT_TRUE(pool.exec("x"));  // reopens on demand
  EXPECT_EQ(counters.opened, 2);
}

TEST_F(PoolTest, DropsBrokenConnectionsAndFailedConnects) {
  ASSERT_FALSE(pool.exec("lose connection"));
  EXPECT_EQ(pool.openConnections(), 0);
  EXPECT_EQ(counters.alive, 0);
  Pool failing([]() -> Expected<std::unique_ptr<driver::Conn>> { return Error::msg("login failed"); });
  auto r = failing.exec("x");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "login failed");
  EXPECT_EQ(failing.openConnections(), 0);
}

TEST_F(PoolTest, CloseEndsIdleConnectionsAndLaterReturnedOnes) {
  pool.setConnMaxIdleTime(std::chrono::seconds(300));  // starts the cleaner, which close() must join
  auto rows = pool.query("x");
  // The rows hold the first connection, so this opens a second one. close() then meets one idle
  // connection, which it ends, and one in use, which lives until its rows are gone.
  ASSERT_TRUE(pool.exec("x"));
  pool.close();
  EXPECT_EQ(counters.alive, 1);
  rows->reset();
  EXPECT_EQ(counters.alive, 0);
  EXPECT_EQ(pool.openConnections(), 0);
  auto after = pool.exec("x");
  ASSERT_FALSE(after);
  EXPECT_EQ(after.error().text(), "sql: database is closed");
}

}  // namespace
}  // namespace mavrel::sql
