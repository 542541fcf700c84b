#pragma once
// A fresh ComputerEase database for one test: a SQLite file in its own
// temporary folder, made from tools/devcloud/sample-data/computerease-schema.sql
// and (unless told otherwise) computerease-seed.sql, the same two files the
// demo loads. The agent reaches it through either driver:
//   "sqlite3" -> sqliteDsn()  (a file: URI; its DBQ part names dataDir())
//   "odbc"    -> odbcDsn()    ("Driver=SQLite3;Database=<path>;DBQ=<dataDir>")
// exec()/rows() work on the file directly, for setting up and checking.
// Movable, not copyable: the folder goes with the object.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "config/config.h"
#include "sql/db.h"
#include "testing/temp_dir.h"

namespace mavrel::computerease::testing {

class CeDatabase {
 public:
  enum class Seed { Yes, No };
  explicit CeDatabase(Seed seed = Seed::Yes);

  const std::string& dir() const { return dir_.path(); }
  const std::string& path() const { return path_; }
  // The ComputerEase data folder (the DBQ entry of both connection texts).
  std::string dataDir() const { return dir_.file("data"); }

  std::string sqliteDsn() const;
  std::string odbcDsn() const;
  // The connection text for "sqlite3" or "odbc".
  std::string dsn(const std::string& driver) const;
  // A client entry that points the agent at this database.
  config::ClientConfig client(const std::string& driver, bool withDataFolder = true) const;
  // Opens the database through the agent's SQL layer.
  std::shared_ptr<sql::DB> open(const std::string& driver) const;

  // Runs statements on the file directly; a failure fails the test.
  void exec(const std::string& sql) const;
  // Every row of a query, each column as text ("NULL" for NULL).
  std::vector<std::vector<std::string>> rows(const std::string& sql) const;
  // The first column of the first row, "" when there is none.
  std::string scalar(const std::string& sql) const;

  // Makes statements of kind `op` ("INSERT", "UPDATE" or "DELETE") on `table`
  // fail with `message` where `when` holds (a condition on NEW or OLD; empty:
  // always), so a writer's failure can be forced at any one statement.
  void forceFailure(const std::string& op, const std::string& table, const std::string& when = "",
                    const std::string& message = "forced failure");
  void clearForcedFailures() const;
  // Every row of every table (sorted, as text), to prove that a failed write
  // left the database as it was: EXPECT_EQ(ce.snapshot(), before).
  using Snapshot = std::map<std::string, std::vector<std::vector<std::string>>>;
  Snapshot snapshot(const std::vector<std::string>& exceptTables = {}) const;

 private:
  mavrel::testing::TempDir dir_;
  std::string path_;
  int forced_ = 0;
};

// The two drivers every database test runs with.
inline const std::vector<std::string> kDrivers = {"sqlite3", "odbc"};

// Reads a file of the source tree, by its path from the root (tools/devcloud/sample-data/...).
std::string readSourceFile(const std::string& relativePath);

}  // namespace mavrel::computerease::testing
