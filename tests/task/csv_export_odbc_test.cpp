// The CSV bytes of every column type as the ODBC drivers deliver them: the
// SQLite3 ODBC driver and PostgreSQL through "odbc" (ANSI calls, character
// columns as stored bytes) and through "sqlserver" (Unicode calls, character
// columns as text), across fetch blocks and with values longer than any
// fetch buffer.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "sql/postgres_server.h"
#include "task/csv_export.h"
#include "testing/temp_dir.h"

namespace mavrel::task {
namespace {

using namespace std::string_literals;

std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class OdbcExport : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (testing::PostgresServer::binDir().empty()) return;
    pg = new testing::PostgresServer;
    pgError = pg->start();
  }
  static void TearDownTestSuite() {
    delete pg;
    pg = nullptr;
  }
  void SetUp() override {
    if (const char* t = std::getenv("TMPDIR")) saved = t;
    ::setenv("TMPDIR", exportDir.path().c_str(), 1);
  }
  void TearDown() override {
    if (saved.empty()) {
      ::unsetenv("TMPDIR");
    } else {
      ::setenv("TMPDIR", saved.c_str(), 1);
    }
  }

  // Opens PostgreSQL through `driver`; false (test skipped) when it cannot run here.
  bool openPostgres(const std::string& driver) {
    if (!pg) return false;
    EXPECT_EQ(pgError, "");
    if (!pgError.empty()) return false;
    std::string cs = pg->odbcConnectionString() + ";BoolsAsChar=0";
    // The Unicode path is reached with a connection string that names its ODBC driver.
    if (driver == "sqlserver") cs.replace(0, cs.find(';'), "Driver={PostgreSQL Unicode}");
    auto d = sql::open(driver, cs);
    EXPECT_TRUE(d) << d.error().text();
    if (!d) return false;
    db = *d;
    return true;
  }
  void openSqlite() {
    auto d = sql::open("odbc", "Driver=SQLite3;Database=" + dbDir.file("odbc.db"));
    ASSERT_TRUE(d) << d.error().text();
    db = *d;
  }
  void exec(std::string_view sql) {
    auto r = db->exec(sql);
    ASSERT_TRUE(r) << r.error().text();
  }
  std::string exportOf(std::string_view sql) {
    auto rows = db->query(sql);
    if (!rows) return "query failed: " + rows.error().text();
    auto file = serializer(**rows, SerializerConfig{});
    if (!file) return "export failed: " + file.error().text();
    return readAll(*file);
  }

  static testing::PostgresServer* pg;
  static std::string pgError;
  std::string saved;
  testing::TempDir dbDir, exportDir;
  std::shared_ptr<sql::DB> db;
};
testing::PostgresServer* OdbcExport::pg = nullptr;
std::string OdbcExport::pgError;

const char* const kPostgresTable =
    "DROP TABLE IF EXISTS every;"
    "CREATE TABLE every (k int, bi bigint, si smallint, f8 float8, f4 real, n numeric(12,3), nu numeric,"
    " m money, vc varchar(20), vu varchar, t text, c char(4), y bytea, b boolean, ts timestamp,"
    " tz timestamptz, d date, tm time, iv interval, u uuid);"
    "INSERT INTO every VALUES (1, 9000000000, -7, 1e6, 2.5, 1234.5, 0.000001, 1234.5, 'a,b',"
    " 'caf\xc3\xa9', 'line1' || chr(10) || 'line2', 'ab', '\\x00ff'::bytea, true,"
    " '2024-03-05 14:30:00.123456', '2024-03-05 14:30:00.25+01', '2024-03-05', '13:45:01.5', '1 day 02:00',"
    " '00112233-4455-6677-8899-aabbccddeeff');"
    "INSERT INTO every VALUES (2, -9223372036854775808, 32767, 0.30000000000000004, -1.5e-7, -0.5, 12, -3.25,"
    " ' lead', 'say \"hi\"', '\\.', ' ', '\\x'::bytea, false, '1999-12-31 23:59:59', '2000-01-01 00:00:00+00',"
    " '0001-01-01', '00:00:00', '-3 hours', 'ffffffff-0000-4000-8000-0123456789ab');"
    "INSERT INTO every VALUES (3, 0, 0, 123456, 1e-5, 0, -123456789.123456789, 0, '', repeat('y', 3000), '', NULL, NULL,"
    " NULL, '2024-02-29 00:00:00.000001', NULL, NULL, '23:59:59.999999', NULL, NULL);"
    "INSERT INTO every (k) VALUES (4)";

