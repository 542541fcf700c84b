#pragma once
// SQL Server connection strings in the forms administrators write them, turned
// into the ODBC connection string of an installed SQL Server ODBC driver:
//   sqlserver://user:pass@host:port?database=db&encrypt=disable
//   sqlserver://user:pass@host/instance?database=db
//   server=host\instance,port;user id=u;password=p;database=db   (ADO style)
//   odbc:server=...;uid=...;pwd={p;w}                             (ODBC style)
// A string that already names its ODBC driver ("Driver=...") is used as is.
#include <string>
#include <string_view>
#include <vector>

#include "core/expected.h"

namespace mavrel::sql {

struct SqlServerOdbcTarget {
  std::string connectionString;  // holds the password: never log it
  int loginTimeoutSeconds = 0;   // 0: the driver's own
};

// `odbcDriver` is the driver's name in odbcinst ("FreeTDS", "ODBC Driver 18
// for SQL Server"); the attributes written depend on which family it is.
Expected<SqlServerOdbcTarget> translateSqlServerConnString(std::string_view connectionString,
                                                           std::string_view odbcDriver);

// The preferred SQL Server driver among the installed ones: Microsoft's
// (newest first), then FreeTDS. Empty when there is none.
std::string pickSqlServerOdbcDriver(const std::vector<std::string>& installed);

// One "key=value" entry of an attribute string: the key trimmed, the value
// unwrapped, and where the value's text (quotes or braces included) sits in
// the string, so that it can be masked in place.
struct ConnStringEntry {
  std::string key;
  std::string value;
  size_t valueBegin = 0, valueEnd = 0;
};

// Splits "key=value;..." as the translation reads it: a value may be wrapped
// in {} (a doubled } inside stands for one) or in double quotes (a doubled "
// stands for one). Errors: "sqlserver: invalid connection string: ..." for a
// setting without "=", an unterminated quoted value or text after one.
Expected<std::vector<ConnStringEntry>> splitConnStringPairs(std::string_view s);

// A value as an ODBC connection string attribute value, braced when needed.
std::string odbcAttrValue(std::string_view value);

}  // namespace mavrel::sql
