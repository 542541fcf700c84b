#pragma once
// ODBC date and time escape clauses for databases without an ODBC driver in
// between: {d '2024-05-01'}, {t '13:45:00'} and {ts '2024-05-01 13:45:00'}
// become the plain quoted literals an ODBC driver would send.
#include <string>
#include <string_view>

namespace mavrel::sql {

// Rewrites the escapes found outside string literals, quoted identifiers and
// comments; everything else, malformed escapes included, is copied unchanged.
std::string rewriteOdbcEscapes(std::string_view sql);

}  // namespace mavrel::sql
