#pragma once
// The journal of one running task, kept in the ledger.
//
// A statement is recorded "pending" before it runs. Its outcome, and the undo
// the writer learns after it, are committed together with the next event (the
// next statement, a revert or the task's end), one transaction each. So a
// statement found "applied" after a crash has its undo on record; one found
// "pending" is in doubt: it may or may not have taken effect, and an undo the
// writer would have recorded after it is not known.
#include <string>
#include <vector>

#include "ledger/store.h"
#include "task/journal.h"

namespace mavrel::ledger {

class TaskJournal : public task::Journal {
 public:
  TaskJournal(Ledger& ledger, std::string taskId);

  bool recording() const override { return true; }
  void document(std::string_view number) override { document_ = number; }
  bool statement(std::string_view sql, const task::Undo* ifInDoubt) override;
  void ran(int64_t changed) override;
  void notRun() override;
  bool undo(const task::Undo& u) override;
  bool replaceUndo(size_t index, const task::Undo& u) override;
  bool plan(const std::vector<task::Undo>& entries) override;
  bool reverting(const std::vector<task::Undo>& statements) override;
  bool undoing(size_t index) override;
  void reverted(bool complete) override;
  void undone(int64_t changed) override {
    pending_.rowsReverted += changed;
    rowsReverted_ += changed;
  }

  // What is still held in memory, for the task's last transaction.
  Batch takeRest();
  const std::string& documentNumber() const { return document_; }
  // For the task's finish line: statements run, and rows they and the revert changed.
  int64_t statements() const { return seq_; }
  int64_t rowsWritten() const { return rowsWritten_; }
  int64_t rowsReverted() const { return rowsReverted_; }
  // Something was applied and not (fully) reverted, or a statement may have run.
  bool leftChanges() const;

 private:
  Error flush();

  Ledger& ledger_;
  std::string id_;
  std::string document_;
  Batch pending_;
  std::vector<task::Undo> lastPlan_;
  int64_t seq_ = 0, undoSeq_ = 0, rowsWritten_ = 0, rowsReverted_ = 0;
  bool applied_ = false, inDoubt_ = false;
  RevertState revert_ = RevertState::None;
  size_t revertRecorded_ = 0;  // the revert's statements known to have run, as last recorded
};

}  // namespace mavrel::ledger
