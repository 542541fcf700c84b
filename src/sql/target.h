#pragma once
// What an operator may be shown about a database setting: where it points and
// which ODBC driver serves it, never a password.
#include <string>
#include <string_view>

namespace mavrel::sql {

// The host (with port or instance) and database, the DSN, or the file of a
// connection string: "dbhost:1433, database ce", "DSN cedata",
// "/srv/ce/ce.db". "" when none of them can be found.
std::string describeTarget(std::string_view driver, std::string_view connectionString);

// The ODBC driver that would serve the connection: the one a "Driver=" entry
// names, the driver registered for a DSN, the installed SQL Server driver the
// "sqlserver" driver picks; "none (SQLite library)" for "sqlite3". "" when
// it cannot be told.
std::string odbcDriverInUse(std::string_view driver, std::string_view connectionString);

// The ODBC driver registered for a data source name, "" when there is none.
std::string odbcDriverOfDsn(std::string_view dsn);
// The installed SQL Server ODBC driver the "sqlserver" driver would use.
std::string pickedSqlServerDriver();

}  // namespace mavrel::sql
