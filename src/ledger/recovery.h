#pragma once
// What the agent does at start with a task that was running when the process
// stopped (power loss, SIGKILL, out of memory, the stop limit): the task's
// integration undoes what it can from the recorded detail, and the task is
// then recorded FAILED, with `changed` set unless everything it wrote was
// undone (so that a redelivered task runs afresh). The ledger knows no
// integration: the caller hands in how each one undoes its tasks.
//
// The undo runs under the task's own journal, so its start and each of its
// statements are recorded as they run: a stop during the undo leaves it to be
// resumed, not repeated. An undo that could not reach the database leaves the
// task running in the ledger, to be tried again.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ledger/records.h"
#include "ledger/store.h"

namespace mavrel::ledger {

// Every recovered task's message starts with this.
inline constexpr const char* kStopped = "The agent stopped during the task";

// The FAILED result's message and whether data may be left changed; or, with
// `retry`, why the undo must be tried again later (the database could not be
// reached) and nothing is recorded as finished.
struct Recovered {
  std::string message;
  bool changed = false;
  bool retry = false;
};

// Undoes one interrupted task (detail as recorded) as far as its integration
// can, telling task::currentJournal() what it runs.
using Undoer = std::function<Recovered(const TaskDetail& detail)>;

struct Recovery {
  // Tasks whose undo must be tried again: id and why.
  std::vector<std::pair<std::string, std::string>> waiting;
};

// Recovers every task left running with `undo` and records each one that
// could be undone (or needs a check by hand) as finished. An error is the
// ledger's own.
Expected<Recovery> recoverInterrupted(Ledger& ledger, const Undoer& undo);

}  // namespace mavrel::ledger
