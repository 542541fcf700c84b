#pragma once
// What the task ledger keeps per task: the task as received (redacted), where
// it got to, what it wrote and what undoes it, and the result as sent.
#include <cstdint>
#include <string>
#include <vector>

#include "task/journal.h"

namespace mavrel::ledger {

// Where a task got to. Stored as these texts.
inline constexpr const char* kReceived = "received";
inline constexpr const char* kRunning = "running";
inline constexpr const char* kFinished = "finished";
inline constexpr const char* kSent = "result sent";

struct TaskEntry {
  std::string id;
  std::string type, integration, entity, document;
  int64_t receivedAt = 0, startedAt = 0, finishedAt = 0;  // Unix time in milliseconds; 0: not yet
  std::string state = kReceived;
  std::string result;  // the result document as sent (JSON), "" until finished
  std::string outcome;  // "SUCCESS" / "FAILED", "" until finished
  std::string error;    // the result's message
  int64_t rowsWritten = 0, rowsReverted = 0;
  // The run may have changed data: a repeat gets the recorded result instead of a new run.
  bool changed = false;
  std::string body;  // the task document without URL queries and secrets
};

// One statement a writer ran (or was about to run when the process stopped).
struct StatementEntry {
  int64_t seq = 0;
  std::string sql;
  // "pending": recorded, outcome unknown; "applied"; "not run" (the database refused it).
  std::string state;
  int64_t changed = 0;
  // Safe whether or not the statement took effect: "undo" runs `ifInDoubt`,
  // "covered" means the undo recorded before it restores what it changes,
  // "" means no such undo is known.
  std::string doubt;
  task::Undo ifInDoubt;
};

// One recorded undo; `afterStatement` is the number of statements recorded
// before it, so that a reader can tell which statement it follows.
struct UndoEntry {
  int64_t seq = 0;
  int64_t afterStatement = 0;
  task::Undo undo;
};

struct TaskDetail {
  TaskEntry task;
  std::vector<StatementEntry> statements;
  std::vector<task::Undo> plan;  // the writer's deletes by document key, latest
  std::vector<UndoEntry> undo;
  std::string revert;  // "", "complete", "incomplete"
};

}  // namespace mavrel::ledger