// Today's bytes of each PostgreSQL type; the uuid column as its canonical text. An
// unbounded varchar value longer than the size the driver reports comes out whole.
const std::string kPostgresWant =
    "k,bi,si,f8,f4,n,nu,m,vc,vu,t,c,y,b,ts,tz,d,tm,iv,u\r\n"
    "1,9000000000,-7,1e+06,2.5,1234.500,0.000001,1234.50,\"a,b\",caf\xc3\xa9,\"line1\r\nline2\",ab  ,"
    "\x00\xff,true,2024-03-05 14:30:00.123456 +0000 UTC,2024-03-05 13:30:00.25 +0000 UTC,"
    "2024-03-05 00:00:00 +0000 UTC,0001-01-01 13:45:01.5 +0000 UTC,1 day 02:00:00,"
    "00112233-4455-6677-8899-AABBCCDDEEFF\r\n"
    "2,-9223372036854775808,32767,0.30000000000000004,-1.5e-07,-0.500,12.000000,-3.25,\" lead\","
    "\"say \"\"hi\"\"\",\"\\.\",\"    \",,false,1999-12-31 23:59:59 +0000 UTC,2000-01-01 00:00:00 +0000 UTC,"
    "0001-01-01 00:00:00 +0000 UTC,0001-01-01 00:00:00 +0000 UTC,-03:00:00,FFFFFFFF-0000-4000-8000-0123456789AB\r\n"
    "3,0,0,123456,1e-05,0.000,-123456789.123456789,0.00,,"s + std::string(3000, 'y') + ",,,,,"
    "2024-02-29 00:00:00.000001 +0000 UTC,,,0001-01-01 23:59:59.999999 +0000 UTC,,\r\n"
    "4,,,,,,,,,,,,,,,,,,,\r\n"s;

TEST_F(OdbcExport, EveryPostgresTypeThroughBothOdbcPaths) {
  for (const char* driver : {"odbc", "sqlserver"}) {
    SCOPED_TRACE(driver);
    if (!openPostgres(driver)) GTEST_SKIP() << "PostgreSQL binaries not found under /usr/lib/postgresql";
    exec(kPostgresTable);
    EXPECT_EQ(exportOf("SELECT * FROM every ORDER BY k"), kPostgresWant);
  }
}

TEST_F(OdbcExport, EverySqliteTypeThroughOdbc) {
  openSqlite();
  exec("CREATE TABLE every (k integer, bi bigint, ti tinyint, r real, dbl double, s varchar(5), t text,"
       " b blob, dc decimal(10,2), bt bit, ts timestamp, d date, tm time)");
  exec("INSERT INTO every VALUES (1, 9000000000, 7, 2.5, 1e6, 'a,b', 'caf\xc3\xa9', x'00ff10', 12.5, 1,"
       " '2024-03-05 14:30:00.250', '2024-03-05', '13:45:01')");
  // SQLite keeps what it is given: a text longer than its declared size stays whole.
  exec("INSERT INTO every VALUES (2, -1, 0, -0.000015, 0.30000000000000004, 'longer than its declared size of five', ' lead',"
       " x'', -3, 0, '1999-12-31 23:59:59', '0001-01-01', '00:00:00')");
  exec("INSERT INTO every (k) VALUES (3)");
  EXPECT_EQ(exportOf("SELECT * FROM every ORDER BY k"),
            "k,bi,ti,r,dbl,s,t,b,dc,bt,ts,d,tm\r\n"
            "1,9000000000,7,2.5,1e+06,\"a,b\",caf\xc3\xa9,"
            "\x00\xff\x10,12.5,true,2024-03-05 14:30:00.25 +0000 UTC,2024-03-05 00:00:00 +0000 UTC,"
            "0001-01-01 13:45:01 +0000 UTC\r\n"
            "2,-1,0,-1.5e-05,0.3,longer than its declared size of five,\" lead\",,-3,false,"
            "1999-12-31 23:59:59 +0000 UTC,0001-01-01 00:00:00 +0000 UTC,0001-01-01 00:00:00 +0000 UTC\r\n"
            "3,,,,,,,,,,,,\r\n"s);
}

