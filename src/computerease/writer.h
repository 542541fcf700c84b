#pragma once
// What every ComputerEase writer works with, and how it talks to the database.
//
// A writer is a plain step list over one task:
//   1. resolve what it needs with the lookups (lookups.h) and value functions
//      (values.h, tax.h), failing with `w.task.NewFailedTask(prefix + error)`;
//   2. build each row's statement with `w.dialect` (sql_builder.h), log it and
//      run it with `execLogged`;
//   3. on a failure after its first write, undo its own rows with the revert
//      helpers (revert.h) and return their FAILED result.
// No writer opens a transaction; each statement takes effect on its own.
#include <string>
#include <string_view>

#include "computerease/payload.h"
#include "computerease/sql_builder.h"
#include "core/expected.h"
#include "sql/db.h"

namespace mavrel::computerease {

// The three members every writer record has. `Insert` creates one per task on
// its own stack; the writer owns nothing beyond the call.
struct Writer {
  sqlb::Dialect dialect;
  sql::DB& db;
  const Task& task;
};

struct CEDPurchaseOrder : Writer {};
struct CEDInvoice : Writer {};
struct CEDChangeOrder : Writer {};
struct CEDInventoryAdjustment : Writer {};

// Writes the statement as one log line, then runs it.
Error execLogged(sql::DB& db, std::string_view statement);
// Runs the statement without a log line (counter updates, attachment rows).
Error execQuiet(sql::DB& db, std::string_view statement);
// A built statement: its build error, or the logged run's error.
Error execBuilt(sql::DB& db, const Expected<std::string>& statement);

}  // namespace mavrel::computerease
