// Drivers "odbc" (the connection string goes to SQLDriverConnect as it is) and
// "sqlserver" (SQL Server through an installed ODBC driver, connection string
// translated first). Errors read "<ODBC call>: {SQLSTATE} message", one
// diagnostic record per line.
#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <cctype>
#include <cstring>

#include "sql/driver.h"
#include "sql/odbc_values.h"
#include "sql/sqlserver_connstr.h"
#include "sql/target.h"

namespace mavrel::sql::driver {
namespace {

// SQL Server's own types beyond the ODBC standard.
constexpr SQLSMALLINT kSsTime2 = -154;
constexpr SQLSMALLINT kSsTimestampOffset = -155;

static_assert(sizeof(SQLWCHAR) == sizeof(char16_t), "unixODBC with 2-byte SQLWCHAR expected");

struct Options {
  std::string connectionString;
  int loginTimeoutSeconds = 0;
  // The Unicode entry points (texts in UTF-16); else the ANSI ones (UTF-8 as is).
  bool wide = false;
  // Single-byte character columns as the stored bytes (Kind::Bytes); else
  // converted by the driver and delivered as Text.
  bool narrowTextAsBytes = false;
};

bool ok(SQLRETURN rc) { return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO; }

// The environment lives as long as the process: connections of pools held
// in static caches may be closed after any static of this file is gone.
SQLHENV environment() {
  static SQLHENV env = [] {
    SQLHENV h = SQL_NULL_HENV;
    if (!ok(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &h))) return SQLHENV(SQL_NULL_HENV);
    SQLSetEnvAttr(h, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    return h;
  }();
  return env;
}

const char16_t* u16(const SQLWCHAR* p) { return reinterpret_cast<const char16_t*>(p); }

// The diagnostic records of a failed call. `lost` is set when one says that
// the connection is gone (SQLSTATE class 08).
Error diagError(SQLSMALLINT type, SQLHANDLE h, const char* call, bool wide, bool* lost = nullptr) {
  std::string text = std::string(call) + ": ";
  bool any = false;
  for (SQLSMALLINT i = 1;; ++i) {
    std::string state, message;
    SQLINTEGER native = 0;
    SQLSMALLINT len = 0;
    SQLRETURN rc;
    if (wide) {
      SQLWCHAR st[6] = {0};
      std::vector<SQLWCHAR> msg(4096);
      rc = SQLGetDiagRecW(type, h, i, st, &native, msg.data(), static_cast<SQLSMALLINT>(msg.size()), &len);
      if (!ok(rc)) break;
      state = utf16ToUtf8(u16(st), 5);
      message = utf16ToUtf8(u16(msg.data()), std::min<size_t>(len, msg.size() - 1));
    } else {
      SQLCHAR st[6] = {0};
      std::vector<SQLCHAR> msg(4096);
      rc = SQLGetDiagRec(type, h, i, st, &native, msg.data(), static_cast<SQLSMALLINT>(msg.size()), &len);
      if (!ok(rc)) break;
      state.assign(reinterpret_cast<char*>(st), 5);
      message.assign(reinterpret_cast<char*>(msg.data()), std::min<size_t>(len, msg.size() - 1));
    }
    if (lost && state.rfind("08", 0) == 0) *lost = true;
    if (any) text += '\n';
    text += "{" + state + "} " + message;
    any = true;
  }
  if (!any) text += "no diagnostic record";
  return Error::msg(text);
}

struct StmtHandle {
  SQLHSTMT h = SQL_NULL_HSTMT;
  StmtHandle() = default;
  explicit StmtHandle(SQLHSTMT x) : h(x) {}
  StmtHandle(StmtHandle&& o) noexcept : h(std::exchange(o.h, SQLHSTMT(nullptr))) {}
  StmtHandle& operator=(StmtHandle&&) = delete;
  ~StmtHandle() {
    if (h != SQL_NULL_HSTMT) SQLFreeHandle(SQL_HANDLE_STMT, h);
  }
};

enum class Fetch { Int, Double, Bit, Binary, NarrowBytes, NarrowText, WideText, Decimal, Money, Timestamp, ClockText };

Fetch fetchKind(SQLSMALLINT sqlType, const std::string& typeName, const Options& o) {
  // Money is exact whatever SQL type a driver reports for it (PostgreSQL's
  // driver says FLOAT and formats the amount for display).
  if (typeName == "MONEY" || typeName == "SMALLMONEY") return Fetch::Money;
  switch (sqlType) {
    case SQL_TINYINT:
    case SQL_SMALLINT:
    case SQL_INTEGER:
    case SQL_BIGINT:
      return Fetch::Int;
    case SQL_REAL:
    case SQL_FLOAT:
    case SQL_DOUBLE:
      return Fetch::Double;
    case SQL_BIT:
      return Fetch::Bit;
    case SQL_BINARY:
    case SQL_VARBINARY:
    case SQL_LONGVARBINARY:
    case SQL_GUID:
      return Fetch::Binary;
    case SQL_DECIMAL:
    case SQL_NUMERIC:
      return Fetch::Decimal;
    case SQL_TYPE_DATE:
    case SQL_TYPE_TIMESTAMP:
    case SQL_DATE:
    case SQL_TIMESTAMP:
      return Fetch::Timestamp;
    case SQL_TYPE_TIME:
    case SQL_TIME:
    case kSsTime2:
    case kSsTimestampOffset:
      return Fetch::ClockText;
    case SQL_WCHAR:
    case SQL_WVARCHAR:
    case SQL_WLONGVARCHAR:
      return o.wide ? Fetch::WideText : Fetch::NarrowText;
    case SQL_CHAR:
    case SQL_VARCHAR:
    case SQL_LONGVARCHAR:
      return o.narrowTextAsBytes ? Fetch::NarrowBytes : o.wide ? Fetch::WideText : Fetch::NarrowText;
    default:
      return o.wide ? Fetch::WideText : Fetch::NarrowText;
  }
}

class OdbcConn;

class OdbcRows : public Rows {
 public:
  OdbcRows(OdbcConn& conn, StmtHandle stmt, const Options& o) : conn_(conn), stmt_(std::move(stmt)), opts_(o) {}

