#include "computerease/writer/writer_session.h"

#include <utility>

#include "core/activity.h"
#include "core/log.h"
#include "task/journal.h"

namespace mavrel::computerease {

WriterSession::WriterSession(const Writer& w, FailureFrame frame) : w_(w), frame_(frame) {}

Outcome WriterSession::built(std::string_view table, const Expected<std::string>& statement) {
  if (!statement) return failAt(table, statement.error().text());
  if (statement->empty()) return failAt(table, "empty statement");
  return {};
}

Expected<int64_t> WriterSession::runCounted(const Expected<std::string>& statement, Logging logging) {
  if (!statement) return statement.error();
  if (statement->empty()) return Error::msg("empty statement");
  if (logging == Logging::Logged) log::debugLine(*statement);
  activity::mark();
  // The record comes first: a statement that runs unrecorded could not be
  // undone after a crash.
  task::Journal& journal = task::currentJournal();
  const std::optional<task::Undo> inDoubt = std::exchange(inDoubt_, std::nullopt);
  const bool recorded = !journal.recording() ||
                        (journal.plan(toUndo(plan_ ? plan_() : std::vector<RevertStatement>{})) &&
                         journal.statement(*statement, inDoubt ? &*inDoubt : nullptr));
  if (!recorded)
    return Error::msg("the task ledger could not record the statement; it was not run");
  auto changed = w_.db.exec(*statement);
  if (changed) {
    written_ = true;
    journal.ran(*changed);
  } else {
    journal.notRun();
  }
  return changed;
}

Outcome WriterSession::run(std::string_view table, const Expected<std::string>& statement, Logging logging) {
  if (auto failed = built(table, statement); failed.failed()) return failed;
  if (auto changed = runCounted(statement, logging); !changed) return failAt(table, changed.error().text());
  return {};
}

void WriterSession::addRevert(RevertStatement statement) {
  // A revert the ledger does not hold could not be run after a crash; the
  // writer's own revert still runs it, so the task is not failed for it.
  if (!task::currentJournal().undo(toUndo(statement)))
    log::line("The task ledger could not record the revert statement:", statement.sql);
  recorded_.push_back(std::move(statement));
}

void WriterSession::replaceRevert(size_t index, RevertStatement statement) {
  if (!task::currentJournal().replaceUndo(index, toUndo(statement)))
    log::line("The task ledger could not record the revert statement:", statement.sql);
  recorded_.at(index) = std::move(statement);
}

Outcome WriterSession::failAt(std::string_view table, std::string_view failure) {
  if (frame_ == FailureFrame::Bare) return failed(std::string(failure));
  return failed(insertFailureMessage(table, failure));
}

Outcome WriterSession::fail(std::string message) { return failed(std::move(message)); }

Result WriterSession::failed(std::string message) {
  // Before the first write there is nothing of ours to undo, and the deletes
  // could only reach rows that another program owns.
  if (!written_) return w_.task.NewFailedTask(std::move(message));
  std::vector<RevertStatement> statements = plan_ ? plan_() : std::vector<RevertStatement>{};
  statements.insert(statements.end(), recorded_.begin(), recorded_.end());
  return revertAndFail(w_.task, w_.db, statements, std::move(message));
}

}  // namespace mavrel::computerease
