#pragma once
// The fixture the four writer suites derive theirs from, run once per driver
// (the test parameter): a fresh sample company (testing/ce_database.h) reached
// through that driver, the writers' dialect, the log and standard output
// captured in `out` from the start, and the task to write. reset() starts the
// next case of a table on a fresh company. Also what those suites read a
// writer's log with.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "computerease/writer/constants.h"
#include "computerease/writer/writer.h"
#include "testing/capture.h"
#include "testing/ce_database.h"

namespace mavrel::computerease {
// Readable results in test failures.
inline void PrintTo(const Result& r, std::ostream* os) {
  *os << "{" << r.Id << ", " << r.Result << ", \"" << r.ErrorMessage << "\", \"" << r.Version << "\"}";
}
}  // namespace mavrel::computerease

namespace mavrel::computerease::testing {

using Rows = std::vector<std::vector<std::string>>;

inline bool startsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// The log lines that start with `head` ("INSERT INTO \"jcdetail\"", "UPDATE", "DELETE"), in order.
inline std::vector<std::string> statementsIn(const std::vector<std::string>& log, std::string_view head) {
  std::vector<std::string> out;
  for (const std::string& l : log)
    if (startsWith(l, head)) out.push_back(l);
  return out;
}

// The log lines that change the database, the reverts' restores and deletes included.
inline std::vector<std::string> writesIn(const std::vector<std::string>& log) {
  std::vector<std::string> out;
  for (const std::string& l : log)
    if (startsWith(l, "INSERT ") || startsWith(l, "UPDATE ") || startsWith(l, "DELETE ")) out.push_back(l);
  return out;
}

// Every row of every table but `except`, each value in SQLite's own literal
// form (quote(): reals to full precision, blobs in hex), sorted: equal
// snapshots mean the rows are byte for byte the same.
inline CeDatabase::Snapshot exactSnapshot(const CeDatabase& ce, const std::vector<std::string>& except = {}) {
  CeDatabase::Snapshot out;
  for (const auto& table : ce.rows("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name")) {
    if (std::find(except.begin(), except.end(), table[0]) != except.end()) continue;
    std::string columns;
    for (const auto& c : ce.rows("SELECT name FROM pragma_table_info('" + table[0] + "')"))
      columns += (columns.empty() ? "quote(\"" : ", quote(\"") + c[0] + "\")";
    auto all = ce.rows("SELECT " + columns + " FROM \"" + table[0] + "\"");
    std::sort(all.begin(), all.end());
    out[table[0]] = std::move(all);
  }
  return out;
}

class WriterTest : public ::testing::TestWithParam<std::string> {
 protected:
  explicit WriterTest(Task task = {}) : task(std::move(task)) { open(); }

  // A fresh company for the next case of a table; `task` stays as it is.
  void reset() {
    db.reset();
    ce = CeDatabase();
    open();
  }

  // The job-cost counter, which a failed write never turns back.
  std::string counter() const { return ce.scalar("SELECT lastused FROM jcunique"); }

  CeDatabase ce;
  std::shared_ptr<sql::DB> db;
  sqlb::Dialect dialect = sqlb::registerDialect(DialectName);
  mavrel::testing::CaptureOutput out;
  Task task;

 private:
  void open() {
    ce.exec("PRAGMA journal_mode=WAL;");  // fewer syncs per statement; the writers see no difference
    db = ce.open(GetParam());
  }
};

}  // namespace mavrel::computerease::testing