  Error describe(SQLSMALLINT count);
  const std::vector<Column>& columns() const override { return columns_; }
  const std::vector<Value>& row() const override { return row_; }
  Expected<bool> next() override;

 private:
  Error fail(const char* call);
  // Reads a variable-length value in pieces into `out`; false for NULL.
  Expected<bool> readLong(SQLUSMALLINT col, SQLSMALLINT ctype, size_t terminator, std::string& out);

  OdbcConn& conn_;
  StmtHandle stmt_;
  const Options& opts_;
  std::vector<Column> columns_;
  std::vector<Fetch> fetch_;
  std::vector<int> scale_;
  std::vector<Value> row_;
  std::vector<char> buf_ = std::vector<char>(64 * 1024);
  std::string scratch_;
  bool done_ = false;
};

class OdbcConn : public Conn {
 public:
  OdbcConn(SQLHDBC dbc, std::shared_ptr<const Options> o) : dbc_(dbc), opts_(std::move(o)) {}
  ~OdbcConn() override {
    SQLDisconnect(dbc_);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
  }
  bool broken() const override { return broken_; }

  Error stmtError(SQLHSTMT h, const char* call) { return diagError(SQL_HANDLE_STMT, h, call, opts_->wide, &broken_); }

  Expected<StmtHandle> execDirect(std::string_view sql, SQLRETURN& rc) {
    SQLHSTMT h = SQL_NULL_HSTMT;
    if (!ok(SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &h))) {
      return diagError(SQL_HANDLE_DBC, dbc_, "SQLAllocHandle", opts_->wide, &broken_);
    }
    StmtHandle stmt(h);
    if (opts_->wide) {
      std::u16string text = utf8ToUtf16(sql);
      rc = SQLExecDirectW(h, reinterpret_cast<SQLWCHAR*>(text.data()), static_cast<SQLINTEGER>(text.size()));
    } else {
      std::string text(sql);
      rc = SQLExecDirect(h, reinterpret_cast<SQLCHAR*>(text.data()), static_cast<SQLINTEGER>(text.size()));
    }
    // No rows touched by an UPDATE or DELETE is a success, not an error.
    if (!ok(rc) && rc != SQL_NO_DATA) return stmtError(h, "SQLExecDirect");
    return stmt;
  }

