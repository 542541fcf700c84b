// The "odbc" driver against a real PostgreSQL server: the type mapping.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <future>

#include "postgres_server.h"
#include "sql/db.h"

namespace mavrel::sql {
namespace {

// One server lives for the whole suite while each test opens its own pool on it. Tables outlast
// the test that made them, which is why the tests drop a table before creating it.
class OdbcPostgres : public ::testing::Test {
 protected:
  // Only records the outcome. A null server makes SetUp skip each test, and a text in startError
  // makes it fail each test with that text.
  static void SetUpTestSuite() {
    if (testing::PostgresServer::binDir().empty()) return;
    server = new testing::PostgresServer;
    startError = server->start();
  }
  static void TearDownTestSuite() {
    // Deleting also stops the server through its destructor; when the suite was skipped the
    // pointer is null and nothing happens.
    delete server;
    server = nullptr;
  }
  void SetUp() override {
    // Has to come first, since the lines below use server.
    if (!server) GTEST_SKIP() << "PostgreSQL binaries not found under /usr/lib/postgresql/*/bin";
    ASSERT_EQ(startError, "");
    // BoolsAsChar=0 makes the driver report booleans as a bit type and not as characters;
    // TypeMapping needs that to see Kind::Bool.
    auto d = open("odbc", server->odbcConnectionString() + ";BoolsAsChar=0");
    ASSERT_TRUE(d) << d.error().text();
    db = *d;
  }
  // A failed ASSERT leaves only this helper. The test is marked as failed but carries on with its
  // next line.
  void exec(std::string_view sql) {
    auto r = db->exec(sql);
    ASSERT_TRUE(r) << r.error().text();
  }
  static testing::PostgresServer* server;
  static std::string startError;
  std::shared_ptr<DB> db;
};
testing::PostgresServer* OdbcPostgres::server = nullptr;
std::string OdbcPostgres::startError;

// Limits set before a pool is opened apply to its connections; they are
// reset afterwards so that no other test inherits them.
struct ScopedLimits {
  explicit ScopedLimits(Limits l) { setLimits(l); }
  // Goes back to the default limits, not to those set before, so two of these must not be nested.
  ~ScopedLimits() { setLimits({}); }
};

TEST_F(OdbcPostgres, QueryTimeoutCancelsASlowStatement) {
  ScopedLimits limits({1, 0});
  // A pool of its own is needed: SetUp opened db before the limit was set.
  auto d = open("odbc", server->odbcConnectionString());
  ASSERT_TRUE(d) << d.error().text();
  auto started = std::chrono::steady_clock::now();
  auto r = (*d)->exec("SELECT pg_sleep(30)");
  auto took = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(r) << "the statement ran to its end";
  // Ten seconds leaves room for a slow machine yet stays well below the 30 seconds of the sleep,
  // so only a cancelled statement can pass.
  EXPECT_LT(took, std::chrono::seconds(10)) << r.error().text();
  // A timeout must not leave the pool unusable for the next statement.
  auto after = (*d)->exec("SELECT 1");
  EXPECT_TRUE(after) << after.error().text();
}

// A server that takes the TCP connection but never answers the login.
TEST(OdbcLimits, LoginTimeoutBoundsAServerThatNeverAnswers) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  // The port stays 0 from the zeroed struct, so the kernel picks a free one; getsockname below
  // reads it back into the same struct for the connection string.
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  // There is no accept() anywhere. The kernel completes the TCP handshake from the backlog, so the
  // client connects and then waits for a login reply that does not come.
  ASSERT_EQ(::listen(fd, 8), 0);
  ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len), 0);
  const std::string connStr = "Driver=PostgreSQL Unicode;Servername=127.0.0.1;Port=" + std::to_string(ntohs(a.sin_port)) +
                              ";Database=postgres;Username=postgres;SSLmode=disable";

  ScopedLimits limits({0, 1});
  // Succeeds although nothing answers, because the login happens only with the first statement.
  auto d = open("odbc", connStr);
  ASSERT_TRUE(d) << d.error().text();
  auto started = std::chrono::steady_clock::now();
  // Runs on another thread so that a login that ignores its limit cannot hang the test before the
  // 15 seconds are checked.
  auto run = std::async(std::launch::async, [&] { return (*d)->exec("SELECT 1"); });
  bool bounded = run.wait_for(std::chrono::seconds(15)) == std::future_status::ready;
  ::close(fd);  // releases a login that waited past the bound
  // Blocks until the login has ended, so it must stay after the close() above.
  auto r = run.get();
  auto took = std::chrono::steady_clock::now() - started;
  EXPECT_TRUE(bounded) << "the login was still waiting after 15 s";
  EXPECT_FALSE(r);
  EXPECT_LT(took, std::chrono::seconds(15));
}

