/*
 * Prepares undo statements before a write whose outcome may stay unknown, and records restores
 * once an update has run. For inserts it notes the highest number in a table and builds a delete
 * for the one matching row above it. For updates RowRestores::before reads the old and new values
 * and builds a restore that applies only while the row holds a known state; after() then records
 * that restore with the session. The calls must come in the order before, update, after, since
 * next_ and nextRow_ carry the pending restore between them.
 */
#include "computerease/writer/undo_in_doubt.h"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <ctime>

#include <algorithm>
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
// decimal text (exact numerics) go back as numbers, times as the writers
// write them: a date alone as {d ...}, else as {ts ...}.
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
    case sql::Value::Kind::Time: {
      if (v.t.nanos != 0) break;
      const std::tm utc = fmt::gmtime(static_cast<std::time_t>(v.t.unixSeconds));
      // A day has 86400 seconds, so a remainder of 0 is midnight UTC: midnight on 1 May 2024 gives
      // {d '2024-05-01'}, while 13:45 that day gives {ts '2024-05-01 13:45:00'}. The doubled
      // braces are fmt's escape for single ones.
      if (v.t.unixSeconds % 86400 == 0) return sqlb::Value::literal(fmt::format("{{d '{:%Y-%m-%d}'}}", utc));
      return sqlb::Value::literal(fmt::format("{{ts '{:%Y-%m-%d %H:%M:%S}'}}", utc));
    }
  }
  return Error::msg("a time with fractions of a second is not written back");
}

}  // namespace

Expected<NewRowMark> markNewRows(sql::DB& db, const sqlb::Dialect& d, const std::string& table,
                                 const std::string& column) {
  // MAX over an empty table is NULL, which queryInt64 refuses; COALESCE makes the mark 0 instead.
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
  // Deletes only while exactly one row matches. With a mark of 41 and the row stored as 42, an
  // identical row 43 from elsewhere makes the count 2, nothing is deleted, and mustMatch turns
  // that into a reported failure rather than a guess.
  auto text = d.deleteFrom(mark.table).where(match, sqlb::Cond::raw("((" + *count + ") = 1)")).toSQL();
  if (!text) return text.error();
  return RevertStatement{*text, failurePrefix, /*mustMatch=*/true};
}

Error deleteNewRowIfInDoubt(WriterSession& s, const std::string& table, const std::string& column,
                            const sqlb::Record& row, const std::string& failurePrefix) {
  // The insert has to follow this call: a mark taken after it would already include the new row's
  // number, and the delete would find nothing.
  auto mark = markNewRows(s.db(), s.dialect(), table, column);
  if (!mark) return mark.error();
  auto undo = newRowDelete(s.dialect(), *mark, row, failurePrefix);
  if (!undo) return undo.error();
  s.undoIfInDoubt(*undo);
  return {};
}

Expected<std::string> updateOf(const sqlb::Dialect& d, const RowChange& c) {
  return d.update(c.table).set(c.written).where(c.where).toSQL();
}

namespace {

// The row holds `values`: numbers within 0.000001, anything else exactly.
sqlb::Cond holds(const sqlb::Record& values) {
  std::vector<sqlb::Cond> conds;
  for (const auto& [column, v] : values) {
    if (v.kind() != sqlb::Value::Kind::Float) {
      conds.push_back(sqlb::eq(column, v));
      continue;
    }
    std::string number;
    if (Error e = v.render(number); e.failed()) return sqlb::Cond::failed(e);
    // Floating-point values may not survive the trip through decimal text bit for bit, so an exact
    // comparison could miss an unchanged row.
    conds.push_back(sqlb::Cond::raw(fmt::format("(ABS({} - {}) < 0.000001)", sqlb::quoteIdentifier(column), number)));
  }
  return sqlb::all(conds);
}

// The values of the rows an update changes, as read (`before`) and as the
// update leaves them.
struct RowStates {
  enum class Kind { NoRow, Read, Differ, NotWritable } kind = Kind::NoRow;
  sqlb::Record before, after;
};

// An error only when the database could not be read.
Expected<RowStates> readStates(WriterSession& s, const RowChange& c) {
  // An update that cannot be built fails as it would at its run.
  if (auto update = updateOf(s.dialect(), c); !update) return update.error();
  std::vector<sqlb::Column> selected;
  for (const auto& [column, v] : c.written) selected.emplace_back(column);
  // The database itself evaluates each new value against the row as it stands, so this read must
  // precede the update. With two written columns the result is old 1, old 2, new 1, new 2, hence
  // row[i] and row[n + i] below.
  for (const auto& [column, v] : c.written) {
    std::string expression;
    if (Error e = v.render(expression); e.failed()) return e;
    selected.push_back(sqlb::Column::literal(expression));
  }
  auto text = s.dialect().from(c.table).select(std::move(selected)).where(c.where).toSQL();
  if (!text) return text.error();
  log::debugLine(*text);
  auto rows = s.db().query(*text);
  if (!rows) return rows.error();
  RowStates states;
  std::string seen;
  const size_t n = c.written.size();
  for (;;) {
    auto more = (*rows)->next();
    if (!more) return more.error();
    if (!*more) break;
    const std::vector<sql::Value>& row = (*rows)->row();
    if (row.size() != 2 * n) return Error::format("{} columns read for {} asked", row.size(), 2 * n);
    RowStates read{RowStates::Kind::Read, {}, {}};
    size_t i = 0;
    for (const auto& [column, v] : c.written) {
      auto was = writable(row[i]);
      auto will = writable(row[n + i]);
      // Returned as a state, not an error, so the update can still run with the caller's fallback
      // undo.
      if (!was || !will) return RowStates{RowStates::Kind::NotWritable, {}, {}};
      read.before.emplace(column, std::move(*was));
      read.after.emplace(column, std::move(*will));
      ++i;
    }
    const std::string text = holds(read.before).text() + '\n' + holds(read.after).text();
    // One restore writes the same values to all matched rows, so rows whose old or new values
    // differ cannot share it.
    if (states.kind == RowStates::Kind::Read && text != seen) return RowStates{RowStates::Kind::Differ, {}, {}};
    seen = text;
    states = std::move(read);
  }
  return states;
}

}  // namespace

