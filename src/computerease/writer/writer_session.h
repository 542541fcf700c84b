#pragma once
// The one object a ComputerEase writer writes through for one task.
//
// A writer's statements take effect one by one (there are no transactions), so
// the session remembers whether anything was written yet and what undoes it:
//   WriterSession s(po);                                   // dialect, db, task
//   s.setRevertPlan([&] { return purchaseOrderRevert(...); });
//   if (auto failed = s.run("icpoitem", getIcPoItemSQL(...))) return failed.result();
// A failed step before the first successful write only fails the task; after
// it, the revert runs first and its own failure replaces the message
// ("Unable to revert:..."). The failure of a step tied to a table reads
// "Unable to insert <table> query:<failure>" (bare for change orders).
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "computerease/writer/revert.h"
#include "computerease/writer/writer.h"

namespace mavrel::computerease {

// The end of a failed step: the task's FAILED result, revert already run.
// Empty when the step succeeded and the writer goes on.
class [[nodiscard]] Outcome {
 public:
  Outcome() = default;
  Outcome(Result failed) : failed_(std::move(failed)) {}
  bool ok() const { return !failed_.has_value(); }
  bool failed() const { return failed_.has_value(); }
  const Result& result() const { return *failed_; }

 private:
  std::optional<Result> failed_;
};

enum class Logging { Logged, Quiet };
// How a failure tied to a table is reported.
enum class FailureFrame { InsertQuery, Bare };

class WriterSession {
 public:
  explicit WriterSession(const Writer& w, FailureFrame frame = FailureFrame::InsertQuery);
  WriterSession(const WriterSession&) = delete;
  WriterSession& operator=(const WriterSession&) = delete;

  const sqlb::Dialect& dialect() const { return w_.dialect; }
  sql::DB& db() const { return w_.db; }
  const Task& task() const { return w_.task; }

  // Builds (already done by the caller), logs and runs one statement. A build
  // error or a run error fails the `table` step.
  Outcome run(std::string_view table, const Expected<std::string>& statement, Logging logging = Logging::Logged);
  // A statement that is part of a step but is not itself the failing table's
  // write: its error comes back for the caller to frame. Counts rows changed.
  Expected<int64_t> runCounted(const Expected<std::string>& statement, Logging logging = Logging::Logged);
  // Only the statement's build, for writers that build a line's statements
  // before running any of them.
  Outcome built(std::string_view table, const Expected<std::string>& statement);

  // "Unable to insert <table> query:<failure>" (or the failure alone when bare).
  Outcome failAt(std::string_view table, std::string_view failure);
  // A failure not tied to a table; its message is reported as it is.
  Outcome fail(std::string message);

  bool wroteAnything() const { return written_; }

  // What undoes the writes: the plan's statements (computed when a failure
  // happens), then the recorded ones in the order recorded.
  void setRevertPlan(std::function<std::vector<RevertStatement>()> plan) { plan_ = std::move(plan); }
  void addRevert(RevertStatement statement);
  // The recorded revert at `index` (from 0) is now `statement`.
  void replaceRevert(size_t index, RevertStatement statement);
  // The undo of the next statement that is safe whether or not the statement
  // took effect, for the task ledger to run when the process stops while the
  // statement runs. Only the ledger sees it; the revert list is unchanged.
  void undoIfInDoubt(const RevertStatement& undo) { inDoubt_ = toUndo(undo); }
  // The next statement changes only rows whose recorded undo already restores them.
  void coveredIfInDoubt() { inDoubt_ = task::Undo{}; }
  const std::vector<RevertStatement>& recordedReverts() const { return recorded_; }

 private:
  Result failed(std::string message);

  const Writer& w_;
  const FailureFrame frame_;
  bool written_ = false;
  std::function<std::vector<RevertStatement>()> plan_;
  std::vector<RevertStatement> recorded_;
  std::optional<task::Undo> inDoubt_;
};

}  // namespace mavrel::computerease
