#include "ledger/task_journal.h"

#include <csignal>
#include <cstdlib>

#include "core/log.h"

namespace mavrel::ledger {

namespace {
// The crash tests of the built agent stop it with SIGKILL at one statement:
// MAVREL_TEST_KILL_AT_STATEMENT=N (the N-th statement of every task), or
// MAVREL_TEST_KILL_AT_REVERT_STATEMENT=N (the N-th statement of a revert).
int64_t killAt(const char* variable) {
  const char* v = std::getenv(variable);
  return v ? std::atoll(v) : 0;
}

// Called with the 1-based number of each statement after it is recorded and
// before it runs.
void beforeStatement(int64_t n) {
  static const int64_t at = killAt("MAVREL_TEST_KILL_AT_STATEMENT");
  if (at > 0 && n == at) ::raise(SIGKILL);
}

// Called with the 1-based number of each revert statement before anything
// about it is recorded: the one before it ran, and the record does not say so.
void beforeRevertStatement(int64_t n) {
  static const int64_t at = killAt("MAVREL_TEST_KILL_AT_REVERT_STATEMENT");
  if (at > 0 && n == at) ::raise(SIGKILL);
}

}  // namespace

TaskJournal::TaskJournal(Ledger& ledger, std::string taskId) : ledger_(ledger), id_(std::move(taskId)) {}

Error TaskJournal::flush() {
  Batch b = std::move(pending_);
  pending_ = Batch{};
  Error e = ledger_.record(id_, b);
  if (e.failed()) log::line("The task ledger could not record the task's progress:", e.text());
  return e;
}

bool TaskJournal::statement(std::string_view sql, const task::Undo* ifInDoubt) {
  pending_.pending = StatementEntry{++seq_, std::string(sql), StatementState::Pending, 0, InDoubt::Unknown, {}};
  if (ifInDoubt) {
    pending_.pending->doubt = ifInDoubt->sql.empty() ? InDoubt::Covered : InDoubt::Undo;
    pending_.pending->ifInDoubt = *ifInDoubt;
  }
  inDoubt_ = true;
  if (flush().failed()) return false;
  beforeStatement(seq_);
  return true;
}

void TaskJournal::ran(int64_t changed) {
  pending_.settle = StatementEntry{seq_, "", StatementState::Applied, changed, InDoubt::Unknown, {}};
  rowsWritten_ += changed;
  inDoubt_ = false;
  applied_ = true;
}

void TaskJournal::notRun() {
  pending_.settle = StatementEntry{seq_, "", StatementState::NotRun, 0, InDoubt::Unknown, {}};
  inDoubt_ = false;
}

bool TaskJournal::undo(const task::Undo& u) {
  pending_.undo.push_back({++undoSeq_, seq_, u});
  return true;
}

bool TaskJournal::replaceUndo(size_t index, const task::Undo& u) {
  // Undo entries are numbered from 1 in the order the writer added them.
  pending_.undo.push_back({static_cast<int64_t>(index) + 1, seq_, u});
  return true;
}

bool TaskJournal::plan(const std::vector<task::Undo>& entries) {
  if (entries != lastPlan_) {
    lastPlan_ = entries;
    pending_.plan = entries;
  }
  return true;
}

bool TaskJournal::reverting(const std::vector<task::Undo>& statements) {
  pending_.revert = RevertState::Started;
  pending_.revertPlan = statements;
  pending_.revertDone = 0;
  revertRecorded_ = 0;
  return flush().ok();
}

bool TaskJournal::undoing(size_t index) {
  beforeRevertStatement(static_cast<int64_t>(index) + 1);
  // Every statement's start is recorded, so that a stop leaves at most one in doubt.
  if (index == revertRecorded_) return true;
  pending_.revertDone = static_cast<int64_t>(index);
  revertRecorded_ = index;
  return flush().ok();
}

void TaskJournal::reverted(bool complete) {
  revert_ = complete ? RevertState::Complete : RevertState::Incomplete;
  pending_.revert = revert_;
}

Batch TaskJournal::takeRest() {
  Batch b = std::move(pending_);
  pending_ = Batch{};
  return b;
}

bool TaskJournal::leftChanges() const {
  if (inDoubt_) return true;
  if (!applied_) return false;
  return revert_ != RevertState::Complete;
}

}  // namespace mavrel::ledger