// Enough rows for several fetch blocks, NULLs at block edges and values far
// longer than any fetch buffer: each must come out whole and in order.
std::string manyRowsWant(int rows, int longRow) {
  std::string want = "i,s,v,ts\r\n";
  for (int i = 1; i <= rows; ++i) {
    want += std::to_string(i) + ",";
    if (i % 256 != 0) want += i == longRow ? std::string(200000, 'x') : "row " + std::to_string(i);
    want += ",v" + std::to_string(i % 97) + ",2024-01-01 00:00:" + (i % 60 < 10 ? "0" : "") + std::to_string(i % 60) +
            " +0000 UTC\r\n";
  }
  return want;
}

TEST_F(OdbcExport, ManyRowsAndLongValuesThroughPostgres) {
  for (const char* driver : {"odbc", "sqlserver"}) {
    SCOPED_TRACE(driver);
    if (!openPostgres(driver)) GTEST_SKIP() << "PostgreSQL binaries not found under /usr/lib/postgresql";
    EXPECT_EQ(exportOf("SELECT g AS i,"
                       " CASE WHEN g % 256 = 0 THEN NULL WHEN g = 1500 THEN repeat('x', 200000) ELSE 'row ' || g END"
                       " AS s, ('v' || g % 97)::varchar(10) AS v,"
                       " timestamp '2024-01-01' + (g % 60) * interval '1 second' AS ts"
                       " FROM generate_series(1, 2600) g ORDER BY g"),
              manyRowsWant(2600, 1500));
  }
}

TEST_F(OdbcExport, ManyRowsAndLongValuesThroughSqlite) {
  openSqlite();
  exec("CREATE TABLE n (i integer, s text, v varchar(10), ts timestamp);"
       "WITH RECURSIVE c(g) AS (SELECT 1 UNION ALL SELECT g + 1 FROM c WHERE g < 2600)"
       " INSERT INTO n SELECT g,"
       " CASE WHEN g % 256 = 0 THEN NULL WHEN g = 1500 THEN printf('%.*c', 200000, 'x') ELSE 'row ' || g END,"
       " 'v' || (g % 97), printf('2024-01-01 00:00:%02d', g % 60) FROM c");
  EXPECT_EQ(exportOf("SELECT i, s, v, ts FROM n ORDER BY i"), manyRowsWant(2600, 1500));
}

// Only bounded columns, several blocks of them, and texts longer than the
// declared size (which SQLite does not enforce) in every block.
TEST_F(OdbcExport, TextsLongerThanTheirDeclaredSizeThroughSqlite) {
  openSqlite();
  exec("CREATE TABLE w (i integer, s varchar(3));"
       "WITH RECURSIVE c(g) AS (SELECT 1 UNION ALL SELECT g + 1 FROM c WHERE g < 1500)"
       " INSERT INTO w SELECT g, CASE WHEN g % 7 = 0 THEN 'a value longer than declared ' || g ELSE 'v' || g END"
       " FROM c");
  std::string want = "i,s\r\n";
  for (int g = 1; g <= 1500; ++g) {
    want += std::to_string(g) + "," + (g % 7 == 0 ? "a value longer than declared " : "v") + std::to_string(g) + "\r\n";
  }
  EXPECT_EQ(exportOf("SELECT i, s FROM w ORDER BY i"), want);
}

}  // namespace
}  // namespace mavrel::task
