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
  int queryTimeoutSeconds = 0;  // 0: none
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

enum class Fetch { Int, Double, Bit, Binary, NarrowBytes, NarrowText, WideText, Decimal, Money, Timestamp, ClockText, Guid };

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
      return Fetch::Binary;
    case SQL_GUID:
      return Fetch::Guid;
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

// Rows are fetched in blocks into buffers bound per column; how one column is read.
struct ColumnBuffer {
  bool bound = false;
  SQLSMALLINT ctype = 0;
  SQLLEN width = 0;       // bytes per row in `data`
  size_t terminator = 0;  // bytes of the terminating NUL the driver adds
  std::vector<char> data;
  std::vector<SQLLEN> ind;
};

// Character columns up to this many characters are bound whole. Longer and
// unbounded ones (text, varchar(max), binary) are bound with a buffer of this
// size, which holds most of their values; a longer value is then read in
// pieces with SQLGetData.
constexpr SQLULEN kMaxBoundChars = 1024;
constexpr size_t kRowsPerBlock = 512;
// The bound buffers of one statement stay below this size.
constexpr size_t kBlockBudgetBytes = 2 * 1024 * 1024;

// The buffer a column of this kind and declared size is bound to.
ColumnBuffer bufferFor(Fetch kind, SQLSMALLINT sqlType, SQLULEN size) {
  ColumnBuffer b;
  b.bound = true;
  bool boundedChars = size > 0 && size <= kMaxBoundChars && sqlType != SQL_LONGVARCHAR &&
                      sqlType != SQL_WLONGVARCHAR && sqlType != SQL_LONGVARBINARY;
  switch (kind) {
    case Fetch::Int:
      b.ctype = SQL_C_SBIGINT, b.width = sizeof(SQLBIGINT);
      break;
    case Fetch::Double:
      b.ctype = SQL_C_DOUBLE, b.width = sizeof(double);
      break;
    case Fetch::Bit:
      b.ctype = SQL_C_BIT, b.width = 1;
      break;
    case Fetch::Timestamp:
      b.ctype = SQL_C_TYPE_TIMESTAMP, b.width = sizeof(SQL_TIMESTAMP_STRUCT);
      break;
    case Fetch::Guid:
      b.ctype = SQL_C_GUID, b.width = sizeof(SQLGUID);
      break;
    case Fetch::Decimal:
    case Fetch::Money:
    case Fetch::ClockText:
      // Digits, sign, point, currency sign and grouping, or a date, time and offset.
      b.ctype = SQL_C_CHAR, b.terminator = 1;
      b.width = static_cast<SQLLEN>(std::max<SQLULEN>(64, boundedChars ? 2 * size + 8 : 0));
      break;
    case Fetch::NarrowBytes:
    case Fetch::NarrowText:
      // Up to four bytes a character in a multi-byte encoding.
      b.ctype = SQL_C_CHAR, b.terminator = 1;
      b.width = static_cast<SQLLEN>(4 * (boundedChars ? size : kMaxBoundChars) + 1);
      break;
    case Fetch::WideText:
      // A character outside the basic plane takes two UTF-16 units.
      b.ctype = SQL_C_WCHAR, b.terminator = sizeof(SQLWCHAR);
      b.width = static_cast<SQLLEN>((2 * (boundedChars ? size : kMaxBoundChars) + 1) * sizeof(SQLWCHAR));
      break;
    case Fetch::Binary:
      b.ctype = SQL_C_BINARY, b.width = static_cast<SQLLEN>(boundedChars ? size : kMaxBoundChars);
      break;
  }
  return b;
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
  Error bindBlock();
  Expected<bool> fetchBlock();
  // The value of an unbound column, read with SQLGetData.
  Error readCell(size_t i);
  // The value of a bound column in row `r` of the block.
  Error takeBound(size_t i, size_t r);
  // Reads a variable-length value in pieces into `out`; false for NULL.
  Expected<bool> readLong(SQLUSMALLINT col, SQLSMALLINT ctype, size_t terminator, std::string& out);
  // Turns the raw text or bytes of a column in `v.str` into its value.
  Error finishVarying(size_t i, Value& v);

  OdbcConn& conn_;
  StmtHandle stmt_;
  const Options& opts_;
  std::vector<Column> columns_;
  std::vector<Fetch> fetch_;
  std::vector<int> scale_;
  std::vector<ColumnBuffer> bufs_;
  std::vector<Value> row_;
  std::vector<char> buf_ = std::vector<char>(64 * 1024);
  std::string scratch_;
  size_t blockRows_ = 1;
  SQLULEN fetched_ = 0;
  size_t cur_ = 0;
  std::vector<SQLUSMALLINT> status_;
  bool anyUnbound_ = false;
  bool done_ = false;
};

