#pragma once
// Connection strings as an operator may be shown them. A password must not
// show whichever way a driver reads the string, so each form is read the way
// the drivers read it, and where two readings differ both are masked:
//  - URLs ("sqlserver://user:pass@host:port/instance?database=db&password=p"):
//    the user information is dropped (core/redact.h) and query values named
//    password or pwd are masked;
//  - attribute strings ("server=h;uid=u;pwd={p;w}", "odbc:...",
//    "Password=\"Se;cret\""): values of pwd and password are masked both as
//    the "sqlserver" translation reads them ({...} and "..." quoting,
//    sql/sqlserver_connstr.h) and as ODBC itself does ({...} only). A string
//    the translation cannot split is masked from the first password to its end;
//  - anything else (a SQLite file name) is shown as it is.
#include <string>
#include <string_view>
#include <vector>

namespace mavrel::sql {

// The connection string with every password replaced by "****".
std::string maskConnectionString(std::string_view connectionString);

// Every password text the string holds, in each reading: as written (quotes,
// braces or URL escapes included) and as a driver receives it. For masking
// the same secrets wherever else they turn up (driver errors, log lines).
std::vector<std::string> connectionStringSecrets(std::string_view connectionString);

}  // namespace mavrel::sql
