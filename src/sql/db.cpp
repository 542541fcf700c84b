#include "sql/db.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>

#include "sql/driver.h"
#include "sql/pool.h"

namespace mavrel::sql {

namespace {
std::atomic<int> queryTimeout{0};
std::atomic<int> loginTimeout{0};
}  // namespace

void setLimits(const Limits& limits) {
  queryTimeout = std::max(0, limits.queryTimeoutSeconds);
  loginTimeout = std::max(0, limits.loginTimeoutSeconds);
}

Limits currentLimits() { return Limits{queryTimeout.load(), loginTimeout.load()}; }

Expected<std::shared_ptr<DB>> open(std::string_view driverName, std::string_view connectionString) {
  Expected<driver::Connector> connector = Error::format("sql: unknown driver \"{}\"", driverName);
  if (driverName == "sqlite3") {
    connector = driver::sqliteConnector(connectionString);
  } else if (driverName == "odbc") {
    connector = driver::odbcConnector(connectionString, currentLimits());
  } else if (driverName == "sqlserver") {
    connector = driver::sqlServerConnector(connectionString, currentLimits());
  }
  if (!connector) return connector.error();
  return std::shared_ptr<DB>(std::make_shared<Pool>(std::move(*connector)));
}

Expected<std::unique_ptr<Transaction>> DB::beginRollbackOnly() { return errCannotRollBack(); }

const Error& errCannotRollBack() {
  static const Error e = Error::msg("sql: the driver cannot roll back statements");
  return e;
}

Error driver::cannotRollBack(std::string_view reason) {
  return Error(std::make_shared<WrappedError>(errCannotRollBack().text() + ": " + std::string(reason), errCannotRollBack()));
}

const Error& errNoRows() {
  static const Error e = Error::msg("sql: no rows in result set");
  return e;
}

Expected<std::vector<Value>> queryRow(DB& db, std::string_view sql) {
  auto rows = db.query(sql);
  if (!rows) return rows.error();
  auto more = (*rows)->next();
  if (!more) return more.error();
  if (!*more) return errNoRows();
  return (*rows)->row();
}

namespace {

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

Error cannotConvert(const Value& v, std::string_view to) {
  static constexpr const char* kinds[] = {"NULL", "text", "bytes", "integer", "boolean", "float", "time"};
  if (v.kind == Value::Kind::Text || v.kind == Value::Kind::Bytes) {
    return Error::format("sql: converting {} {:?} to {}: invalid syntax", kinds[static_cast<int>(v.kind)], v.str, to);
  }
  return Error::format("sql: converting {} to {} is unsupported", kinds[static_cast<int>(v.kind)], to);
}

}  // namespace

Expected<int64_t> asInt64(const Value& v) {
  switch (v.kind) {
    case Value::Kind::Int:
      return v.i;
    case Value::Kind::Bool:
      return int64_t{v.b ? 1 : 0};
    case Value::Kind::Float:
      if (std::isfinite(v.f) && std::trunc(v.f) == v.f && std::fabs(v.f) < 9.2e18) return static_cast<int64_t>(v.f);
      return cannotConvert(v, "int64");
    case Value::Kind::Text:
    case Value::Kind::Bytes: {
      std::string_view s = trimmed(v.str);
      if (!s.empty() && s.front() == '+') s.remove_prefix(1);
      int64_t x = 0;
      auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), x);
      if (ec == std::errc() && p != s.data()) {
        std::string_view rest(p, s.data() + s.size() - p);
        if (!rest.empty() && rest.front() == '.' && rest.find_first_not_of('0', 1) == std::string_view::npos) rest = {};
        if (rest.empty()) return x;
      }
      return cannotConvert(v, "int64");
    }
    default:
      return cannotConvert(v, "int64");
  }
}

Expected<double> asDouble(const Value& v) {
  switch (v.kind) {
    case Value::Kind::Float:
      return v.f;
    case Value::Kind::Int:
      return static_cast<double>(v.i);
    case Value::Kind::Bool:
      return v.b ? 1.0 : 0.0;
    case Value::Kind::Text:
    case Value::Kind::Bytes: {
      std::string_view s = trimmed(v.str);
      if (!s.empty() && s.front() == '+') s.remove_prefix(1);
      double x = 0;
      auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), x);
      if (ec == std::errc() && p == s.data() + s.size() && !s.empty()) return x;
      return cannotConvert(v, "float64");
    }
    default:
      return cannotConvert(v, "float64");
  }
}

std::string asText(const Value& v) {
  switch (v.kind) {
    case Value::Kind::Text:
    case Value::Kind::Bytes:
      return v.str;
    case Value::Kind::Int:
      return std::to_string(v.i);
    case Value::Kind::Bool:
      return v.b ? "true" : "false";
    case Value::Kind::Float: {
      char buf[64];
      auto r = std::to_chars(buf, buf + sizeof buf, v.f);
      return std::string(buf, r.ptr);
    }
    default:
      return "";
  }
}

}  // namespace mavrel::sql
