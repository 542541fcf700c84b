#pragma once
// The integrations the agent knows, in one table. Per integration (the task's
// "integrationType"): how its QUERY and INSERT tasks run, whether they are
// handed to another program instead of run against the client's database,
// whether a repeat of a finished INSERT may run again, how an INSERT that a
// stop cut short is undone at the next start, and which number names its
// document. A name the table does not hold (and no name) gets the generic row:
// the SQL tasks, whose commands may have run in part.
//
// The task loop, the task ledger's glue, the dry run and the SQL tasks' export
// read this table; the integration names are written nowhere else. Adding an
// integration is adding a row (docs/development.md, "Adding a writer").
#include <string>
#include <string_view>

#include "ledger/recovery.h"
#include "task/records.h"
#include "task/runtime.h"

namespace mavrel::service {

struct Integration {
  using Run = task::Result (*)(const task::Runtime& rt, const task::Task& t);
  std::string_view name{};  // "" for the generic row
  // Run a QUERY / an INSERT task; they never fail (failures are FAILED results).
  Run query = nullptr;
  Run insert = nullptr;
  // The program a QUERY / an INSERT is handed to ("QuickBooks Desktop");
  // empty when it runs against the client's database.
  std::string_view queryHandOff{}, insertHandOff{};
  // Whether a finished INSERT may have changed data, from its result and from
  // whether its recorded statements left changes: a repeat of such a task is
  // answered from the record instead of run again.
  bool (*insertMayHaveChanged)(bool success, bool leftChanges) = nullptr;
  // Undoes an INSERT a stop cut short, from what the ledger recorded of it.
  ledger::Recovered (*undoInsert)(const task::Runtime& rt, const ledger::TaskDetail& d) = nullptr;
  // The number an admin looks the task's document up by, read without
  // decoding the document; null when the integration's tasks name none.
  std::string (*documentNumber)(const task::Task& t) = nullptr;
};

// The row of the named integration; the generic row for any other name.
const Integration& integrationNamed(std::string_view name);

}  // namespace mavrel::service
