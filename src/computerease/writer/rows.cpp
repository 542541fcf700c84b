/*
 * Fetches query results and converts their driver values into typed fields. queryFirstRow and
 * forEachRow copy rows out of a result set, columnIndex finds a column by name, and RowReader
 * converts one value at a time. A reader holds its first error and later reads then do nothing, so
 * callers can read several columns and check error() once at the end. queryInt64 and queryText
 * join these steps for a single value.
 */
#include "computerease/writer/rows.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>

namespace mavrel::computerease {
namespace {

// Dates as text columns hold them: "2024-05-01", "2024-05-01 13:45:00[.123]",
// optionally with T, Z or a numeric offset.
std::optional<DateTime> parseStoredTime(std::string_view s) {
  // All n characters must be consumed: "5-" is refused where two digits are expected, though
  // from_chars alone would accept the 5.
  auto num = [&](size_t pos, size_t n, int& out) {
    if (pos + n > s.size()) return false;
    auto r = std::from_chars(s.data() + pos, s.data() + pos + n, out);
    return r.ec == std::errc() && r.ptr == s.data() + pos + n;
  };
  int y, mo, d, h = 0, mi = 0, se = 0;
  if (!num(0, 4, y) || s.size() < 10 || s[4] != '-' || !num(5, 2, mo) || s[7] != '-' || !num(8, 2, d)) return std::nullopt;
  if (mo < 1 || mo > 12 || d < 1 || d > 31) return std::nullopt;
  size_t pos = 10;
  int64_t nanos = 0;
  int32_t offset = 0;
  // Ten characters are a bare date, which keeps the zero defaults and so means midnight UTC.
  if (pos < s.size()) {
    if ((s[pos] != ' ' && s[pos] != 'T') || !num(pos + 1, 2, h) || s.size() < pos + 9 || s[pos + 3] != ':' ||
        !num(pos + 4, 2, mi) || s[pos + 6] != ':' || !num(pos + 7, 2, se))
      return std::nullopt;
    pos += 9;
    if (pos < s.size() && s[pos] == '.') {
      size_t digits = 0;
      for (++pos; pos < s.size() && s[pos] >= '0' && s[pos] <= '9'; ++pos, ++digits) {
        // Digits past the ninth are read but dropped, and a short fraction is padded below: ".123"
        // gives 123, then six more zeros make 123000000.
        if (digits < 9) nanos = nanos * 10 + (s[pos] - '0');
      }
      for (; digits < 9; ++digits) nanos *= 10;
    }
    if (pos < s.size() && s[pos] == 'Z') {
      ++pos;
    } else if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
      int oh, om;
      if (!num(pos + 1, 2, oh) || s.size() < pos + 6 || s[pos + 3] != ':' || !num(pos + 4, 2, om)) return std::nullopt;
      // The offset is held in seconds: "-05:30" gives -(5 * 3600 + 30 * 60) = -19800.
      offset = (oh * 3600 + om * 60) * (s[pos] == '-' ? -1 : 1);
      pos += 6;
    }
    if (pos != s.size()) return std::nullopt;
  }
  return DateTime::make(y, mo, d, h, mi, se, nanos, offset, offset == 0 ? "UTC" : "");
}

}  // namespace

Expected<Row> queryFirstRow(sql::DB& db, std::string_view query) {
  auto rows = db.query(query);
  if (!rows) return rows.error();
  auto has = (*rows)->next();
  if (!has) return has.error();
  if (!*has) return sql::errNoRows();
  return Row{(*rows)->columns(), (*rows)->row()};
}

Error forEachRow(sql::DB& db, std::string_view query, const std::function<Error(const Row&)>& fn) {
  auto rows = db.query(query);
  if (!rows) return rows.error();
  // One Row is reused for the whole result, so `fn` has to copy any value it wants to keep past
  // its return.
  Row row;
  row.columns = (*rows)->columns();
  for (;;) {
    auto has = (*rows)->next();
    if (!has) return has.error();
    if (!*has) return {};
    row.values = (*rows)->row();
    if (Error e = fn(row); e.failed()) return e;
  }
}

Expected<size_t> columnIndex(const Row& row, std::string_view name) {
  auto sameName = [&](const std::string& c) {
    return c.size() == name.size() &&
           std::equal(c.begin(), c.end(), name.begin(), [](char a, char b) { return std::tolower(a) == std::tolower(b); });
  };
  for (size_t i = 0; i < row.columns.size(); ++i)
    if (sameName(row.columns[i].name)) return i;
  return Error::format("sql: missing column \"{}\" in the result", name);
}

