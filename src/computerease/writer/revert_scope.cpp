/*
 * Counts the rows already stored under each key a revert would delete by, and refuses at the first
 * key that matches any. It only reads, so a refusal leaves the database as it was, and it has to
 * run before the writer's own inserts, which would match too.
 */
#include "computerease/writer/revert_scope.h"

#include <fmt/format.h>

#include "computerease/writer/rows.h"
#include "core/log.h"

namespace mavrel::computerease {

Expected<int64_t> countRows(sql::DB& db, const sqlb::Dialect& d, const std::string& table, const sqlb::Cond& where) {
  auto text = d.from(table).select({sqlb::Column::literal("COUNT(*)").as("Rows")}).where(where).toSQL();
  if (!text) return text.error();
  log::debugLine(*text);
  return queryInt64(db, *text);
}

Error checkRevertScope(sql::DB& db, const sqlb::Dialect& d, const std::vector<DocumentKey>& keys) {
  for (const DocumentKey& k : keys) {
    const sqlb::Cond where = sqlb::ex(k.key);
    auto n = countRows(db, d, k.table, where);
    if (!n) return Error::wrap(fmt::format("Error while checking {} where {}:", k.table, where.text()), n.error());
    if (*n > 0)
      return Error::format("{} already has {} {} where {}; nothing was written", k.table, *n, *n == 1 ? "row" : "rows",
                           where.text());
  }
  return {};
}

}  // namespace mavrel::computerease
