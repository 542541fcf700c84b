// What may be shown of a database setting: host and database, never a password.
#include "sql/target.h"

#include <gtest/gtest.h>

namespace mavrel::sql {
namespace {

TEST(DescribeTarget, HostAndDatabaseOfEveryForm) {
  struct Case {
    const char* driver;
    const char* cs;
    const char* want;
  } cases[] = {
      {"sqlserver", "sqlserver://sa:Pa55@db1:1433?database=CE&encrypt=disable", "db1:1433, database CE"},
      {"sqlserver", "sqlserver://sa:Pa55@db1/INST?database=CE", "db1/INST, database CE"},
      {"sqlserver", "server=db1\\INST,1433;user id=u;password=Pa55;database=CE", "db1\\INST,1433, database CE"},
      {"sqlserver", "odbc:server=db1;port=1433;uid=u;pwd={Pa;55}", "db1:1433"},
      {"odbc", "DSN=ce;UID=u;PWD=Pa55", "DSN ce"},
      {"odbc", "Driver={SQLite3};Database=/srv/ce.db;PWD=x", "database /srv/ce.db"},
      {"sqlite3", "/srv/ce.db", "/srv/ce.db"},
      {"sqlite3", "file:/srv/ce.db?mode=ro", "/srv/ce.db"},
  };
  for (const auto& c : cases) EXPECT_EQ(describeTarget(c.driver, c.cs), c.want) << c.cs;
}

TEST(OdbcDriverInUse, NamedDriverDsnOrNone) {
  EXPECT_EQ(odbcDriverInUse("odbc", "Driver={SQLite3};Database=/x.db"), "SQLite3");
  EXPECT_EQ(odbcDriverInUse("sqlite3", "/x.db").rfind("none (SQLite library ", 0), 0u);
  EXPECT_EQ(odbcDriverInUse("odbc", "DSN=no-such-dsn-here"), "");
  // FreeTDS is installed by scripts/install-deps; Microsoft's driver would be preferred.
  EXPECT_FALSE(odbcDriverInUse("sqlserver", "sqlserver://u:p@h?database=d").empty());
}

}  // namespace
}  // namespace mavrel::sql
