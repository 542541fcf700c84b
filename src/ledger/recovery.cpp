#include "ledger/recovery.h"

#include <fmt/format.h>

#include "config/config.h"
#include "core/log.h"
#include "task/records.h"

namespace mavrel::ledger {

Expected<int> recoverInterrupted(Ledger& ledger, const Undoer& undo) {
  auto running = ledger.inState(TaskState::Running);
  if (!running) return running.error();
  for (const TaskEntry& t : *running) {
    auto detail = ledger.detail(t.id);
    if (!detail) return detail.error();
    if (!*detail) continue;
    Recovered r = undo(**detail);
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
    Batch last;
    last.rowsReverted = r.rowsReverted;
    if (!(**detail).statements.empty()) last.revert = r.changed ? RevertState::Incomplete : RevertState::Complete;
    if (Error e = ledger.finish(t.id, last, outcome); e.failed()) return e;
  }
  return static_cast<int>(running->size());
}

}  // namespace mavrel::ledger
