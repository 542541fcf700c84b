#include "computerease/writer/undo_in_doubt.h"

#include <fmt/format.h>

#include <optional>

#include "computerease/writer/rows.h"
#include "core/log.h"

namespace mavrel::computerease {
namespace {

// ("column" > n): the rows numbered after the mark.
sqlb::Cond pastMark(const NewRowMark& mark) {
  return sqlb::Cond::raw(fmt::format("({} > {})", sqlb::quoteIdentifier(mark.column), mark.highest));
}

// A value read back as it is written again; numbers that a driver delivers as
// decimal text (exact numerics) go back as numbers.
Expected<sqlb::Value> writable(const sql::Value& v) {
  switch (v.kind) {
    case sql::Value::Kind::Null: return sqlb::Value();
    case sql::Value::Kind::Int: return sqlb::Value(v.i);
    case sql::Value::Kind::Float: return sqlb::Value(v.f);
    case sql::Value::Kind::Bool: return sqlb::Value(v.b);
    case sql::Value::Kind::Text:
    case sql::Value::Kind::Bytes: {
      auto number = sql::asDouble(v);
      if (number) return sqlb::Value(*number);
      return sqlb::Value(v.str);
    }
    case sql::Value::Kind::Time: break;
  }
  return Error::msg("a time value is not written back");
}

}  // namespace

Expected<NewRowMark> markNewRows(sql::DB& db, const sqlb::Dialect& d, const std::string& table,
                                 const std::string& column) {
  auto text = d.from(table)
                  .select({sqlb::Column::literal(fmt::format("COALESCE(MAX({}), 0)", sqlb::quoteIdentifier(column)))
                               .as("Highest")})
                  .toSQL();
  if (!text) return text.error();
  log::debugLine(*text);
  auto highest = queryInt64(db, *text);
  if (!highest) return highest.error();
  return NewRowMark{table, column, *highest};
}

Expected<RevertStatement> newRowDelete(const sqlb::Dialect& d, const NewRowMark& mark, const sqlb::Record& row,
                                       const std::string& failurePrefix) {
  // The number is the database's to give; the mark alone stands for it.
  sqlb::Record values = row;
  values.erase(mark.column);
  const sqlb::Cond match = sqlb::all({pastMark(mark), sqlb::ex(values)});
  if (match.error().failed()) return match.error();
  auto count = d.from(mark.table).select({sqlb::Column::literal("COUNT(*)")}).where(match).toSQL();
  if (!count) return count.error();
  auto text = d.deleteFrom(mark.table).where(match, sqlb::Cond::raw("((" + *count + ") = 1)")).toSQL();
  if (!text) return text.error();
  return RevertStatement{*text, failurePrefix, /*mustMatch=*/true};
}

Error deleteNewRowIfInDoubt(WriterSession& s, const std::string& table, const std::string& column,
                            const sqlb::Record& row, const std::string& failurePrefix) {
  auto mark = markNewRows(s.db(), s.dialect(), table, column);
  if (!mark) return mark.error();
  auto undo = newRowDelete(s.dialect(), *mark, row, failurePrefix);
  if (!undo) return undo.error();
  s.undoIfInDoubt(*undo);
  return {};
}

Error RestoresInDoubt::before(WriterSession& s, const std::string& table, const std::vector<std::string>& columns,
                              const sqlb::Record& key, const std::string& failurePrefix) {
  const sqlb::Cond where = sqlb::ex(key);
  if (where.error().failed()) return where.error();
  const std::string row = table + '\n' + where.text();
  auto kept = first_.find(row);
  if (kept == first_.end()) {
    auto read = this->read(s, table, columns, key, failurePrefix);
    if (!read) return read.error();
    kept = first_.emplace(row, std::move(*read)).first;
  }
  switch (kept->second.kind) {
    case Kept::Kind::Restore: s.undoIfInDoubt(kept->second.restore); break;
    case Kept::Kind::NothingToUndo: s.coveredIfInDoubt(); break;
    case Kept::Kind::None: break;
  }
  return {};
}

Expected<RestoresInDoubt::Kept> RestoresInDoubt::read(WriterSession& s, const std::string& table,
                                                      const std::vector<std::string>& columns, const sqlb::Record& key,
                                                      const std::string& failurePrefix) const {
  std::vector<sqlb::Column> selected(columns.begin(), columns.end());
  auto text = s.dialect().from(table).select(std::move(selected)).where(sqlb::ex(key)).toSQL();
  if (!text) return text.error();
  log::debugLine(*text);
  auto rows = s.db().query(*text);
  if (!rows) return rows.error();
  std::optional<std::string> restore;
  for (;;) {
    auto more = (*rows)->next();
    if (!more) return more.error();
    if (!*more) break;
    const std::vector<sql::Value>& row = (*rows)->row();
    if (row.size() != columns.size()) return Error::format("{} columns read for {} asked", row.size(), columns.size());
    sqlb::Record read;
    for (size_t i = 0; i < columns.size(); ++i) {
      auto v = writable(row[i]);
      if (!v) return Error::wrap(columns[i] + ":", v.error());
      read.emplace(columns[i], std::move(*v));
    }
    auto update = s.dialect().update(table).set(std::move(read)).where(sqlb::ex(key)).toSQL();
    if (!update) return update.error();
    if (restore && *restore != *update) {
      // One update cannot give rows different values back.
      log::line(fmt::format("The rows of {} differ; their updates have no undo in doubt", table));
      return Kept{};
    }
    restore = std::move(*update);
  }
  if (!restore) return Kept{Kept::Kind::NothingToUndo, {}};
  return Kept{Kept::Kind::Restore, RevertStatement{*restore, failurePrefix, /*mustMatch=*/true}};
}

}  // namespace mavrel::computerease