  // The first result that has columns; statements before it (SET, INSERT...) are passed.
  Expected<std::unique_ptr<Rows>> query(std::string_view sql) override {
    SQLRETURN rc;
    auto stmt = execDirect(sql, rc);
    if (!stmt) return stmt.error();
    SQLHSTMT h = stmt->h;
    SQLSMALLINT count = 0;
    for (;;) {
      if (!ok(SQLNumResultCols(h, &count))) return stmtError(h, "SQLNumResultCols");
      if (count > 0) break;
      rc = SQLMoreResults(h);
      if (rc == SQL_NO_DATA) break;
      if (!ok(rc)) return stmtError(h, "SQLMoreResults");
    }
    auto rows = std::make_unique<OdbcRows>(*this, std::move(*stmt), *opts_);
    if (Error e = rows->describe(count)) return e;
    return std::unique_ptr<Rows>(std::move(rows));
  }

  // The whole text as one batch: every result is stepped through so that a
  // failure of a later statement in the batch is reported.
  Expected<int64_t> exec(std::string_view sql) override {
    SQLRETURN rc;
    auto stmt = execDirect(sql, rc);
    if (!stmt) return stmt.error();
    SQLHSTMT h = stmt->h;
    int64_t affected = 0;
    for (;;) {
      if (rc != SQL_NO_DATA) {
        SQLLEN n = 0;
        if (ok(SQLRowCount(h, &n)) && n > 0) affected += n;
      }
      rc = SQLMoreResults(h);
      if (rc == SQL_NO_DATA) break;
      if (!ok(rc)) return stmtError(h, "SQLMoreResults");
    }
    return affected;
  }

