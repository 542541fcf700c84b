#pragma once
// The task ledger's file: an SQLite database that outlives the process.
//
// Durability: WAL with synchronous=FULL, so a committed change survives power
// loss; every method is one transaction. A write that fails (the file held
// past the busy wait by a backup or a reader, a full disk) is tried again a
// few times with a growing pause; when it still fails the ledger is broken for
// good: every later write fails at once, so that no decision is taken on a
// record that is not there (the agent stops instead). The file is created 0600 (task bodies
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
#include "ledger/file_guard.h"
#include "ledger/records.h"

struct sqlite3;

namespace mavrel::ledger {

// Unix time in milliseconds.
using Clock = std::function<int64_t()>;
int64_t systemNow();
// The pause between two attempts at a write (milliseconds).
using Sleep = std::function<void(int64_t)>;
void systemSleep(int64_t ms);

// What the journal of a running task adds in one transaction: the outcome of
// the statement recorded last, undo learned since, the latest plan, and the
// next statement before it runs.
struct Batch {
  std::optional<StatementEntry> settle;  // seq, state, changed of a statement already recorded
  std::vector<UndoEntry> undo;
  std::optional<std::vector<task::Undo>> plan;
  std::optional<StatementEntry> pending;
  std::optional<RevertState> revert;
  // With revert Started: the statements the revert will run, fixed before the first runs.
  std::optional<std::vector<task::Undo>> revertPlan;
  // How many of the revert's statements have run (a count, not an increment).
  std::optional<int64_t> revertDone;
  int64_t rowsReverted = 0;
  bool empty() const {
    return !settle && undo.empty() && !plan && !pending && !revert && !revertPlan && !revertDone && rowsReverted == 0;
  }
};

class Ledger {
 public:
  static constexpr int kSchemaVersion = 4;
  // Attempts at one write, and the pause before the second (doubling).
  static constexpr int kWriteAttempts = 4;
  static constexpr int64_t kFirstRetryMs = 500;
  // Far above what a month of tasks takes (bodies are cut at 256 KiB), and
  // small enough for the SD cards of the small boards.
  static constexpr int64_t kMaxBytes = 256ll << 20;

  // Opens the file, creating it (0600) when missing, checks its owner and
  // mode (checkOwnership), takes its lock (FileLock) and migrates it.
  static Expected<std::unique_ptr<Ledger>> open(const std::string& path, Clock now = systemNow,
                                                Sleep sleep = systemSleep);
  // For readers (the command line): the file must exist and carry this
  // agent's schema, or with `olderToo` one the agent would migrate (the check
  // before a start after an update).
  static Expected<std::unique_ptr<Ledger>> openReadOnly(const std::string& path, bool olderToo = false);
  ~Ledger();
  Ledger(const Ledger&) = delete;
  Ledger& operator=(const Ledger&) = delete;

  const std::string& path() const { return path_; }
  int64_t now() const { return now_(); }
  // How long a write waits for a lock another connection holds (5 s unless set).
  void setBusyTimeout(int ms);
  // The write failure that broke the ledger; empty while it works.
  const Error& broken() const { return broken_; }

  Expected<std::optional<TaskEntry>> find(const std::string& id);
  // Records a task that is about to run (state "running"). A task already held
  // under this id (a run that changed nothing) is replaced with its statements.
  Error start(const TaskEntry& entry);
  Error record(const std::string& id, const Batch& batch);
  // The result as it will be sent, with the export the task made; the state
  // becomes "finished".
  Error finish(const std::string& id, const Batch& last, const TaskEntry& outcome);
  // The cloud accepted the result: the state becomes "result sent", at now().
  Error markSent(const std::string& id);

  // Tasks in one state, oldest first.
  Expected<std::vector<TaskEntry>> inState(TaskState state);
  // The newest tasks first (by the time they were received).
  Expected<std::vector<TaskEntry>> recent(int limit, bool failedOnly);
  // The tasks of one document number (the `document` column, exactly as
  // recorded), newest first: a document retried under new task ids has several.
  Expected<std::vector<TaskEntry>> withDocument(const std::string& document);
  Expected<std::optional<TaskDetail>> detail(const std::string& id);
  // Removes finished tasks that finished before `before`; returns how many.
  Expected<int64_t> prune(int64_t before);
  // Removes tasks whose result the cloud accepted, oldest first, until the
  // records take at most `maxBytes` (freed pages are reused, the file does
  // not shrink); a running task or an unsent result is never removed.
  // Returns how many were removed.
  Expected<int64_t> pruneToSize(int64_t maxBytes);
  // What the records take now, in bytes.
  Expected<int64_t> usedBytes();

 private:
  Ledger(sqlite3* db, std::string path, Clock now);
  Error migrate();
  Error apply(const std::string& id, const Batch& batch);
  Error fail(const std::string& what) const;
  // Runs one transaction's work, again after a pause when it fails; breaks the ledger when it never succeeds.
  Error write(const std::function<Error()>& transaction);

  sqlite3* db_;
  std::string path_;
  Clock now_;
  Sleep sleep_ = systemSleep;
  std::optional<FileLock> lock_;
  Error broken_;
};

}  // namespace mavrel::ledger
