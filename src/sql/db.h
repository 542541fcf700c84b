#pragma once
// The agent's SQL access layer: a pool per driver and connection string, plain
// statement texts without parameters, typed values. Drivers: "sqlite3"
// (SQLite C API), "odbc" (unixODBC, connection string as given) and
// "sqlserver" (SQL Server through ODBC).
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/duration.h"
#include "core/expected.h"

namespace mavrel::sql {

// A point in time as the database delivered it.
struct Time {
  int64_t unixSeconds = 0;    // seconds since 1970-01-01T00:00:00Z
  int32_t nanos = 0;          // 0..999999999
  int32_t offsetSeconds = 0;  // offset from UTC of the zone below
  std::string zone = "UTC";
};

// What each driver delivers:
//  - "sqlite3": by storage class: INTEGER -> Int, REAL -> Float, TEXT -> Text
//    (whatever the declared type), BLOB -> Bytes, NULL -> Null.
//  - "odbc" and "sqlserver": by the column's SQL type: integers -> Int,
//    floating types -> Float, bit -> Bool, binary -> Bytes, GUID -> Bytes (a uniqueidentifier's 16 stored
//    bytes) or Text (uuid, other GUIDs: 8-4-4-4-12 upper case), date/time types -> Time in UTC, exact numerics (decimal,
//    numeric, money) -> Bytes holding the decimal text with the column's scale
//    ("12.5000"), national character types -> Text. Single-byte character types
//    are Bytes as the database stores them for "odbc" (their code page is the
//    database's) and Text for "sqlserver" (the driver converts them).
// The as...() helpers below read any of these forms.
struct Value {
  enum class Kind { Null, Text, Bytes, Int, Bool, Float, Time };
  Kind kind = Kind::Null;
  std::string str;  // Text (UTF-8) or Bytes (raw)
  int64_t i = 0;
  double f = 0;
  bool b = false;
  sql::Time t;

  static Value null() { return {}; }
  static Value text(std::string s) { Value v; v.kind = Kind::Text; v.str = std::move(s); return v; }
  static Value bytes(std::string s) { Value v; v.kind = Kind::Bytes; v.str = std::move(s); return v; }
  static Value integer(int64_t x) { Value v; v.kind = Kind::Int; v.i = x; return v; }
  static Value boolean(bool x) { Value v; v.kind = Kind::Bool; v.b = x; return v; }
  static Value floating(double x) { Value v; v.kind = Kind::Float; v.f = x; return v; }
  static Value time(sql::Time x) { Value v; v.kind = Kind::Time; v.t = std::move(x); return v; }
  bool isNull() const { return kind == Kind::Null; }
};

struct Column {
  std::string name;
  std::string typeName;  // the database's type name, upper case where the driver reports one
};

// A result set, read forward once. Released when destroyed.
class Rows {
 public:
  virtual ~Rows() = default;
  virtual const std::vector<Column>& columns() const = 0;
  // Advances to the next row: true when there is one, false at the end.
  virtual Expected<bool> next() = 0;
  // The current row's values, one per column.
  virtual const std::vector<Value>& row() const = 0;
};

class Transaction;

// A connection pool. Methods may be called from one thread at a time.
// Statement texts go to the driver unchanged, except that "sqlite3" rewrites
// the ODBC escapes {d '...'}, {t '...'} and {ts '...'} into plain literals
// as an ODBC driver would. Error texts are the database's or driver's own.
class DB {
 public:
  virtual ~DB() = default;
  virtual Expected<std::unique_ptr<Rows>> query(std::string_view sql) = 0;
  // Runs the text as one batch; returns the number of affected rows where known.
  virtual Expected<int64_t> exec(std::string_view sql) = 0;
  // Connections idle for longer than this are closed.
  virtual void setConnMaxIdleTime(Duration d) = 0;
  virtual int openConnections() const = 0;
  virtual void close() = 0;
  // Takes one connection out of circulation and holds everything run over it
  // in a transaction that only rollback() ends: nothing of it is ever
  // committed. Fails with errCannotRollBack() (wrapped with the reason) when
  // the driver or the database cannot undo statements, else with the
  // connection's own error. Default: errCannotRollBack().
  virtual Expected<std::unique_ptr<Transaction>> beginRollbackOnly();
};

// Statements over the one connection of a beginRollbackOnly(), for a run
// whose changes must not stay (a dry run). It is a DB so that code written
// against a pool runs over it unchanged; that code's close() does not end the
// transaction. Statements that would end it themselves are refused where the
// driver can tell them ("sqlite3": BEGIN, COMMIT, ROLLBACK fail with "not
// authorized", and after SQLite ended the transaction itself on an error,
// every later statement fails unrun); "odbc" and "sqlserver" pass every text
// through, so a text that commits on its own is not undone. Destroyed before rollback(), it
// rolls back then. One thread at a time, like the pool.
class Transaction : public DB {
 public:
  // Undoes everything run since the start and returns the connection to its
  // pool (in autocommit mode again). A failed rollback closes the connection,
  // which the database then rolls back on its side. Calls after the first
  // do nothing.
  [[nodiscard]] virtual Error rollback() = 0;
};

// The refusal of beginRollbackOnly(): "sql: the driver cannot roll back
// statements", followed by ": <reason>" where the driver gives one.
const Error& errCannotRollBack();
inline bool isCannotRollBack(const Error& e) { return e.is(errCannotRollBack()); }

// Time limits of the connections that pools opened afterwards make, in
// seconds; 0 leaves the driver's own behaviour (no query limit). Set once at
// start-up from the configuration.
struct Limits {
  // Every statement ("odbc" and "sqlserver"): the driver cancels it after this long.
  int queryTimeoutSeconds = 0;
  // Connecting ("odbc"; "sqlserver" takes its own from the connection string).
  int loginTimeoutSeconds = 0;
};
void setLimits(const Limits& limits);
Limits currentLimits();

// Opens a pool; like the usual database layers it does not connect yet.
// Unknown driver names are an error ("sql: unknown driver \"x\"").
// "sqlite3" never creates a database file: the first use of a path (or
// "file:" URI) whose file is missing fails with "sqlite3: database file
// <path> does not exist" and leaves nothing behind; ":memory:" works as ever.
Expected<std::shared_ptr<DB>> open(std::string_view driver, std::string_view connectionString);

// The error of a single-row read that found no row: "sql: no rows in result set".
const Error& errNoRows();
inline bool isNoRows(const Error& e) { return e.is(errNoRows()); }

// Runs a query and returns its first row, or errNoRows() when it has none.
Expected<std::vector<Value>> queryRow(DB& db, std::string_view sql);

// Conversions for values read back: Int, Bool, whole Float values and
// Text/Bytes holding an integer (a fraction of zeros allowed: "12.0000") give
// an integer; NULL and anything else are errors.
Expected<int64_t> asInt64(const Value& v);
// Int, Float, Bool and Text/Bytes holding a decimal number give a double.
Expected<double> asDouble(const Value& v);
// Text and Bytes as they are, numbers in decimal, Bool as true/false, NULL as "".
std::string asText(const Value& v);

}  // namespace mavrel::sql
