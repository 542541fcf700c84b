// Driver "sqlite3": the connection string is the database file's path (or a
// "file:" URI). Values come by storage class; the column's declared type is
// its type name. It opens databases and never makes one.
#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>

#include "sql/driver.h"
#include "sql/odbc_escapes.h"

namespace mavrel::sql::driver {
namespace {

constexpr int kBusyTimeoutMs = 5000;

Error sqliteError(sqlite3* db) { return Error::msg(sqlite3_errmsg(db)); }

// True when nothing but blanks, semicolons and comments is left.
bool onlyTrivia(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    char c = s[i];
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v' || c == ';') {
      ++i;
    } else if (c == '-' && i + 1 < s.size() && s[i + 1] == '-') {
      size_t e = s.find('\n', i);
      i = e == std::string_view::npos ? s.size() : e + 1;
    } else if (c == '/' && i + 1 < s.size() && s[i + 1] == '*') {
      size_t e = s.find("*/", i + 2);
      i = e == std::string_view::npos ? s.size() : e + 2;
    } else {
      return false;
    }
  }
  return true;
}

struct StmtDeleter {
  void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using Stmt = std::unique_ptr<sqlite3_stmt, StmtDeleter>;

// Prepares the first statement of `text`, advancing `text` past it. A null
// statement means the text held only blanks or comments.
Expected<Stmt> prepareNext(sqlite3* db, std::string_view& text) {
  sqlite3_stmt* raw = nullptr;
  const char* tail = nullptr;
  int rc = sqlite3_prepare_v2(db, text.data(), static_cast<int>(text.size()), &raw, &tail);
  Stmt stmt(raw);
  if (rc != SQLITE_OK) return sqliteError(db);
  text.remove_prefix(static_cast<size_t>(tail - text.data()));
  return stmt;
}

// Steps a statement to its end, discarding any rows.
Error runToEnd(sqlite3* db, sqlite3_stmt* stmt) {
  for (;;) {
    int rc = sqlite3_step(stmt);
    if (rc == SQLITE_DONE) return {};
    if (rc != SQLITE_ROW) return sqliteError(db);
  }
}

class SqliteRows : public Rows {
 public:
  SqliteRows(sqlite3* db, Stmt stmt) : db_(db), stmt_(std::move(stmt)) {
    int n = sqlite3_column_count(stmt_.get());
    columns_.resize(n);
    row_.resize(n);
    for (int i = 0; i < n; ++i) {
      const char* name = sqlite3_column_name(stmt_.get(), i);
      const char* decl = sqlite3_column_decltype(stmt_.get(), i);
      columns_[i].name = name ? name : "";
      std::string type = decl ? decl : "";
      std::transform(type.begin(), type.end(), type.begin(), [](unsigned char c) { return std::toupper(c); });
      columns_[i].typeName = std::move(type);
    }
  }

  const std::vector<Column>& columns() const override { return columns_; }
  const std::vector<Value>& row() const override { return row_; }

  Expected<bool> next() override {
    if (done_) return false;
    int rc = sqlite3_step(stmt_.get());
    if (rc == SQLITE_DONE) {
      done_ = true;
      return false;
    }
    if (rc != SQLITE_ROW) {
      done_ = true;
      return sqliteError(db_);
    }
    sqlite3_stmt* s = stmt_.get();
    for (int i = 0; i < static_cast<int>(row_.size()); ++i) {
      Value& v = row_[i];
      switch (sqlite3_column_type(s, i)) {
        case SQLITE_INTEGER:
          v.kind = Value::Kind::Int;
          v.i = sqlite3_column_int64(s, i);
          break;
        case SQLITE_FLOAT:
          v.kind = Value::Kind::Float;
          v.f = sqlite3_column_double(s, i);
          break;
        case SQLITE_TEXT: {
          auto p = reinterpret_cast<const char*>(sqlite3_column_text(s, i));
          v.kind = Value::Kind::Text;
          v.str.assign(p ? p : "", static_cast<size_t>(sqlite3_column_bytes(s, i)));
          break;
        }
        case SQLITE_BLOB: {
          auto p = static_cast<const char*>(sqlite3_column_blob(s, i));
          v.kind = Value::Kind::Bytes;
          v.str.assign(p ? p : "", static_cast<size_t>(sqlite3_column_bytes(s, i)));
          break;
        }
        default:
          v.kind = Value::Kind::Null;
          break;
      }
    }
    return true;
  }

 private:
  sqlite3* db_;
  Stmt stmt_;
  std::vector<Column> columns_;
  std::vector<Value> row_;
  bool done_ = false;
};

// Rows of a text that held no statement at all.
class EmptyRows : public Rows {
 public:
  const std::vector<Column>& columns() const override { return columns_; }
  Expected<bool> next() override { return false; }
  const std::vector<Value>& row() const override { return row_; }

 private:
  std::vector<Column> columns_;
  std::vector<Value> row_;
};

class SqliteConn : public Conn {
 public:
  explicit SqliteConn(sqlite3* db) : db_(db) {}
  ~SqliteConn() override { sqlite3_close_v2(db_); }  // closing undoes an open transaction

  bool broken() const override { return broken_; }

  // BEGIN, with an authorizer that refuses the statements that would end the
  // transaction from inside (a task's own COMMIT would make its writes stay).
  Error beginTransaction() override {
    sqlite3_set_authorizer(db_, &SqliteConn::authorize, this);
    holding_ = true;
    if (Error e = execTransactionStatement("BEGIN"); e.failed()) {
      holding_ = false;
      sqlite3_set_authorizer(db_, nullptr, nullptr);
      return e;
    }
    return {};
  }