Error RowRestores::before(WriterSession& s, const RowChange& change, const std::string& failurePrefix,
                          const RevertStatement* otherwise) {
  next_.reset();
  if (change.where.error().failed()) return change.where.error();
  nextRow_ = change.table + '\n' + change.where.text();
  auto [it, firstUpdate] = rows_.try_emplace(nextRow_);
  Row& row = it->second;
  auto withoutRestore = [&] {
    if (otherwise) s.undoIfInDoubt(*otherwise);
    return Error{};
  };
  auto unrestorable = [&](const std::string& why) {
    log::line(fmt::format("The rows of {} {}; their updates have no compare-and-set restore", change.table, why));
    // Stays false for this table and condition, so later updates of these rows skip the read and
    // use the fallback too.
    row.readable = false;
    return withoutRestore();
  };
  if (!row.readable) return withoutRestore();
  // A read the database refused is the caller's failure: the update must not run.
  auto states = readStates(s, change);
  if (!states) return states.error();
  switch (states->kind) {
    case RowStates::Kind::NoRow:
      // No row was read, so the entry goes; the next update with this condition counts as the
      // first and sets `first` anew.
      if (firstUpdate) rows_.erase(it);
      s.coveredIfInDoubt();
      return {};
    case RowStates::Kind::Differ: return unrestorable("differ");
    case RowStates::Kind::NotWritable: return unrestorable("hold values that are not written back");
    case RowStates::Kind::Read: break;
  }
  if (firstUpdate) row.first = states->before;
  std::vector<sqlb::Cond> either;
  std::vector<std::string> seen;
  // Say a quantity went from 10 to 13 and is now to become 18: the restore writes 10 and accepts
  // 10, 13 or 18, which covers this update having run or not. On a first update `first` equals
  // `before`, and the duplicate is skipped.
  for (const sqlb::Record* r : {&row.first, &states->before, &states->after}) {
    sqlb::Cond c = holds(*r);
    if (c.error().failed()) return c.error();
    if (std::find(seen.begin(), seen.end(), c.text()) != seen.end()) continue;
    seen.push_back(c.text());
    either.push_back(std::move(c));
  }
  std::string any = "(";
  for (size_t i = 0; i < either.size(); ++i) any += (i ? " OR " : "") + either[i].text();
  auto restore = s.dialect().update(change.table).set(row.first).where(change.where, sqlb::Cond::raw(any + ")")).toSQL();
  if (!restore) return restore.error();
  next_ = RevertStatement{*restore, failurePrefix, /*mustMatch=*/false, /*relative=*/false, /*checked=*/true};
  s.undoIfInDoubt(*next_);
  return {};
}

void RowRestores::after(WriterSession& s, RevertStatement otherwise) {
  if (!next_) {
    s.addRevert(std::move(otherwise));
    return;
  }
  Row& row = rows_[nextRow_];
  // Rows updated again keep one restore, replaced at its first position, as it already leads back
  // to the earliest values.
  if (row.recorded) {
    s.replaceRevert(*row.recorded, std::move(*next_));
  } else {
    s.addRevert(std::move(*next_));
    row.recorded = s.recordedReverts().size() - 1;
  }
  next_.reset();
}

}  // namespace mavrel::computerease