class OdbcConn : public Conn {
 public:
  OdbcConn(SQLHDBC dbc, std::shared_ptr<const Options> o) : dbc_(dbc), opts_(std::move(o)) {}
  ~OdbcConn() override {
    // A driver refuses to disconnect inside a transaction; undoing it is the only safe end.
    if (inTransaction_) SQLEndTran(SQL_HANDLE_DBC, dbc_, SQL_ROLLBACK);
    SQLDisconnect(dbc_);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
  }
  bool broken() const override { return broken_; }

  Error beginTransaction() override {
    SQLUSMALLINT capable = SQL_TC_NONE;
    if (!ok(SQLGetInfo(dbc_, SQL_TXN_CAPABLE, &capable, sizeof capable, nullptr)))
      return cannotRollBack(diagError(SQL_HANDLE_DBC, dbc_, "SQLGetInfo", opts_->wide).text());
    if (capable == SQL_TC_NONE) return cannotRollBack("the ODBC driver reports no transaction support");
    // There a CREATE or DROP in a task's text would commit everything before it.
    if (capable == SQL_TC_DDL_COMMIT)
      return cannotRollBack("the ODBC driver commits the transaction at a data definition statement");
    if (!ok(SQLSetConnectAttr(dbc_, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0)))
      return cannotRollBack(diagError(SQL_HANDLE_DBC, dbc_, "SQLSetConnectAttr", opts_->wide, &broken_).text());
    inTransaction_ = true;
    return {};
  }

  Error rollback() override {
    if (!inTransaction_) return {};
    if (!ok(SQLEndTran(SQL_HANDLE_DBC, dbc_, SQL_ROLLBACK))) {
      broken_ = true;  // closed by the pool; the server undoes what it still holds
      return diagError(SQL_HANDLE_DBC, dbc_, "SQLEndTran", opts_->wide);
    }
    inTransaction_ = false;
    if (!ok(SQLSetConnectAttr(dbc_, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), 0)))
      broken_ = true;  // rolled back, but not fit for the autocommit work of the pool
    return {};
  }

  // What SQLGetData allows beside bound columns (SQL_GD_* bits).
  SQLUINTEGER getDataExtensions() {
    if (!getDataKnown_) {
      SQLUINTEGER bits = 0;
      if (ok(SQLGetInfo(dbc_, SQL_GETDATA_EXTENSIONS, &bits, sizeof bits, nullptr))) getDataBits_ = bits;
      getDataKnown_ = true;
    }
    return getDataBits_;
  }

  Error stmtError(SQLHSTMT h, const char* call) { return diagError(SQL_HANDLE_STMT, h, call, opts_->wide, &broken_); }

  Expected<StmtHandle> execDirect(std::string_view sql, SQLRETURN& rc) {
    SQLHSTMT h = SQL_NULL_HSTMT;
    if (!ok(SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &h))) {
      return diagError(SQL_HANDLE_DBC, dbc_, "SQLAllocHandle", opts_->wide, &broken_);
    }
    StmtHandle stmt(h);
    // Best effort, like the login timeout: a driver without the attribute runs unlimited.
    if (opts_->queryTimeoutSeconds > 0) {
      SQLSetStmtAttr(h, SQL_ATTR_QUERY_TIMEOUT,
                     reinterpret_cast<SQLPOINTER>(static_cast<intptr_t>(opts_->queryTimeoutSeconds)), 0);
    }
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
    if (Error e = rows->describe(count); e.failed()) return e;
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
  bool inTransaction_ = false;
  bool getDataKnown_ = false;
  SQLUINTEGER getDataBits_ = 0;
};

Error OdbcRows::fail(const char* call) { return conn_.stmtError(stmt_.h, call); }

Error OdbcRows::describe(SQLSMALLINT count) {
  columns_.resize(count);
  fetch_.resize(count);
  scale_.resize(count);
  bufs_.resize(count);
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
    bufs_[i] = bufferFor(fetch_[i], sqlType, size);
    columns_[i] = {std::move(name), std::move(typeName)};
  }
  return bindBlock();
}

