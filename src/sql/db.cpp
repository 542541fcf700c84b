#include "sql/db.h"

namespace mavrel::sql {
// Placeholder until the drivers land.
Expected<std::shared_ptr<DB>> open(std::string_view driver, std::string_view) {
  return Error::format("sql: unknown driver \"{}\"", driver);
}
const Error& errNoRows() {
  static const Error e = Error::msg("sql: no rows in result set");
  return e;
}
Expected<std::vector<Value>> queryRow(DB&, std::string_view) { return errNoRows(); }
}  // namespace mavrel::sql
