#pragma once
// What the agent does at start with a task that was running when the process
// stopped (power loss, SIGKILL, out of memory, the stop limit): the task's
// integration undoes what it can from the recorded detail, and the task is
// then recorded FAILED, with `changed` set unless everything it wrote was
// undone (so that a redelivered task runs afresh). The ledger knows no
// integration: the caller hands in how each one undoes its tasks.
#include <cstdint>
#include <functional>
#include <string>

#include "ledger/records.h"
#include "ledger/store.h"

namespace mavrel::ledger {

// Every recovered task's message starts with this.
inline constexpr const char* kStopped = "The agent stopped during the task";

// The FAILED result's message and whether data may be left changed.
struct Recovered {
  std::string message;
  bool changed = false;
  int64_t rowsReverted = 0;
};

// Undoes one interrupted task (detail as recorded) as far as its integration can.
using Undoer = std::function<Recovered(const TaskDetail& detail)>;

// Recovers every task left running with `undo` and records each as finished;
// returns how many there were.
Expected<int> recoverInterrupted(Ledger& ledger, const Undoer& undo);

}  // namespace mavrel::ledger