 private:
  SQLHDBC dbc_;
  std::shared_ptr<const Options> opts_;
  bool broken_ = false;
};

Error OdbcRows::fail(const char* call) { return conn_.stmtError(stmt_.h, call); }

Error OdbcRows::describe(SQLSMALLINT count) {
  columns_.resize(count);
  fetch_.resize(count);
  scale_.resize(count);
  row_.resize(count);
  for (SQLSMALLINT i = 0; i < count; ++i) {
    SQLUSMALLINT col = static_cast<SQLUSMALLINT>(i + 1);
    SQLSMALLINT nameLen = 0, sqlType = 0, digits = 0, nullable = 0;
    SQLULEN size = 0;
    std::string name, typeName;
    SQLSMALLINT typeLen = 0;
    if (opts_.wide) {
      SQLWCHAR n[512], t[256];
      if (!ok(SQLDescribeColW(stmt_.h, col, n, 512, &nameLen, &sqlType, &size, &digits, &nullable))) {
        return fail("SQLDescribeCol");
      }
      name = utf16ToUtf8(u16(n), std::min<SQLSMALLINT>(nameLen, 511));
      if (ok(SQLColAttributeW(stmt_.h, col, SQL_DESC_TYPE_NAME, t, sizeof t, &typeLen, nullptr))) {
        typeName = utf16ToUtf8(u16(t), std::min<size_t>(typeLen / sizeof(SQLWCHAR), 255));
      }
    } else {
      SQLCHAR n[1024], t[256];
      if (!ok(SQLDescribeCol(stmt_.h, col, n, 1024, &nameLen, &sqlType, &size, &digits, &nullable))) {
        return fail("SQLDescribeCol");
      }
      name.assign(reinterpret_cast<char*>(n), std::min<SQLSMALLINT>(nameLen, 1023));
      if (ok(SQLColAttribute(stmt_.h, col, SQL_DESC_TYPE_NAME, t, sizeof t, &typeLen, nullptr))) {
        typeName.assign(reinterpret_cast<char*>(t), std::min<size_t>(typeLen, 255));
      }
    }
    std::transform(typeName.begin(), typeName.end(), typeName.begin(), [](unsigned char c) { return std::toupper(c); });
    fetch_[i] = fetchKind(sqlType, typeName, opts_);
    // A money column without a reported scale keeps the fraction it comes with.
    scale_[i] = fetch_[i] == Fetch::Money && digits == 0 ? -1 : digits;
    columns_[i] = {std::move(name), std::move(typeName)};
  }
  return {};
}

Expected<bool> OdbcRows::readLong(SQLUSMALLINT col, SQLSMALLINT ctype, size_t terminator, std::string& out) {
  out.clear();
  const SQLLEN cap = static_cast<SQLLEN>(buf_.size());
  for (bool first = true;; first = false) {
    SQLLEN ind = 0;
    SQLRETURN rc = SQLGetData(stmt_.h, col, ctype, buf_.data(), cap, &ind);
    if (rc == SQL_NO_DATA) return true;  // every piece has been read
    if (!ok(rc)) return fail("SQLGetData");
    if (ind == SQL_NULL_DATA) return !first;
    const SQLLEN room = cap - static_cast<SQLLEN>(terminator);
    if (ind != SQL_NO_TOTAL && ind <= room) {
      out.append(buf_.data(), static_cast<size_t>(ind));
      return true;
    }
    out.append(buf_.data(), static_cast<size_t>(room));  // a piece of a longer value
  }
}

Expected<bool> OdbcRows::next() {
  if (done_) return false;
  SQLRETURN rc = SQLFetch(stmt_.h);
  if (rc == SQL_NO_DATA) {
    done_ = true;
    return false;
  }
  if (!ok(rc)) {
    done_ = true;
    return fail("SQLFetch");
  }
  for (size_t i = 0; i < row_.size(); ++i) {
    SQLUSMALLINT col = static_cast<SQLUSMALLINT>(i + 1);
    Value& v = row_[i];
    SQLLEN ind = 0;
    switch (fetch_[i]) {
      case Fetch::Int: {
        SQLBIGINT x = 0;
        if (!ok(SQLGetData(stmt_.h, col, SQL_C_SBIGINT, &x, sizeof x, &ind))) return fail("SQLGetData");
        v.kind = ind == SQL_NULL_DATA ? Value::Kind::Null : Value::Kind::Int;
        v.i = x;
        break;
      }
      case Fetch::Double: {
        double x = 0;
        if (!ok(SQLGetData(stmt_.h, col, SQL_C_DOUBLE, &x, sizeof x, &ind))) return fail("SQLGetData");
        v.kind = ind == SQL_NULL_DATA ? Value::Kind::Null : Value::Kind::Float;
        v.f = x;
        break;
      }
      case Fetch::Bit: {
        unsigned char x = 0;
        if (!ok(SQLGetData(stmt_.h, col, SQL_C_BIT, &x, sizeof x, &ind))) return fail("SQLGetData");
        v.kind = ind == SQL_NULL_DATA ? Value::Kind::Null : Value::Kind::Bool;
        v.b = x != 0;
        break;
      }
      case Fetch::Timestamp: {
        SQL_TIMESTAMP_STRUCT ts{};
        if (!ok(SQLGetData(stmt_.h, col, SQL_C_TYPE_TIMESTAMP, &ts, sizeof ts, &ind))) return fail("SQLGetData");
        if (ind == SQL_NULL_DATA) {
          v.kind = Value::Kind::Null;
        } else {
          v.kind = Value::Kind::Time;
          v.t = makeTime(ts.year, ts.month, ts.day, ts.hour, ts.minute, ts.second, static_cast<int32_t>(ts.fraction));
        }
        break;
      }
      case Fetch::Binary:
      case Fetch::NarrowBytes:
      case Fetch::NarrowText:
      case Fetch::Decimal:
      case Fetch::Money:
      case Fetch::ClockText: {
        bool binary = fetch_[i] == Fetch::Binary;
        auto got = readLong(col, binary ? SQL_C_BINARY : SQL_C_CHAR, binary ? 0 : 1, v.str);
        if (!got) return got.error();
        if (!*got) {
          v.kind = Value::Kind::Null;
        } else if (fetch_[i] == Fetch::Decimal) {
          v.kind = Value::Kind::Bytes;
          v.str = normalizeDecimal(v.str, scale_[i]);
        } else if (fetch_[i] == Fetch::Money) {
          v.kind = Value::Kind::Bytes;
          v.str = normalizeMoney(v.str, scale_[i]);
        } else if (fetch_[i] == Fetch::ClockText) {
          auto t = parseTimeText(v.str);
          if (!t) return t.error();
          v.kind = Value::Kind::Time;
          v.t = std::move(*t);
        } else {
          v.kind = fetch_[i] == Fetch::NarrowText ? Value::Kind::Text : Value::Kind::Bytes;
        }
        break;
      }
      case Fetch::WideText: {
        auto got = readLong(col, SQL_C_WCHAR, sizeof(SQLWCHAR), scratch_);
        if (!got) return got.error();
        v.kind = *got ? Value::Kind::Text : Value::Kind::Null;
        v.str = utf16ToUtf8(reinterpret_cast<const char16_t*>(scratch_.data()), scratch_.size() / sizeof(char16_t));
        break;
      }
    }
  }
  return true;
}

Expected<std::unique_ptr<Conn>> connect(const std::shared_ptr<const Options>& o) {
  SQLHENV env = environment();
  if (env == SQL_NULL_HENV) return Error::msg("SQLAllocHandle: cannot allocate the ODBC environment");
  SQLHDBC dbc = SQL_NULL_HDBC;
  if (!ok(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc))) {
    return diagError(SQL_HANDLE_ENV, env, "SQLAllocHandle", false);
  }
  if (o->loginTimeoutSeconds > 0) {
    SQLSetConnectAttr(dbc, SQL_ATTR_LOGIN_TIMEOUT, reinterpret_cast<SQLPOINTER>(static_cast<intptr_t>(o->loginTimeoutSeconds)), 0);
  }
  SQLRETURN rc;
  if (o->wide) {
    std::u16string text = utf8ToUtf16(o->connectionString);
    rc = SQLDriverConnectW(dbc, nullptr, reinterpret_cast<SQLWCHAR*>(text.data()), static_cast<SQLSMALLINT>(text.size()),
                           nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT);
  } else {
    std::string text = o->connectionString;
    rc = SQLDriverConnect(dbc, nullptr, reinterpret_cast<SQLCHAR*>(text.data()), static_cast<SQLSMALLINT>(text.size()),
                          nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT);
  }
  if (!ok(rc)) {
    Error e = diagError(SQL_HANDLE_DBC, dbc, "SQLDriverConnect", o->wide);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    return e;
  }
  return std::unique_ptr<Conn>(std::make_unique<OdbcConn>(dbc, o));
}

