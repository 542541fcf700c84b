#pragma once
// What the agent does at start with a task that was running when the process
// stopped (power loss, SIGKILL, out of memory, the stop limit).
//
// A ComputerEase insert is undone from its recorded undo, exactly as a failure
// after its last recorded statement would have undone it: the writer's deletes
// by document key, then the recorded restores and deletes in order. A
// statement in doubt (recorded, outcome unknown) is undone only when that is
// safe whether or not it took effect: the writer gave an undo for that case
// (a delete by key, a restore of recorded values), or said the undo already
// recorded covers it, or the plan deletes from its table by the document's
// key. Otherwise the result names it for a check by hand. Other task types
// cannot be undone: their result says what may have happened.
//
// The task is then recorded FAILED, with `changed` set unless everything it
// wrote was undone (so that a redelivered task runs afresh).
#include <string>

#include "ledger/records.h"
#include "ledger/store.h"

namespace mavrel::ledger {

// The FAILED result's message and whether data may be left changed.
struct Recovered {
  std::string message;
  bool changed = false;
  int64_t rowsReverted = 0;
};

// Undoes one task (detail as recorded) against its client's database.
Recovered recover(const TaskDetail& detail);

// Recovers every task left running and records each as finished; returns how
// many there were.
Expected<int> recoverInterrupted(Ledger& ledger);

}  // namespace mavrel::ledger