  Error rollback() override {
    if (!holding_) return {};
    holding_ = false;
    Error e = execTransactionStatement("ROLLBACK");
    sqlite3_set_authorizer(db_, nullptr, nullptr);
    // After some errors SQLite has rolled back by itself and the ROLLBACK
    // finds nothing to end: undone is undone.
    if (sqlite3_get_autocommit(db_)) return {};
    broken_ = true;
    return e.failed() ? e : Error::msg("the transaction is still open after ROLLBACK");
  }

  // Statements before the last run to their end; the last one's rows are returned.
  Expected<std::unique_ptr<Rows>> query(std::string_view sql) override {
    if (Error e = transactionLost(); e.failed()) return e;
    std::string text = rewriteOdbcEscapes(sql);
    std::string_view rest = text;
    for (;;) {
      auto stmt = prepareNext(db_, rest);
      if (!stmt) return stmt.error();
      if (!*stmt) {
        if (onlyTrivia(rest)) return std::unique_ptr<Rows>(std::make_unique<EmptyRows>());
        continue;
      }
      if (onlyTrivia(rest)) return std::unique_ptr<Rows>(std::make_unique<SqliteRows>(db_, std::move(*stmt)));
      if (Error e = runToEnd(db_, stmt->get()); e.failed()) return e;
    }
  }

  // The whole text as one batch, stopping at the first failing statement.
  Expected<int64_t> exec(std::string_view sql) override {
    if (Error e = transactionLost(); e.failed()) return e;
    std::string text = rewriteOdbcEscapes(sql);
    std::string_view rest = text;
    int64_t affected = 0;
    while (!onlyTrivia(rest)) {
      auto stmt = prepareNext(db_, rest);
      if (!stmt) return stmt.error();
      if (!*stmt) continue;
      if (Error e = runToEnd(db_, stmt->get()); e.failed()) return e;
      if (!sqlite3_stmt_readonly(stmt->get())) affected += sqlite3_changes64(db_);
    }
    return affected;
  }

 private:
  // Some errors (a full disk, an I/O error) make SQLite roll back on its own;
  // what ran after that would commit statement by statement.
  Error transactionLost() const {
    if (!holding_ || !sqlite3_get_autocommit(db_)) return {};
    return Error::msg("the transaction was rolled back after an earlier error; the statement was not run");
  }

  static int authorize(void* self, int action, const char*, const char*, const char*, const char*) {
    if (action == SQLITE_TRANSACTION && static_cast<SqliteConn*>(self)->holding_) return SQLITE_DENY;
    return SQLITE_OK;
  }

  Error execTransactionStatement(const char* text) {
    const bool held = holding_;
    holding_ = false;  // our own statement passes the authorizer
    char* message = nullptr;
    int rc = sqlite3_exec(db_, text, nullptr, nullptr, &message);
    holding_ = held;
    Error e = rc == SQLITE_OK ? Error{} : Error::msg(message ? message : sqlite3_errstr(rc));
    sqlite3_free(message);
    return e;
  }

  sqlite3* db_;
  bool holding_ = false;
  bool broken_ = false;
};

// The file a connection string names: the path itself, or the path part of a
// "file:" URI ("file:/srv/ce.db?mode=ro", "file://localhost/srv/ce.db"),
// percent escapes decoded as SQLite decodes them.
std::string fileNamed(std::string_view cs) {
  if (!cs.starts_with("file:")) return std::string(cs);
  std::string_view uri = cs.substr(5);
  uri = uri.substr(0, uri.find_first_of("?#"));
  if (uri.starts_with("//")) uri = uri.substr(std::min(uri.find('/', 2), uri.size()));
  std::string out;
  for (size_t i = 0; i < uri.size(); ++i) {
    unsigned char byte = 0;
    if (uri[i] == '%' && i + 2 < uri.size() &&
        std::from_chars(uri.data() + i + 1, uri.data() + i + 3, byte, 16).ptr == uri.data() + i + 3) {
      out += static_cast<char>(byte);
      i += 2;
    } else {
      out += uri[i];
    }
  }
  return out;
}

// Why an open failed, in words an operator can act on: a file that is not
// there is named, since a mistyped path is the usual cause.
Error openFailure(sqlite3* db, int rc, std::string_view cs) {
  if (rc == SQLITE_CANTOPEN) {
    const std::string file = fileNamed(cs);
    struct stat st {};
    if (!file.empty() && ::stat(file.c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR))
      return Error::format("sqlite3: database file {} does not exist", file);
  }
  return db ? sqliteError(db) : Error::msg(sqlite3_errstr(rc));
}

}  // namespace

Expected<Connector> sqliteConnector(std::string_view connectionString) {
  std::string path(connectionString);
  return Connector([path]() -> Expected<std::unique_ptr<Conn>> {
    sqlite3* db = nullptr;
    // Never SQLITE_OPEN_CREATE: a mistyped path would become an empty database
    // that every check passes and every task fails on ("no such table").
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
    int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
    if (rc != SQLITE_OK) {
      Error e = openFailure(db, rc, path);
      sqlite3_close_v2(db);
      return e;
    }
    sqlite3_busy_timeout(db, kBusyTimeoutMs);
    sqlite3_extended_result_codes(db, 0);
    return std::unique_ptr<Conn>(std::make_unique<SqliteConn>(db));
  });
}

}  // namespace mavrel::sql::driver
