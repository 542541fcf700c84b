// The "sqlserver" driver: connection string translation, and a refused
// connection through the installed ODBC driver (no SQL Server runs here).

#include <gtest/gtest.h>

#include "sql/db.h"
#include "sql/sqlserver_connstr.h"
#include "testing/process.h"

namespace mavrel::sql {
namespace {

struct TranslationCase {
  const char* name;
  const char* input;
  const char* driver;
  const char* want;  // the ODBC connection string, or the error text when `fails`
  bool fails = false;
  int loginTimeout = 15;
};

const char* const kFreeTDS = "FreeTDS";
const char* const kMs18 = "ODBC Driver 18 for SQL Server";

const TranslationCase kCases[] = {
    {"url_freetds", "sqlserver://sa:s3cret@db.local:1444?database=ce", kFreeTDS,
     "Driver={FreeTDS};Server=db.local;Port=1444;Database=ce;UID=sa;PWD=s3cret;TDS_Version=7.4;"
     "ClientCharset=UTF-8;Encryption=request"},
    {"url_default_port_microsoft", "sqlserver://sa:pw@db.local?database=ce", kMs18,
     "Driver={ODBC Driver 18 for SQL Server};Server=tcp:db.local,1433;Database=ce;UID=sa;PWD=pw;Encrypt=no"},
    {"url_instance_freetds", "sqlserver://sa:pw@host/SQLEXPRESS?database=ce", kFreeTDS,
     "Driver={FreeTDS};Server=host\\SQLEXPRESS;Database=ce;UID=sa;PWD=pw;TDS_Version=7.4;ClientCharset=UTF-8;"
     "Encryption=request"},
    {"url_instance_microsoft", "sqlserver://sa:pw@host/SQLEXPRESS?database=ce", kMs18,
     "Driver={ODBC Driver 18 for SQL Server};Server=host\\SQLEXPRESS;Database=ce;UID=sa;PWD=pw;Encrypt=no"},
    {"url_escaped_password_braced", "sqlserver://sa:p%40ss%3Bw%7Bx%7D@h:1433?database=my+db", kFreeTDS,
     "Driver={FreeTDS};Server=h;Port=1433;Database=my db;UID=sa;PWD={p@ss;w{x}}};TDS_Version=7.4;"
     "ClientCharset=UTF-8;Encryption=request"},
    // A password holding "=" and ";Driver=": the whole URL used to be handed to ODBC as written.
    {"url_password_naming_a_driver", "sqlserver://sa:a=b;Driver=c@h?database=d", kFreeTDS,
     "Driver={FreeTDS};Server=h;Port=1433;Database=d;UID=sa;PWD={a=b;Driver=c};TDS_Version=7.4;"
     "ClientCharset=UTF-8;Encryption=request"},
    {"url_encrypt_disable", "sqlserver://u:p@h?database=d&encrypt=disable", kFreeTDS,
     "Driver={FreeTDS};Server=h;Port=1433;Database=d;UID=u;PWD=p;TDS_Version=7.4;ClientCharset=UTF-8;"
     "Encryption=off"},
    {"url_encrypt_true_trust", "sqlserver://u:p@h?database=d&encrypt=true&TrustServerCertificate=true", kMs18,
     "Driver={ODBC Driver 18 for SQL Server};Server=tcp:h,1433;Database=d;UID=u;PWD=p;Encrypt=yes;"
     "TrustServerCertificate=yes"},
    {"url_timeout_and_app", "sqlserver://u:p@h?database=d&connection+timeout=30&app+name=Zerv", kMs18,
     "Driver={ODBC Driver 18 for SQL Server};Server=tcp:h,1433;Database=d;UID=u;PWD=p;APP=Zerv;Encrypt=no", false,
     30},
    {"ado", "server=db.local;user id=sa;password=pw;database=ce", kFreeTDS,
     "Driver={FreeTDS};Server=db.local;Port=1433;Database=ce;UID=sa;PWD=pw;TDS_Version=7.4;ClientCharset=UTF-8;"
     "Encryption=request"},
    {"ado_instance_and_port_keys", "Data Source=db\\CE,1500;Initial Catalog=ce;User ID=sa;Password=\"p;w\"", kMs18,
     "Driver={ODBC Driver 18 for SQL Server};Server=tcp:db,1500;Database=ce;UID=sa;PWD={p;w};Encrypt=no"},
    {"ado_local_server", "server=(local);uid=sa;pwd=pw;port=1450", kFreeTDS,
     "Driver={FreeTDS};Server=localhost;Port=1450;UID=sa;PWD=pw;TDS_Version=7.4;ClientCharset=UTF-8;"
     "Encryption=request"},
    {"odbc_prefix_braced_password", "odbc:server=h;uid=sa;pwd={a;b}}c};database=d", kFreeTDS,
     "Driver={FreeTDS};Server=h;Port=1433;Database=d;UID=sa;PWD={a;b}}c};TDS_Version=7.4;ClientCharset=UTF-8;"
     "Encryption=request"},
    {"odbc_string_with_driver_kept", "Driver={FreeTDS};Server=h;Port=1433;UID=sa;PWD=x", kMs18,
     "Driver={FreeTDS};Server=h;Port=1433;UID=sa;PWD=x"},
    {"no_server", "user id=sa;password=pw", kFreeTDS, "sqlserver: connection string names no server", true},
    {"bad_port", "sqlserver://sa:pw@h:abc", kFreeTDS, "sqlserver: invalid port in connection string: \"abc\"", true},
    {"bad_encrypt", "server=h;encrypt=maybe", kFreeTDS, "sqlserver: invalid encrypt in connection string: \"maybe\"",
     true},
    {"bad_escape", "sqlserver://sa:p%zz@h", kFreeTDS, "sqlserver: invalid URL escape in connection string", true},
};

class SqlServerTranslation : public ::testing::TestWithParam<TranslationCase> {};

TEST_P(SqlServerTranslation, Translates) {
  const auto& c = GetParam();
  auto t = translateSqlServerConnString(c.input, c.driver);
  if (c.fails) {
    ASSERT_FALSE(t);
    EXPECT_EQ(t.error().text(), c.want);
    return;
  }
  ASSERT_TRUE(t) << t.error().text();
  EXPECT_EQ(t->connectionString, c.want);
  EXPECT_EQ(t->loginTimeoutSeconds, c.loginTimeout);
}

INSTANTIATE_TEST_SUITE_P(Forms, SqlServerTranslation, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SqlServerDriverChoice, PrefersMicrosoftsNewestThenFreeTDS) {
  EXPECT_EQ(pickSqlServerOdbcDriver({"SQLite3", "FreeTDS", "ODBC Driver 17 for SQL Server"}),
            "ODBC Driver 17 for SQL Server");
  EXPECT_EQ(pickSqlServerOdbcDriver({"FreeTDS", "ODBC Driver 18 for SQL Server", "ODBC Driver 17 for SQL Server"}),
            "ODBC Driver 18 for SQL Server");
  EXPECT_EQ(pickSqlServerOdbcDriver({"SQLite3", "FreeTDS"}), "FreeTDS");
  EXPECT_EQ(pickSqlServerOdbcDriver({"SQLite3"}), "");
}

TEST(SqlServerConnect, RefusedConnectionIsAnErrorWithTheDriversTextAndNoPassword) {
  std::string cs = "sqlserver://sa:TopSecret9@127.0.0.1:" + std::to_string(testing::unusedLoopbackPort()) + "?database=ce";
  auto db = open("sqlserver", cs);
  ASSERT_TRUE(db) << db.error().text();
  auto r = (*db)->exec("SELECT 1");
  ASSERT_FALSE(r);
  const std::string text = r.error().text();
  EXPECT_EQ(text.rfind("SQLDriverConnect: {08S01} [FreeTDS][SQL Server]Unable to connect", 0), 0u) << text;
  EXPECT_NE(text.find("\n{08001} [FreeTDS][SQL Server]Unable to connect to data source"), std::string::npos) << text;
  EXPECT_EQ(text.find("TopSecret9"), std::string::npos) << text;
  EXPECT_EQ((*db)->openConnections(), 0);
}

}  // namespace
}  // namespace mavrel::sql
