#pragma once
// Rows of the ComputerEase tables as the writers read them, and the reading
// itself: each column converted into the field's type with the access layer's
// conversion rules (NULL only into nullable times; integers checked against
// the field's width).
//
// A row record declares its columns once (RowColumns<T> below); the same list
// gives the SELECT list and the scan, which finds each field's column by name,
// so a result whose columns come in another order (a `SELECT *`) still fills
// the right fields and a missing column is an error, never a shifted value:
//   auto text = d.from("taxcode").select(selectColumns<TaxRow>()).where(...).toSQL();
//   auto row  = queryRecord<TaxRow>(db, *text);       // errNoRows() when there is none
//   auto rows = queryRecords<POItemData>(db, *text);  // every row, in order
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "computerease/statement/datetime.h"
#include "computerease/statement/sql_builder.h"
#include "core/expected.h"
#include "sql/db.h"

namespace mavrel::computerease {

struct TaxRow {
  std::string TaxNum;
  std::string Name;
  double TaxRate = 0;  // percent
  int8_t Status = 0;
  std::string AlsoPay;  // next code of the chain, empty at its end
  int8_t LimitType = 0;
  double Limit = 0;
  double Limit2 = 0;
  int8_t TaxFreight = 0;
};

// The phase and cost category codes of one line (complex distribution test).
struct LineItemCodes {
  std::string PhaseCode;
  std::string CostCategoryCode;
};

// One row of a result set with its column names.
struct Row {
  std::vector<sql::Column> columns;
  std::vector<sql::Value> values;
};

// The first row of a query (further rows are ignored); sql::errNoRows() when
// there is none. The result set is released before returning.
Expected<Row> queryFirstRow(sql::DB& db, std::string_view query);
// Calls `fn` for every row in order; stops at the first error (its own or fn's).
Error forEachRow(sql::DB& db, std::string_view query, const std::function<Error(const Row&)>& fn);

// Converts the columns of one row into typed fields, keeping the first error.
// Errors name the column and carry the access layer's conversion text:
// `sql: Scan error on column index 1, name "itemid": converting integer 128 to int8: value out of range`.
class RowReader {
 public:
  explicit RowReader(const Row& row) : row_(row) {}
  void text(size_t i, std::string& out);
  void int8(size_t i, int8_t& out);
  void int32(size_t i, int32_t& out);
  void int64(size_t i, int64_t& out);
  void float64(size_t i, double& out);
  void time(size_t i, DateTime& out);
  void nullableTime(size_t i, std::optional<DateTime>& out);
  // The conversion chosen by the field's type.
  void read(size_t i, std::string& out) { text(i, out); }
  void read(size_t i, int8_t& out) { int8(i, out); }
  void read(size_t i, int32_t& out) { int32(i, out); }
  void read(size_t i, int64_t& out) { int64(i, out); }
  void read(size_t i, double& out) { float64(i, out); }
  void read(size_t i, DateTime& out) { time(i, out); }
  void read(size_t i, std::optional<DateTime>& out) { nullableTime(i, out); }
  Error error() const { return err_; }

 private:
  bool begin(size_t i);
  void fail(size_t i, const std::string& why);
  void integer(size_t i, int64_t& out, int bits);
  const Row& row_;
  Error err_;
};

// Reads a first row's first column as a 64-bit integer.
Expected<int64_t> queryInt64(sql::DB& db, std::string_view query);
// Reads a first row's first column as text.
Expected<std::string> queryText(sql::DB& db, std::string_view query);

// One declared column of a row record: what to select, the name it comes back
// under (its alias, or the column itself), and the field it fills.
template <typename R, typename M>
struct RowField {
  const char* column;
  const char* alias;  // null: none
  M R::*member;
  const char* name() const { return alias ? alias : column; }
};
template <typename R, typename M>
constexpr RowField<R, M> field(const char* column, M R::*member) {
  return {column, nullptr, member};
}
template <typename R, typename M>
constexpr RowField<R, M> field(const char* column, const char* alias, M R::*member) {
  return {column, alias, member};
}

// Specialised per row record with `static constexpr auto fields = std::make_tuple(field(...), ...);`.
template <typename R>
struct RowColumns;

// Index of the result column named `name` (letter case ignored), or an error.
Expected<size_t> columnIndex(const Row& row, std::string_view name);

template <typename R>
std::vector<sqlb::Column> selectColumns() {
  std::vector<sqlb::Column> out;
  std::apply([&](const auto&... f) { (out.push_back(f.alias ? sqlb::Column(f.column).as(f.alias) : sqlb::Column(f.column)), ...); },
             RowColumns<R>::fields);
  return out;
}

template <typename R>
Expected<R> scanRow(const Row& row) {
  R out{};
  Error missing;
  RowReader reader(row);
  std::apply(
      [&](const auto&... f) {
        auto one = [&](const auto& fl) {
          if (missing.failed() || reader.error().failed()) return;
          auto i = columnIndex(row, fl.name());
          if (!i) {
            missing = i.error();
            return;
          }
          reader.read(*i, out.*(fl.member));
        };
        (one(f), ...);
      },
      RowColumns<R>::fields);
  if (missing.failed()) return missing;
  if (reader.error().failed()) return reader.error();
  return out;
}

// The first row as a record; errNoRows() unchanged when there is none.
template <typename R>
Expected<R> queryRecord(sql::DB& db, std::string_view query) {
  auto row = queryFirstRow(db, query);
  if (!row) return row.error();
  return scanRow<R>(*row);
}

// Every row as a record, in the order the database returns them.
template <typename R>
Expected<std::vector<R>> queryRecords(sql::DB& db, std::string_view query) {
  std::vector<R> out;
  Error e = forEachRow(db, query, [&](const Row& row) -> Error {
    auto r = scanRow<R>(row);
    if (!r) return r.error();
    out.push_back(std::move(*r));
    return {};
  });
  if (e.failed()) return e;
  return out;
}

template <>
struct RowColumns<TaxRow> {
  static constexpr auto fields = std::make_tuple(
      field("taxnum", "TaxNum", &TaxRow::TaxNum), field("name", "Name", &TaxRow::Name),
      field("taxrate", "TaxRate", &TaxRow::TaxRate), field("status", "Status", &TaxRow::Status),
      field("alsopay", "AlsoPay", &TaxRow::AlsoPay), field("limittype", "LimitType", &TaxRow::LimitType),
      field("limit", "Limit", &TaxRow::Limit), field("limit2", "Limit2", &TaxRow::Limit2),
      field("taxfreight", "TaxFreight", &TaxRow::TaxFreight));
};

}  // namespace mavrel::computerease
