#pragma once
// The statement builder of the ComputerEase writers. Every statement they send
// is rendered here as one complete text with its values written inline as
// literals; the database receives exactly that text.
//
// How a writer uses it:
//   const sqlb::Dialect& d = w.dialect;
//   auto text = d.from("vendor").select({"name"}).where(sqlb::eq("vennum", vennum)).toSQL();
//   auto ins  = d.insertInto("icpohist").values({{"ponum", poNum}, {"amount", 10.5}, {"date", formatDateSQL(t)}}).toSQL();
//   auto upd  = d.update("icpodist").set({{"outstanding", sqlb::lit("outstanding - ?", qty)}})
//                  .where(sqlb::eq("ponum", poNum), sqlb::eq("itemid", line)).toSQL();
// toSQL() fails only for values that cannot be written safely (NaN, infinity)
// and for statements without content (an UPDATE with nothing to set).
//
// Rendering rules:
//   identifiers in double quotes, unescaped; a qualified column "t"."c";
//   texts in single quotes with each ' doubled, invalid UTF-8 bytes as U+FFFD;
//   integers in decimal; floats as the shortest decimal that reads back as the
//   same double, never in exponent form; NULL; TRUE/FALSE; times as quoted UTC
//   texts; literal expressions copied with each ? replaced by the next value.
//   A map of conditions renders one equality per key in byte order of the keys;
//   conditions given one after another keep their order; several are joined by
//   AND and wrapped in parentheses. INSERT columns and UPDATE pairs follow the
//   byte order of the column names.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "computerease/statement/datetime.h"
#include "core/expected.h"

namespace mavrel::computerease::sqlb {

class Select;

// One value written into a statement.
class Value {
 public:
  enum class Kind { Null, Text, Int, Float, Bool, Time, Literal, Column, SubSelect };

  Value() = default;  // NULL
  Value(std::nullptr_t) {}
  Value(const char* s) : kind_(Kind::Text), text_(s) {}
  Value(std::string s) : kind_(Kind::Text), text_(std::move(s)) {}
  Value(std::string_view s) : kind_(Kind::Text), text_(s) {}
  Value(bool b) : kind_(Kind::Bool), b_(b) {}
  template <typename T>
    requires(std::is_integral_v<T> && !std::is_same_v<T, bool>)
  Value(T i) : kind_(Kind::Int), i_(static_cast<int64_t>(i)) {}
  Value(double f) : kind_(Kind::Float), f_(f) {}
  Value(float f) : kind_(Kind::Float), f_(f) {}
  Value(const DateTime& t) : kind_(Kind::Time), time_(t) {}
  // NULL when absent.
  Value(const std::optional<DateTime>& t) : kind_(t ? Kind::Time : Kind::Null), time_(t ? *t : DateTime()) {}
  Value(Select sub);

  Kind kind() const { return kind_; }

  // A literal expression: `expr` copied unchanged, each ? replaced by the next
  // of `args` rendered by these rules.
  static Value literal(std::string expr, std::vector<Value> args = {});
  // A qualified column: "table"."column".
  static Value column(std::string table, std::string column);

  // Appends the rendering; an error for a value that cannot be written.
  Error render(std::string& out) const;

 private:
  Kind kind_ = Kind::Null;
  std::string text_;    // Text, Literal expression, Column's column
  std::string table_;   // Column's table
  int64_t i_ = 0;
  double f_ = 0;
  bool b_ = false;
  DateTime time_;
  std::vector<Value> args_;              // Literal
  std::shared_ptr<const Select> sub_;    // SubSelect
};

// A literal expression with values for its question marks.
template <typename... A>
Value lit(std::string expr, A&&... args) {
  return Value::literal(std::move(expr), std::vector<Value>{Value(std::forward<A>(args))...});
}

// Column name -> value. Iterates in byte order of the names.
using Record = std::map<std::string, Value>;

// A WHERE condition, kept as its rendered text (or the first rendering error).
class Cond {
 public:
  // Already rendered text of a condition.
  static Cond raw(std::string text) { Cond c; c.text_ = std::move(text); return c; }
  static Cond failed(Error e) { Cond c; c.err_ = std::move(e); return c; }
  const std::string& text() const { return text_; }
  const Error& error() const { return err_; }
  bool empty() const { return text_.empty() && err_.ok(); }

