/*
 * Turns values, conditions and whole statements into SQL text. Value::render is the single place
 * where a value becomes text; eq, Insert and Update call it, and a sub-select goes back through
 * Select::toSQL. Conditions are rendered as soon as eq builds them, so a failure there travels
 * inside the Cond until appendWhere reports it from toSQL. The dialect registry at the end is
 * separate, process-wide state behind a mutex.
 */
#include "computerease/statement/sql_builder.h"

#include <charconv>
#include <cmath>
#include <mutex>

#include "computerease/statement/text.h"

namespace mavrel::computerease::sqlb {

// Defined here because the header only declares Select at the point where Value needs it. Copies
// of the value share one immutable Select.
Value::Value(Select sub) : kind_(Kind::SubSelect), sub_(std::make_shared<const Select>(std::move(sub))) {}

Value Value::literal(std::string expr, std::vector<Value> args) {
  Value v;
  v.kind_ = Kind::Literal;
  v.text_ = std::move(expr);
  v.args_ = std::move(args);
  return v;
}

Value Value::column(std::string table, std::string column) {
  Value v;
  v.kind_ = Kind::Column;
  v.table_ = std::move(table);
  v.text_ = std::move(column);
  return v;
}

Expected<std::string> formatFloat(double f) {
  if (std::isnan(f)) return Error::msg("NaN cannot be written into a statement");
  if (std::isinf(f)) return Error::msg("an infinite number cannot be written into a statement");
  // Fixed notation without a precision gives the shortest text that reads back
  // as the same double; 1e21 is written out in full, 1e-7 as 0.0000001.
  char buf[400];
  // The buffer has to hold fixed notation at its longest: 309 digits before the point for the
  // largest doubles, and more than 320 after it for the smallest.
  auto r = std::to_chars(buf, buf + sizeof buf, f, std::chars_format::fixed);
  if (r.ec != std::errc()) return Error::msg("number cannot be written into a statement");
  return std::string(buf, r.ptr);
}

std::string quoteText(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out += '\'';
  // Invalid bytes are replaced before the quotes are doubled. Working byte by byte is fine after
  // that, since a quote byte never occurs inside a multi-byte UTF-8 sequence. O'Brien becomes
  // 'O''Brien'.
  for (char c : text::toValidUTF8(s)) {
    if (c == '\'') out += '\'';
    out += c;
  }
  out += '\'';
  return out;
}

std::string quoteIdentifier(std::string_view name) {
  std::string out;
  out.reserve(name.size() + 2);
  out += '"';
  out += name;
  out += '"';
  return out;
}

// Appends as it goes, so out may hold half a value when an error comes back; the callers here then
// drop the whole text.
Error Value::render(std::string& out) const {
  switch (kind_) {
    case Kind::Null: out += "NULL"; return {};
    case Kind::Text: out += quoteText(text_); return {};
    case Kind::Int: out += std::to_string(i_); return {};
    case Kind::Bool: out += b_ ? "TRUE" : "FALSE"; return {};
    case Kind::Float: {
      auto f = formatFloat(f_);
      if (!f) return f.error();
      out += *f;
      return {};
    }
    case Kind::Time: out += quoteText(formatUTC(time_)); return {};
    case Kind::Column: out += quoteIdentifier(table_) + "." + quoteIdentifier(text_); return {};
    // Each ? in the expression takes the next value, even one inside quotes. Rendered values are
    // not scanned again, so a ? within a text value stays as it is. "outstanding - ?" with 5 gives
    // outstanding - 5.
    case Kind::Literal: {
      size_t next = 0;
      for (char c : text_) {
        if (c != '?') {
          out += c;
          continue;
        }
        if (next >= args_.size()) return Error::format("literal \"{}\" has more placeholders than values", text_);
        if (Error e = args_[next++].render(out); e.failed()) return e;
      }
      return {};
    }
    case Kind::SubSelect: {
      auto s = sub_->toSQL();
      if (!s) return s.error();
      out += "(" + *s + ")";
      return {};
    }
  }
  return {};
}

// NULL needs IS NULL because = NULL is never true in SQL, and a sub-select uses IN because it may
// return several rows. eq("ponum", "A1") gives ("ponum" = 'A1').
Cond eq(const std::string& column, const Value& v) {
  std::string s = "(" + quoteIdentifier(column);
  switch (v.kind()) {
    case Value::Kind::Null: return Cond::raw(s + " IS NULL)");
    case Value::Kind::SubSelect: s += " IN "; break;
    default: s += " = "; break;
  }
  if (Error e = v.render(s); e.failed()) return Cond::failed(Error::wrap("sql: condition on " + column + ": ", e));
  return Cond::raw(s + ")");
}

// Empty conditions are skipped, and the first failed one is returned in place of the rest. With
// nothing left the result is empty, which appendWhere turns into no WHERE clause at all. Two
// conditions a and b give (a AND b).
Cond all(const std::vector<Cond>& conds) {
  std::vector<const Cond*> present;
  for (const Cond& c : conds) {
    if (c.error().failed()) return c;
    if (!c.empty()) present.push_back(&c);
  }
  if (present.empty()) return Cond();
  if (present.size() == 1) return *present.front();
  std::string s = "(";
  for (size_t i = 0; i < present.size(); ++i) {
    if (i) s += " AND ";
    s += present[i]->text();
  }
  return Cond::raw(s + ")");
}

// An empty map gives an empty condition, not an error.
Cond ex(const Record& conditions) {
  std::vector<Cond> conds;
  for (const auto& [column, v] : conditions) conds.push_back(eq(column, v));
  return all(conds);
}

void Column::render(std::string& out) const {
  out += isLiteral_ ? expr_ : quoteIdentifier(name_);
  if (!alias_.empty()) out += " AS " + quoteIdentifier(alias_);
}

namespace {

// Reports an error stored in a condition, which eq itself had no way to return. Without conditions
// nothing is appended, so a select or update then covers the whole table.
Error appendWhere(std::string& s, const std::vector<Cond>& where) {
  Cond c = all(where);
  if (c.error().failed()) return c.error();
  if (!c.empty()) s += " WHERE " + c.text();
  return {};
}

}  // namespace

Expected<std::string> Select::toSQL() const {
  std::string s = "SELECT ";
  if (cols_.empty()) s += "*";
  for (size_t i = 0; i < cols_.size(); ++i) {
    if (i) s += ", ";
    cols_[i].render(s);
  }
  s += " FROM " + quoteIdentifier(table_);
  if (Error e = appendWhere(s, where_); e.failed()) return e;
  for (size_t i = 0; i < order_.size(); ++i) {
    s += i ? ", " : " ORDER BY ";
    s += quoteIdentifier(order_[i].first) + (order_[i].second == Direction::Asc ? " ASC" : " DESC");
  }
  return s;
}

Expected<std::string> Insert::toSQL() const {
  if (row_.empty()) return Error::format("sql: no values to insert into {}", table_);
  std::string cols, vals;
  // Names and values are collected in one pass over the map, which keeps both lists in the same
  // order.
  for (const auto& [column, v] : row_) {
    if (!cols.empty()) {
      cols += ", ";
      vals += ", ";
    }
    cols += quoteIdentifier(column);
    if (Error e = v.render(vals); e.failed())
      return Error::wrap(fmt::format("sql: column {} of {}: ", column, table_), e);
  }
  return "INSERT INTO " + quoteIdentifier(table_) + " (" + cols + ") VALUES (" + vals + ")";
}

Expected<std::string> Update::toSQL() const {
  if (set_.empty()) return Error::format("sql: no values to update in {}", table_);
  std::string s = "UPDATE " + quoteIdentifier(table_) + " SET ";
  bool first = true;
  for (const auto& [column, v] : set_) {
    if (!first) s += ",";
    first = false;
    s += quoteIdentifier(column) + "=";
    if (Error e = v.render(s); e.failed()) return Error::wrap(fmt::format("sql: column {} of {}: ", column, table_), e);
  }
  if (Error e = appendWhere(s, where_); e.failed()) return e;
  return s;
}

Expected<std::string> Delete::toSQL() const {
  // A delete without a condition would empty a customer's table.
  if (all(where_).empty()) return Error::format("sql: refusing to delete from {} without a condition", table_);
  std::string s = "DELETE FROM " + quoteIdentifier(table_);
  // A failed condition does not count as empty, so it passes the check above and its own error is
  // returned here.
  if (Error e = appendWhere(s, where_); e.failed()) return e;
  return s;
}

namespace {
// Guards the registry map; registerDialect and isRegistered both hold it for their whole body.
std::mutex registryMu;
// Created on first use, so registering also works from another file's static initialisation.
std::map<std::string, Dialect>& registry() {
  static std::map<std::string, Dialect> r;
  return r;
}
}  // namespace

Dialect registerDialect(const std::string& name) {
  std::lock_guard lock(registryMu);
  // The returned handle is a copy made while the lock is still held, so a later registration
  // cannot change it.
  return registry()[name] = Dialect(name);
}

bool isRegistered(const std::string& name) {
  std::lock_guard lock(registryMu);
  return registry().count(name) > 0;
}

}  // namespace mavrel::computerease::sqlb