// The names of the drivers registered with the driver manager.
std::vector<std::string> installedDrivers() {
  std::vector<std::string> names;
  SQLHENV env = environment();
  if (env == SQL_NULL_HENV) return names;
  SQLCHAR desc[512], attrs[2048];
  SQLSMALLINT descLen = 0, attrLen = 0;
  SQLUSMALLINT dir = SQL_FETCH_FIRST;
  while (ok(SQLDrivers(env, dir, desc, sizeof desc, &descLen, attrs, sizeof attrs, &attrLen))) {
    names.emplace_back(reinterpret_cast<char*>(desc));
    dir = SQL_FETCH_NEXT;
  }
  return names;
}

}  // namespace

Expected<Connector> odbcConnector(std::string_view connectionString) {
  auto o = std::make_shared<Options>();
  o->connectionString = std::string(connectionString);
  o->narrowTextAsBytes = true;
  std::shared_ptr<const Options> opts = o;
  return Connector([opts] { return connect(opts); });
}

Expected<Connector> sqlServerConnector(std::string_view connectionString) {
  std::string driver = pickSqlServerOdbcDriver(installedDrivers());
  if (driver.empty()) {
    return Error::msg("sqlserver: no SQL Server ODBC driver is installed (FreeTDS or ODBC Driver 17/18 for SQL Server)");
  }
  auto target = translateSqlServerConnString(connectionString, driver);
  if (!target) return target.error();
  auto o = std::make_shared<Options>();
  o->connectionString = std::move(target->connectionString);
  o->loginTimeoutSeconds = target->loginTimeoutSeconds;
  o->wide = true;
  std::shared_ptr<const Options> opts = o;
  return Connector([opts] { return connect(opts); });
}

}  // namespace mavrel::sql::driver

namespace mavrel::sql {

std::string odbcDriverOfDsn(std::string_view dsn) {
  SQLHENV env = driver::environment();
  if (env == SQL_NULL_HENV) return "";
  SQLCHAR name[256], desc[512];
  SQLSMALLINT nameLen = 0, descLen = 0;
  SQLUSMALLINT dir = SQL_FETCH_FIRST;
  while (driver::ok(SQLDataSources(env, dir, name, sizeof name, &nameLen, desc, sizeof desc, &descLen))) {
    if (std::string_view(reinterpret_cast<char*>(name)) == dsn) return reinterpret_cast<char*>(desc);
    dir = SQL_FETCH_NEXT;
  }
  return "";
}

std::string pickedSqlServerDriver() { return pickSqlServerOdbcDriver(driver::installedDrivers()); }

}  // namespace mavrel::sql