 private:
  std::string text_;
  Error err_;
};

// ("column" = value); ("column" IN (sub-select)) when the value is a SELECT;
// ("column" IS NULL) for NULL.
Cond eq(const std::string& column, const Value& v);
// One equality per key of the map, keys in byte order, joined by AND.
Cond ex(const Record& conditions);
// Conditions in the given order joined by AND (a single one is left as it is).
Cond all(const std::vector<Cond>& conds);

// A selected column: "name", "name" AS "Alias", a literal expression AS "Alias".
class Column {
 public:
  Column(const char* name) : name_(name) {}
  Column(std::string name) : name_(std::move(name)) {}
  static Column literal(std::string expr) { Column c(""); c.expr_ = std::move(expr); c.isLiteral_ = true; return c; }
  Column as(std::string alias) const { Column c = *this; c.alias_ = std::move(alias); return c; }
  void render(std::string& out) const;

 private:
  std::string name_, expr_, alias_;
  bool isLiteral_ = false;
};

enum class Direction { Asc, Desc };

class Select {
 public:
  explicit Select(std::string table) : table_(std::move(table)) {}
  // Columns to select; none selects *.
  Select& select(std::vector<Column> cols) { cols_ = std::move(cols); return *this; }
  template <typename... C>
  Select& where(C&&... conds) { (where_.push_back(std::forward<C>(conds)), ...); return *this; }
  Select& orderBy(std::string column, Direction dir = Direction::Asc) {
    order_.emplace_back(std::move(column), dir);
    return *this;
  }
  Expected<std::string> toSQL() const;

 private:
  std::string table_;
  std::vector<Column> cols_;
  std::vector<Cond> where_;
  std::vector<std::pair<std::string, Direction>> order_;
};

class Insert {
 public:
  explicit Insert(std::string table) : table_(std::move(table)) {}
  Insert& values(Record row) { row_ = std::move(row); return *this; }
  Expected<std::string> toSQL() const;

 private:
  std::string table_;
  Record row_;
};

class Update {
 public:
  explicit Update(std::string table) : table_(std::move(table)) {}
  Update& set(Record pairs) { set_ = std::move(pairs); return *this; }
  template <typename... C>
  Update& where(C&&... conds) { (where_.push_back(std::forward<C>(conds)), ...); return *this; }
  Expected<std::string> toSQL() const;

 private:
  std::string table_;
  Record set_;
  std::vector<Cond> where_;
};

class Delete {
 public:
  explicit Delete(std::string table) : table_(std::move(table)) {}
  template <typename... C>
  Delete& where(C&&... conds) { (where_.push_back(std::forward<C>(conds)), ...); return *this; }
  Expected<std::string> toSQL() const;

 private:
  std::string table_;
  std::vector<Cond> where_;
};

// The handle the writers start every statement from. There is one set of
// rendering rules (double-quoted identifiers, inline literals); the name only
// records which registration the handle came from.
class Dialect {
 public:
  Dialect() = default;
  explicit Dialect(std::string name) : name_(std::move(name)) {}
  const std::string& name() const { return name_; }

  Select from(std::string table) const { return Select(std::move(table)); }
  Insert insertInto(std::string table) const { return Insert(std::move(table)); }
  Update update(std::string table) const { return Update(std::move(table)); }
  Delete deleteFrom(std::string table) const { return Delete(std::move(table)); }

 private:
  std::string name_;
};

// The process-wide dialect registry. Registering a name again replaces its
// entry with an equal one, so every task may register before it starts.
Dialect registerDialect(const std::string& name);
bool isRegistered(const std::string& name);

// Renders a float the way statements carry it (shortest round-trip decimal,
// never in exponent form); an error for NaN and infinities.
Expected<std::string> formatFloat(double f);
// Renders a text literal: quoted, single quotes doubled, invalid UTF-8 replaced.
std::string quoteText(std::string_view s);
std::string quoteIdentifier(std::string_view name);

}  // namespace mavrel::computerease::sqlb
