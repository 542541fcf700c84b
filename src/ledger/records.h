#pragma once
// What the task ledger keeps per task: the task as received (redacted), where
// it got to, what it wrote and what undoes it, and the result as sent.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "task/journal.h"

namespace mavrel::ledger {

// Where a task got to.
enum class TaskState { Received, Running, Finished, ResultSent };
// What became of one statement: recorded before it ran (its outcome unknown:
// a stop came between), applied, or refused by the database.
enum class StatementState { Pending, Applied, NotRun };
// What undoes a statement in doubt whether or not it took effect: nothing
// known, its own undo (`ifInDoubt`: a delete by key, a restore of recorded
// values), or the undo recorded before it, which restores what it changes.
enum class InDoubt { Unknown, Undo, Covered };
// How far the revert after a failure got.
enum class RevertState { None, Started, Complete, Incomplete };

// The texts the ledger file keeps and `mavrel task` shows: "received",
// "running", "finished", "result sent"; "pending", "applied", "not run";
// "", "undo", "covered"; "", "started", "complete", "incomplete".
std::string_view textOf(TaskState s);
std::string_view textOf(StatementState s);
std::string_view textOf(InDoubt d);
std::string_view textOf(RevertState r);

struct TaskEntry {
  std::string id;
  std::string type, integration, entity, document;
  std::string client;                                     // the task's ClientId: recovery needs it when the body is cut
  int64_t receivedAt = 0, startedAt = 0, finishedAt = 0;  // Unix time in milliseconds; 0: not yet
  TaskState state = TaskState::Received;
  std::string result;  // the result document as sent (JSON), "" until finished
  std::string outcome;  // "SUCCESS" / "FAILED", "" until finished
  std::string error;    // the result's message
  int64_t rowsWritten = 0, rowsReverted = 0;
  // The run may have changed data: a repeat gets the recorded result instead of a new run.
  bool changed = false;
  // When the cloud accepted the result (Unix ms); 0 while it has not.
  int64_t sentAt = 0;
  // A query's export: data rows and bytes of CSV made, and what became of the
  // upload ("stored", "failed"; "" when the task made no export).
  int64_t exportRows = 0, exportBytes = 0;
  std::string upload;
  std::string body;  // the task document without URL queries and secrets, cut at kMaxStoredBody
  // SHA-256 (hex) of the whole body as stored before the cut: a task id
  // delivered again with another document is told apart from a repeat.
  std::string bodyDigest;
};

// The longest body kept; a longer one keeps its first part and a note.
inline constexpr size_t kMaxStoredBody = 256 * 1024;

// One statement a writer ran (or was about to run when the process stopped).
struct StatementEntry {
  int64_t seq = 0;
  std::string sql;
  StatementState state = StatementState::Pending;
  int64_t changed = 0;
  InDoubt doubt = InDoubt::Unknown;
  task::Undo ifInDoubt;  // when doubt is Undo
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
  RevertState revert = RevertState::None;
  // The revert's statements as fixed when it started, and how many of them
  // are known to have run: a revert cut short resumes after those.
  std::vector<task::Undo> revertPlan;
  int64_t revertDone = 0;
};

}  // namespace mavrel::ledger