void RowReader::fail(size_t i, const std::string& why) {
  if (err_.failed()) return;
  std::string name = i < row_.columns.size() ? row_.columns[i].name : "";
  err_ = Error::format("sql: Scan error on column index {}, name \"{}\": {}", i, name, why);
}

bool RowReader::begin(size_t i) {
  if (err_.failed()) return false;
  // Bounds are checked against the values, not the column names: index 3 of a three-value row
  // reports at least 4 expected, not 3.
  if (i >= row_.values.size()) {
    err_ = Error::format("sql: expected at least {} destination arguments in Scan, not {}", i + 1, row_.values.size());
    return false;
  }
  return true;
}

void RowReader::text(size_t i, std::string& out) {
  if (!begin(i)) return;
  const sql::Value& v = row_.values[i];
  if (v.isNull()) return fail(i, "converting NULL to string is unsupported");
  out = v.kind == sql::Value::Kind::Time ? formatUTC(DateTime::fromSQL(v.t)) : sql::asText(v);
}

void RowReader::integer(size_t i, int64_t& out, int bits) {
  // Relies on the caller having passed begin(i), which is what makes the index valid here.
  const sql::Value& v = row_.values[i];
  const std::string type = fmt::format("int{}", bits);
  if (v.isNull()) return fail(i, fmt::format("converting NULL to {} is unsupported", type));
  auto x = sql::asInt64(v);
  if (!x) return fail(i, x.error().text());
  // For 8 bits this is (1 << 7) - 1 = 127, so -128 to 127 passes. 64 bits take the limit directly,
  // since the same formula would overflow int64_t.
  const int64_t max = bits == 64 ? std::numeric_limits<int64_t>::max() : (int64_t{1} << (bits - 1)) - 1;
  if (*x < -max - 1 || *x > max) return fail(i, fmt::format("converting integer {} to {}: value out of range", *x, type));
  out = *x;
}

void RowReader::int8(size_t i, int8_t& out) {
  if (!begin(i)) return;
  // The value goes through a 64-bit temporary so the range check runs before narrowing; on error
  // `out` keeps what it had.
  int64_t x = out;
  integer(i, x, 8);
  if (err_.ok()) out = static_cast<int8_t>(x);
}
void RowReader::int32(size_t i, int32_t& out) {
  if (!begin(i)) return;
  int64_t x = out;
  integer(i, x, 32);
  if (err_.ok()) out = static_cast<int32_t>(x);
}
void RowReader::int64(size_t i, int64_t& out) {
  if (!begin(i)) return;
  integer(i, out, 64);
}

void RowReader::float64(size_t i, double& out) {
  if (!begin(i)) return;
  const sql::Value& v = row_.values[i];
  if (v.isNull()) return fail(i, "converting NULL to float64 is unsupported");
  auto x = sql::asDouble(v);
  if (!x) return fail(i, x.error().text());
  out = *x;
}

void RowReader::time(size_t i, DateTime& out) {
  if (!begin(i)) return;
  const sql::Value& v = row_.values[i];
  if (v.kind == sql::Value::Kind::Time) {
    out = DateTime::fromSQL(v.t);
    return;
  }
  if (v.kind == sql::Value::Kind::Text || v.kind == sql::Value::Kind::Bytes) {
    if (auto t = parseStoredTime(v.str)) {
      out = *t;
      return;
    }
  }
  fail(i, v.kind == sql::Value::Kind::Null ? std::string("converting NULL to time is unsupported")
                                          : fmt::format("converting {:?} to time: invalid syntax", sql::asText(v)));
}

void RowReader::nullableTime(size_t i, std::optional<DateTime>& out) {
  if (!begin(i)) return;
  if (row_.values[i].isNull()) {
    out.reset();
    return;
  }
  // A local takes the conversion, so a value that fails to convert leaves `out` untouched instead
  // of holding a default time.
  DateTime t;
  time(i, t);
  if (err_.ok()) out = t;
}

Expected<int64_t> queryInt64(sql::DB& db, std::string_view query) {
  auto row = queryFirstRow(db, query);
  if (!row) return row.error();
  // NULL is refused as well as an empty result, so an aggregate that can be NULL, such as MAX over
  // no rows, needs a COALESCE in its query.
  int64_t v = 0;
  RowReader r(*row);
  r.int64(0, v);
  if (r.error().failed()) return r.error();
  return v;
}

Expected<std::string> queryText(sql::DB& db, std::string_view query) {
  auto row = queryFirstRow(db, query);
  if (!row) return row.error();
  std::string v;
  RowReader r(*row);
  r.text(0, v);
  if (r.error().failed()) return r.error();
  return v;
}

}  // namespace mavrel::computerease