TEST_F(OdbcPostgres, TypeMapping) {
  exec("DROP TABLE IF EXISTS p;"
       "CREATE TABLE p (n numeric(10,2), small numeric(6,4), m money, ts timestamp, tz timestamptz, b boolean,"
       " y bytea, t text, i int, bi bigint, f float8, d date, tm time)");
  exec("INSERT INTO p VALUES (12.5, 0.5, 1234.5, '2024-03-05 14:30:00.25', '2024-03-05 14:30:00.25+01', true,"
       " '\\x00ff'::bytea, 'caf\xc3\xa9', 7, 9000000000, 1e6, '2024-03-05', '13:45:01.5')");
  exec("INSERT INTO p VALUES (NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL)");
  // NULLS LAST fixes the order: the row with values comes first, the row of NULLs second.
  auto rows = db->query("SELECT * FROM p ORDER BY n NULLS LAST");
  ASSERT_TRUE(rows) << rows.error().text();
  auto& r = **rows;
  std::vector<std::string> types;
  for (auto& c : r.columns()) types.push_back(c.typeName);
  EXPECT_EQ(types, (std::vector<std::string>{"NUMERIC", "NUMERIC", "MONEY", "TIMESTAMP WITHOUT TIME ZONE", "TIMESTAMPTZ",
                                             "BOOL", "BYTEA", "TEXT", "INT4", "INT8", "FLOAT8", "DATE", "TIME"}));
  auto more = r.next();
  ASSERT_TRUE(more && *more) << (more ? "" : more.error().text());
  const auto& v = r.row();
  // Exact numerics: decimal text with the column's scale, delivered as bytes.
  EXPECT_EQ(v[0].kind, Value::Kind::Bytes);
  EXPECT_EQ(v[0].str, "12.50");
  EXPECT_EQ(v[1].str, "0.5000");
  EXPECT_EQ(v[2].kind, Value::Kind::Bytes);
  EXPECT_EQ(v[2].str, "1234.50");  // the driver's display form "$1,234.50"
  // Date/time: points in time in UTC (the session runs in UTC).
  ASSERT_EQ(v[3].kind, Value::Kind::Time);
  // Midnight of 2024-03-05 is 1709596800; 14:30 adds 52200, which gives 1709649000. The fraction
  // .25 becomes 250000000 nanoseconds.
  EXPECT_EQ(v[3].t.unixSeconds, 1709649000);
  EXPECT_EQ(v[3].t.nanos, 250000000);
  EXPECT_EQ(v[3].t.zone, "UTC");
  // 14:30 at offset +01 is 13:30 in UTC, one hour less than the column before.
  EXPECT_EQ(v[4].t.unixSeconds, 1709649000 - 3600);
  EXPECT_EQ(v[5].kind, Value::Kind::Bool);
  EXPECT_TRUE(v[5].b);
  EXPECT_EQ(v[6].kind, Value::Kind::Bytes);
  // The explicit length is needed because the value starts with a zero byte, where a plain C
  // string would end.
  EXPECT_EQ(v[6].str, std::string("\x00\xff", 2));
  // text is a single-byte character type to this driver: the bytes as stored (UTF-8 here)
  EXPECT_EQ(v[7].kind, Value::Kind::Bytes);
  EXPECT_EQ(v[7].str, "caf\xc3\xa9");
  EXPECT_EQ(v[8].kind, Value::Kind::Int);
  EXPECT_EQ(v[8].i, 7);
  // Too large for 32 bits, so a bigint narrowed on the way would show here.
  EXPECT_EQ(v[9].i, 9000000000);
  EXPECT_EQ(v[10].kind, Value::Kind::Float);
  EXPECT_EQ(v[10].f, 1e6);
  EXPECT_EQ(v[11].t.unixSeconds, 1709596800);
  ASSERT_EQ(v[12].kind, Value::Kind::Time);  // a time of day lands on 0001-01-01
  // -62135596800 is midnight of 0001-01-01 in Unix seconds, and 13:45:01 adds 49501.
  EXPECT_EQ(v[12].t.unixSeconds, -62135596800 + 13 * 3600 + 45 * 60 + 1);
  EXPECT_EQ(v[12].t.nanos, 500000000);

  more = r.next();
  ASSERT_TRUE(more && *more);
  for (size_t i = 0; i < r.row().size(); ++i) EXPECT_TRUE(r.row()[i].isNull()) << r.columns()[i].name;
  more = r.next();
  ASSERT_TRUE(more);
  EXPECT_FALSE(*more);
}

TEST_F(OdbcPostgres, BatchesConstraintErrorsAndEmptyUpdates) {
  exec("DROP TABLE IF EXISTS k; CREATE TABLE k (id int PRIMARY KEY)");
  auto n = db->exec("INSERT INTO k VALUES (1); INSERT INTO k VALUES (2), (3)");
  ASSERT_TRUE(n) << n.error().text();
  // The count is summed over the batch: one row from the first INSERT and two from the second.
  EXPECT_EQ(*n, 3);
  auto none = db->exec("UPDATE k SET id = id WHERE id = 99");
  ASSERT_TRUE(none) << none.error().text();
  // ODBC reports an update that touches no row as SQL_NO_DATA. That has to arrive as a count of 0,
  // not as an error.
  EXPECT_EQ(*none, 0);
  auto dup = db->exec("INSERT INTO k VALUES (1)");
  ASSERT_FALSE(dup);
  // 23505 is the SQLSTATE of a unique violation, and k_pkey is the name PostgreSQL gives the
  // primary key of table k.
  EXPECT_NE(dup.error().text().find("{23505} ERROR: duplicate key value violates unique constraint \"k_pkey\""),
            std::string::npos)
      << dup.error().text();
  // rfind with position 0 tests for a prefix: the text must begin with the ODBC call that failed.
  EXPECT_EQ(dup.error().text().rfind("SQLExecDirect: ", 0), 0u);
}

TEST_F(OdbcPostgres, LoginFailureCarriesTheServersText) {
  std::string cs = server->odbcConnectionString();
  // 17 is the length of "Username=postgres", so exactly that setting is replaced and the rest of
  // the string stays valid.
  cs.replace(cs.find("Username=postgres"), 17, "Username=nobody_here");
  auto d = open("odbc", cs);
  ASSERT_TRUE(d);
  auto r = (*d)->exec("SELECT 1");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text().rfind("SQLDriverConnect: {08001} ", 0), 0u) << r.error().text();
  EXPECT_NE(r.error().text().find("role \"nobody_here\" does not exist"), std::string::npos) << r.error().text();
}

}  // namespace
}  // namespace mavrel::sql
