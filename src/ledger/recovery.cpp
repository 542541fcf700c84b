/*
 * Settles the tasks the ledger still lists as running, in the order they were received. The
 * caller's undo runs while the task's journal is in scope; what the journal still holds afterwards
 * is written with the finished outcome or, on a retry, by itself. A ledger error ends the pass and
 * is returned, so later tasks stay as they were.
 */
#include "ledger/recovery.h"

#include <fmt/format.h>

#include "config/config.h"
#include "core/log.h"
#include "ledger/task_journal.h"
#include "task/records.h"

namespace mavrel::ledger {

Expected<Recovery> recoverInterrupted(Ledger& ledger, const Undoer& undo) {
  auto running = ledger.inState(TaskState::Running);
  if (!running) return running.error();
  Recovery out;
  for (const TaskEntry& t : *running) {
    auto detail = ledger.detail(t.id);
    if (!detail) return detail.error();
    if (!*detail) continue;
    TaskJournal journal(ledger, t.id);
    Recovered r;
    {
      task::ScopedJournal scope(journal);
      r = undo(**detail);
    }
    // Recovered has no field for a ledger failure, so one met during the undo shows only here.
    if (ledger.broken().failed()) return ledger.broken();
    if (r.retry) {
      // What ran is recorded; the rest waits for the database.
      if (Error e = ledger.record(t.id, journal.takeRest()); e.failed()) return e;
      out.waiting.emplace_back(t.id, r.message);
      continue;
    }
    log::logTextAt(log::Level::Error, fmt::format("Task {} was interrupted by a stop of the agent: {}", t.id, r.message));
    task::Result result;
    result.Id = t.id;
    result.Result = task::kFailed;
    result.ErrorMessage = r.message;
    result.Version = config::Version();
    TaskEntry outcome;
    outcome.finishedAt = ledger.now();
    outcome.result = task::toJson(result);
    outcome.outcome = task::kFailed;
    outcome.error = r.message;
    outcome.changed = r.changed;
    Batch last = journal.takeRest();
    // A task without recorded statements has nothing to revert, and leaving last.revert unset
    // keeps the stored value.
    if (!(**detail).statements.empty()) last.revert = r.changed ? RevertState::Incomplete : RevertState::Complete;
    if (Error e = ledger.finish(t.id, last, outcome); e.failed()) return e;
  }
  return out;
}

}  // namespace mavrel::ledger
