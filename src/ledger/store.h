#pragma once
// The task ledger's file: an SQLite database that outlives the process.
//
// Durability: WAL with synchronous=FULL, so a committed change survives power
// loss; every method is one transaction. The file is created 0600 (task bodies
// name customers and documents) and its schema carries a version that `open`
// migrates forward. Errors name the file and the cause.
//
// Threads: one Ledger object per process, used by the task loop's thread; the
// command line reads the same file from another process while the agent runs
// (WAL lets readers in beside the writer).
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/expected.h"
#include "ledger/records.h"

struct sqlite3;

namespace mavrel::ledger {

// Unix time in milliseconds.
using Clock = std::function<int64_t()>;
int64_t systemNow();

// What the journal of a running task adds in one transaction: the outcome of
// the statement recorded last, undo learned since, the latest plan, and the
// next statement before it runs.
struct Batch {
  std::optional<StatementEntry> settle;  // seq, state, changed of a statement already recorded
  std::vector<UndoEntry> undo;
  std::optional<std::vector<task::Undo>> plan;
  std::optional<StatementEntry> pending;
  std::optional<RevertState> revert;
  int64_t rowsReverted = 0;
  bool empty() const { return !settle && undo.empty() && !plan && !pending && !revert && rowsReverted == 0; }
};

class Ledger {
 public:
  static constexpr int kSchemaVersion = 1;

  // Opens the file, creating it (0600) when missing, and migrates it.
  static Expected<std::unique_ptr<Ledger>> open(const std::string& path, Clock now = systemNow);
  // For readers (the command line): the file must exist and carry a known schema.
  static Expected<std::unique_ptr<Ledger>> openReadOnly(const std::string& path);
  ~Ledger();
  Ledger(const Ledger&) = delete;
  Ledger& operator=(const Ledger&) = delete;

  const std::string& path() const { return path_; }
  int64_t now() const { return now_(); }

  Expected<std::optional<TaskEntry>> find(const std::string& id);
  // Records a task that is about to run (state "running"). A task already held
  // under this id (a run that changed nothing) is replaced with its statements.
  Error start(const TaskEntry& entry);
  Error record(const std::string& id, const Batch& batch);
  // The result as it will be sent; the state becomes "finished".
  Error finish(const std::string& id, const Batch& last, const TaskEntry& outcome);
  Error markSent(const std::string& id);

  // Tasks in one state, oldest first.
  Expected<std::vector<TaskEntry>> inState(TaskState state);
  // The newest tasks first (by the time they were received).
  Expected<std::vector<TaskEntry>> recent(int limit, bool failedOnly);
  Expected<std::optional<TaskDetail>> detail(const std::string& id);
  // Removes finished tasks that finished before `before`; returns how many.
  Expected<int64_t> prune(int64_t before);

 private:
  Ledger(sqlite3* db, std::string path, Clock now);
  Error migrate();
  Error apply(const std::string& id, const Batch& batch);
  Error fail(const std::string& what) const;

  sqlite3* db_;
  std::string path_;
  Clock now_;
};

}  // namespace mavrel::ledger