Error OdbcRows::bindBlock() {
  const SQLUINTEGER ext = conn_.getDataExtensions();
  // A bound text or binary value can be longer than the size the driver
  // declared (SQLite does not enforce declared sizes); it is then read again
  // with SQLGetData, which not every driver allows on bound columns.
  bool anyVarying = false;
  for (auto& b : bufs_) {
    if (b.bound && (b.terminator > 0 || b.ctype == SQL_C_BINARY)) {
      if (!(ext & SQL_GD_BOUND)) b.bound = false;
      anyVarying = anyVarying || b.bound;
    }
  }
  size_t firstUnbound = bufs_.size();
  for (size_t i = 0; i < bufs_.size(); ++i) {
    if (!bufs_[i].bound) {
      firstUnbound = i;
      break;
    }
  }
  anyUnbound_ = firstUnbound < bufs_.size();
  // Some drivers read unbound columns only after the last bound one.
  if (anyUnbound_ && !(ext & SQL_GD_ANY_COLUMN)) {
    for (size_t i = firstUnbound; i < bufs_.size(); ++i) bufs_[i].bound = false;
  }
  size_t rowBytes = 0;
  for (const auto& b : bufs_) rowBytes += b.bound ? static_cast<size_t>(b.width) + sizeof(SQLLEN) : 0;
  blockRows_ = rowBytes == 0 ? kRowsPerBlock : std::clamp<size_t>(kBlockBudgetBytes / rowBytes, 1, kRowsPerBlock);
  // Unbound columns of a row in a block (and values longer than their
  // buffer) are read after positioning on the row, which not every driver
  // allows.
  if ((anyUnbound_ || anyVarying) && !(ext & SQL_GD_BLOCK)) blockRows_ = 1;
  if (blockRows_ > 1 &&
      !ok(SQLSetStmtAttr(stmt_.h, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(blockRows_), 0))) {
    blockRows_ = 1;
  }
  // A driver may settle on a smaller block than asked for.
  SQLULEN granted = 0;
  if (blockRows_ > 1 && ok(SQLGetStmtAttr(stmt_.h, SQL_ATTR_ROW_ARRAY_SIZE, &granted, 0, nullptr)) && granted > 0 &&
      granted < blockRows_) {
    blockRows_ = granted;
  }
  status_.assign(blockRows_, SQL_ROW_SUCCESS);
  if (blockRows_ > 1) {
    SQLSetStmtAttr(stmt_.h, SQL_ATTR_ROW_STATUS_PTR, status_.data(), 0);
    SQLSetStmtAttr(stmt_.h, SQL_ATTR_ROWS_FETCHED_PTR, &fetched_, 0);
  }
  for (size_t i = 0; i < bufs_.size(); ++i) {
    auto& b = bufs_[i];
    if (!b.bound) continue;
    b.data.assign(static_cast<size_t>(b.width) * blockRows_, 0);
    b.ind.assign(blockRows_, 0);
    if (!ok(SQLBindCol(stmt_.h, static_cast<SQLUSMALLINT>(i + 1), b.ctype, b.data.data(), b.width, b.ind.data()))) {
      return fail("SQLBindCol");
    }
  }
  return {};
}

