/*
 * Builds a SQLite test database from SQL scripts of the source tree and gives tests ways to change
 * it, read it and make writes to it fail. Setup and checks open the file directly through the
 * SQLite C API, one connection per call, apart from the agent's drivers that open() goes through.
 * Errors are reported to GoogleTest without stopping the test, so a caller goes on with an empty
 * result or a null pointer. Forced failures are triggers stored in the file itself, so they act on
 * other connections too.
 */
#include "testing/ce_database.h"

#include <algorithm>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace mavrel::computerease::testing {
namespace {

struct SqliteFile {
  sqlite3* db = nullptr;
  explicit SqliteFile(const std::string& path) {
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) ADD_FAILURE() << "cannot open " << path;
    // Test databases need no durability; syncing each statement costs seconds.
    sqlite3_exec(db, "PRAGMA synchronous=OFF", nullptr, nullptr, nullptr);
  }
  ~SqliteFile() { sqlite3_close(db); }
};

}  // namespace

std::string readSourceFile(const std::string& relativePath) {
  std::ifstream in(std::string(MAVREL_SOURCE_DIR) + "/" + relativePath, std::ios::binary);
  if (!in) ADD_FAILURE() << "cannot read " << relativePath;
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// One transaction around schema and seed avoids a commit for each statement. dir_ must be declared
// before path_, which is built from it.
CeDatabase::CeDatabase(Seed seed) : dir_("ce"), path_(dir_.file("ce.db")) {
  std::filesystem::create_directories(dataDir());
  std::string script = readSourceFile("tools/devcloud/sample-data/computerease-schema.sql");
  if (seed == Seed::Yes) script += readSourceFile("tools/devcloud/sample-data/computerease-seed.sql");
  exec("BEGIN;\n" + script + "\nCOMMIT;");
}

std::string CeDatabase::sqliteDsn() const {
  // SQLite ignores query parameters it does not know; the one below only
  // carries the DBQ entry that the attachment code looks for.
  return "file:" + path_ + "?cedata=1;DBQ=" + dataDir();
}

std::string CeDatabase::odbcDsn() const { return "Driver=SQLite3;Database=" + path_ + ";DBQ=" + dataDir(); }

std::string CeDatabase::dsn(const std::string& driver) const { return driver == "odbc" ? odbcDsn() : sqliteDsn(); }

config::ClientConfig CeDatabase::client(const std::string& driver, bool withDataFolder) const {
  config::ClientConfig c;
  c.ClientID = "client-1";
  c.DBDriver = driver;
  // Without the data folder the sqlite3 text is the bare path and the ODBC text has no DBQ entry.
  if (withDataFolder) c.DBString = dsn(driver);
  else c.DBString = driver == "odbc" ? "Driver=SQLite3;Database=" + path_ : path_;
  return c;
}

std::shared_ptr<sql::DB> CeDatabase::open(const std::string& driver) const {
  auto db = sql::open(driver, dsn(driver));
  if (!db) {
    ADD_FAILURE() << db.error().text();
    return nullptr;
  }
  return *db;
}

// Statements run in order up to the first error; those before it stay done unless the text opens
// its own transaction.
void CeDatabase::exec(const std::string& sql) const {
  SqliteFile f(path_);
  char* err = nullptr;
  if (sqlite3_exec(f.db, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
    ADD_FAILURE() << "setup statement failed: " << (err ? err : "?") << "\n" << sql;
    sqlite3_free(err);
  }
}

std::vector<std::vector<std::string>> CeDatabase::rows(const std::string& sql) const {
  SqliteFile f(path_);
  std::vector<std::vector<std::string>> out;
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(f.db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
    ADD_FAILURE() << "query failed: " << sqlite3_errmsg(f.db) << "\n" << sql;
    return out;
  }
  while (sqlite3_step(st) == SQLITE_ROW) {
    std::vector<std::string> row;
    for (int i = 0; i < sqlite3_column_count(st); ++i) {
      const unsigned char* t = sqlite3_column_text(st, i);
      // A NULL column and the text NULL look the same in the result.
      row.push_back(t ? reinterpret_cast<const char*>(t) : "NULL");
    }
    out.push_back(std::move(row));
  }
  sqlite3_finalize(st);
  return out;
}

std::string CeDatabase::scalar(const std::string& sql) const {
  auto r = rows(sql);
  return r.empty() || r[0].empty() ? "" : r[0][0];
}

void CeDatabase::forceFailure(const std::string& op, const std::string& table, const std::string& when,
                              const std::string& message) {
  std::string quoted;
  // Quotes are doubled for the SQL literal: can't becomes can''t.
  for (char c : message) quoted += c == '\'' ? std::string("''") : std::string(1, c);
  // The counter keeps trigger names apart, as in forced_failure_1 and forced_failure_2, so several
  // can be in force together. ABORT undoes the failing statement but leaves earlier ones of the
  // same transaction.
  exec("CREATE TRIGGER forced_failure_" + std::to_string(++forced_) + " BEFORE " + op + " ON " + table +
       (when.empty() ? "" : " WHEN " + when) + " BEGIN SELECT RAISE(ABORT, '" + quoted + "'); END;");
}

void CeDatabase::clearForcedFailures() const {
  // rows() has read the whole list and closed its connection before the first DROP.
  for (const auto& trigger : rows("SELECT name FROM sqlite_master WHERE type = 'trigger' AND name LIKE 'forced_failure_%'"))
    exec("DROP TRIGGER " + trigger[0]);
}

CeDatabase::Snapshot CeDatabase::snapshot(const std::vector<std::string>& exceptTables) const {
  Snapshot out;
  for (const auto& table : rows("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name")) {
    if (std::find(exceptTables.begin(), exceptTables.end(), table[0]) != exceptTables.end()) continue;
    auto all = rows("SELECT * FROM \"" + table[0] + "\"");
    // Sorted because a SELECT without ORDER BY promises no order; the values are compared as text,
    // so 10 comes before 2.
    std::sort(all.begin(), all.end());
    out[table[0]] = std::move(all);
  }
  return out;
}

}  // namespace mavrel::computerease::testing