Expected<bool> OdbcRows::fetchBlock() {
  fetched_ = 0;
  SQLRETURN rc = SQLFetch(stmt_.h);
  if (rc == SQL_NO_DATA) return false;
  if (!ok(rc)) return fail("SQLFetch");
  if (blockRows_ == 1) {
    fetched_ = 1;
    return true;
  }
  for (SQLULEN r = 0; r < fetched_; ++r) {
    if (status_[r] == SQL_ROW_ERROR) return fail("SQLFetch");
  }
  return fetched_ > 0;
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

Error OdbcRows::finishVarying(size_t i, Value& v) {
  switch (fetch_[i]) {
    case Fetch::Decimal:
      v.kind = Value::Kind::Bytes;
      v.str = normalizeDecimal(v.str, scale_[i]);
      break;
    case Fetch::Money:
      v.kind = Value::Kind::Bytes;
      v.str = normalizeMoney(v.str, scale_[i]);
      break;
    case Fetch::ClockText: {
      auto t = parseTimeText(v.str);
      if (!t) return t.error();
      v.kind = Value::Kind::Time;
      v.t = std::move(*t);
      break;
    }
    case Fetch::NarrowText:
      v.kind = Value::Kind::Text;
      break;
    default:
      v.kind = Value::Kind::Bytes;
      break;
  }
  return {};
}

// Only a SQL Server uniqueidentifier is kept as its 16 stored bytes (the
// export's own rule turns those into text); any other GUID column (a
// PostgreSQL uuid) is its canonical text.
void setGuid(Value& v, const SQLGUID& g, bool storedBytes) {
  if (storedBytes) {
    v.kind = Value::Kind::Bytes;
    v.str.resize(16);
    char* p = v.str.data();
    for (int k = 0; k < 4; ++k) p[k] = static_cast<char>(g.Data1 >> (8 * k));
    for (int k = 0; k < 2; ++k) p[4 + k] = static_cast<char>(g.Data2 >> (8 * k));
    for (int k = 0; k < 2; ++k) p[6 + k] = static_cast<char>(g.Data3 >> (8 * k));
    std::memcpy(p + 8, g.Data4, 8);
    return;
  }
  static constexpr char hex[] = "0123456789ABCDEF";
  v.kind = Value::Kind::Text;
  v.str.resize(36);
  char* p = v.str.data();
  auto put = [&p](uint64_t x, int digits) {
    for (int k = digits - 1; k >= 0; --k) *p++ = hex[(x >> (4 * k)) & 15];
  };
  put(g.Data1, 8);
  *p++ = '-';
  put(g.Data2, 4);
  *p++ = '-';
  put(g.Data3, 4);
  *p++ = '-';
  put((uint64_t{g.Data4[0]} << 8) | g.Data4[1], 4);
  *p++ = '-';
  for (int k = 2; k < 8; ++k) put(g.Data4[k], 2);
}

void setTimestamp(Value& v, const SQL_TIMESTAMP_STRUCT& ts) {
  v.kind = Value::Kind::Time;
  v.t = makeTime(ts.year, ts.month, ts.day, ts.hour, ts.minute, ts.second, static_cast<int32_t>(ts.fraction));
}

Error OdbcRows::takeBound(size_t i, size_t r) {
  ColumnBuffer& b = bufs_[i];
  Value& v = row_[i];
  const SQLLEN ind = b.ind[r];
  if (ind == SQL_NULL_DATA) {
    v.kind = Value::Kind::Null;
    return {};
  }
  const char* p = b.data.data() + r * static_cast<size_t>(b.width);
  switch (fetch_[i]) {
    case Fetch::Int: {
      SQLBIGINT x;
      std::memcpy(&x, p, sizeof x);
      v.kind = Value::Kind::Int;
      v.i = x;
      return {};
    }
    case Fetch::Double:
      v.kind = Value::Kind::Float;
      std::memcpy(&v.f, p, sizeof v.f);
      return {};
    case Fetch::Bit:
      v.kind = Value::Kind::Bool;
      v.b = *p != 0;
      return {};
    case Fetch::Timestamp: {
      SQL_TIMESTAMP_STRUCT ts;
      std::memcpy(&ts, p, sizeof ts);
      setTimestamp(v, ts);
      return {};
    }
    case Fetch::Guid: {
      SQLGUID g;
      std::memcpy(&g, p, sizeof g);
      setGuid(v, g, columns_[i].typeName == "UNIQUEIDENTIFIER");
      return {};
    }
    default:
      break;
  }
  // A value longer than the buffer (a driver that under-reports a column's
  // size) is read again whole.
  if (ind == SQL_NO_TOTAL || ind > b.width - static_cast<SQLLEN>(b.terminator)) {
    if (blockRows_ > 1 && !ok(SQLSetPos(stmt_.h, static_cast<SQLSETPOSIROW>(r + 1), SQL_POSITION, SQL_LOCK_NO_CHANGE))) {
      return fail("SQLSetPos");
    }
    return readCell(i);
  }
  if (fetch_[i] == Fetch::WideText) {
    v.kind = Value::Kind::Text;
    v.str.clear();
    appendUtf16AsUtf8(v.str, reinterpret_cast<const char16_t*>(p), static_cast<size_t>(ind) / sizeof(char16_t));
    return {};
  }
  v.str.assign(p, static_cast<size_t>(ind));
  return finishVarying(i, v);
}

Error OdbcRows::readCell(size_t i) {
  SQLUSMALLINT col = static_cast<SQLUSMALLINT>(i + 1);
  Value& v = row_[i];
  SQLLEN ind = 0;
  switch (fetch_[i]) {
    case Fetch::Int: {
      SQLBIGINT x = 0;
      if (!ok(SQLGetData(stmt_.h, col, SQL_C_SBIGINT, &x, sizeof x, &ind))) return fail("SQLGetData");
      v.kind = ind == SQL_NULL_DATA ? Value::Kind::Null : Value::Kind::Int;
      v.i = x;
      return {};
    }
    case Fetch::Double: {
      double x = 0;
      if (!ok(SQLGetData(stmt_.h, col, SQL_C_DOUBLE, &x, sizeof x, &ind))) return fail("SQLGetData");
      v.kind = ind == SQL_NULL_DATA ? Value::Kind::Null : Value::Kind::Float;
      v.f = x;
      return {};
    }
    case Fetch::Bit: {
      unsigned char x = 0;
      if (!ok(SQLGetData(stmt_.h, col, SQL_C_BIT, &x, sizeof x, &ind))) return fail("SQLGetData");
      v.kind = ind == SQL_NULL_DATA ? Value::Kind::Null : Value::Kind::Bool;
      v.b = x != 0;
      return {};
    }
    case Fetch::Timestamp: {
      SQL_TIMESTAMP_STRUCT ts{};
      if (!ok(SQLGetData(stmt_.h, col, SQL_C_TYPE_TIMESTAMP, &ts, sizeof ts, &ind))) return fail("SQLGetData");
      if (ind == SQL_NULL_DATA) {
        v.kind = Value::Kind::Null;
      } else {
        setTimestamp(v, ts);
      }
      return {};
    }
    case Fetch::Guid: {
      SQLGUID g{};
      if (!ok(SQLGetData(stmt_.h, col, SQL_C_GUID, &g, sizeof g, &ind))) return fail("SQLGetData");
      if (ind == SQL_NULL_DATA) {
        v.kind = Value::Kind::Null;
      } else {
        setGuid(v, g, columns_[i].typeName == "UNIQUEIDENTIFIER");
      }
      return {};
    }
    case Fetch::WideText: {
      auto got = readLong(col, SQL_C_WCHAR, sizeof(SQLWCHAR), scratch_);
      if (!got) return got.error();
      v.kind = *got ? Value::Kind::Text : Value::Kind::Null;
      v.str.clear();
      appendUtf16AsUtf8(v.str, reinterpret_cast<const char16_t*>(scratch_.data()), scratch_.size() / sizeof(char16_t));
      return {};
    }
    default: {
      bool binary = fetch_[i] == Fetch::Binary;
      auto got = readLong(col, binary ? SQL_C_BINARY : SQL_C_CHAR, binary ? 0 : 1, v.str);
      if (!got) return got.error();
      if (!*got) {
        v.kind = Value::Kind::Null;
        return {};
      }
      return finishVarying(i, v);
    }
  }
}

Expected<bool> OdbcRows::next() {
  if (done_) return false;
  if (++cur_ >= fetched_) {
    auto more = fetchBlock();
    if (!more || !*more) {
      done_ = true;
      return more;
    }
    cur_ = 0;
  }
  if (anyUnbound_ && blockRows_ > 1 &&
      !ok(SQLSetPos(stmt_.h, static_cast<SQLSETPOSIROW>(cur_ + 1), SQL_POSITION, SQL_LOCK_NO_CHANGE))) {
    done_ = true;
    return fail("SQLSetPos");
  }
  for (size_t i = 0; i < row_.size(); ++i) {
    Error e = bufs_[i].bound ? takeBound(i, cur_) : readCell(i);
    if (e.failed()) {
      done_ = true;
      return e;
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

Expected<Connector> odbcConnector(std::string_view connectionString, const Limits& limits) {
  auto o = std::make_shared<Options>();
  o->connectionString = std::string(connectionString);
  o->loginTimeoutSeconds = limits.loginTimeoutSeconds;
  o->queryTimeoutSeconds = limits.queryTimeoutSeconds;
  o->narrowTextAsBytes = true;
  std::shared_ptr<const Options> opts = o;
  return Connector([opts] { return connect(opts); });
}

Expected<Connector> sqlServerConnector(std::string_view connectionString, const Limits& limits) {
  std::string driver = pickSqlServerOdbcDriver(installedDrivers());
  if (driver.empty()) {
    return Error::msg("sqlserver: no SQL Server ODBC driver is installed (FreeTDS or ODBC Driver 17/18 for SQL Server)");
  }
  auto target = translateSqlServerConnString(connectionString, driver);
  if (!target) return target.error();
  auto o = std::make_shared<Options>();
  o->connectionString = std::move(target->connectionString);
  o->loginTimeoutSeconds = target->loginTimeoutSeconds;
  o->queryTimeoutSeconds = limits.queryTimeoutSeconds;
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
