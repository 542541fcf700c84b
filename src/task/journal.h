#pragma once
// What a task writes, as it writes it, for the record that outlives the
// process (the task ledger).
//
// Writers without transactions leave half a document when the process dies
// between two statements. They tell the journal of the task in progress what
// they are about to run and what undoes it; after a crash the recorded undo is
// run as a failure at that point would have run it.
//
// Contract, in the order a writer calls it:
//   statement(sql, ifInDoubt)  before a statement runs; returns false when the
//                        entry could not be recorded (the statement must then
//                        not run). `ifInDoubt`, when given, undoes the statement
//                        whether or not it took effect (a delete by key, a
//                        restore of recorded values); one with an empty text
//                        says the undo already recorded covers it;
//   ran(changed) / notRun()  right after it (the database answered, either way);
//   undo(entry)          an undo the writer now knows it needs (kept in order);
//   replaceUndo(i, entry) the i-th undo (from 0) is now this one: a restore of
//                        a row the task changed again;
//   plan(entries)        the writer's deletes by document key, as they stand now;
//   reverting(statements) before a revert runs (after a failure, or at the next
//                        start): the statements it will run, in order; false
//                        when that could not be recorded (the revert must
//                        then not start);
//   undoing(i)           before the revert's statement i (from 0): the ones
//                        before it have run; false when that could not be
//                        recorded (the revert must stop there);
//   undone(changed)      after each of them;
//   reverted(complete)   at its end.
// Calls come from the task's own thread. Without a task in progress the
// journal is a no-op, so module tests need none.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace mavrel::task {

struct Undo {
  std::string sql;
  std::string failurePrefix;  // as the revert reports it ("unable to revert icpo query:")
  bool mustMatch = false;     // a restore that must find its row
  // It moves values by an amount ("received = received - 5"): run twice, it
  // moves them twice, so a stop while it ran leaves it for a check by hand.
  bool relative = false;
  // A compare-and-set restore: it writes only where the row still holds what
  // the task wrote (or already what it puts back), so it is right run twice;
  // a row holding anything else is left alone for a check by hand, and the
  // revert goes on.
  bool checked = false;

  bool operator==(const Undo&) const = default;
};

class Journal {
 public:
  virtual ~Journal() = default;
  // False for the no-op journal, so that callers skip building what it would drop.
  virtual bool recording() const { return false; }
  // The document's number once the writer knows it (PO, invoice, ...).
  virtual void document(std::string_view) {}
  [[nodiscard]] virtual bool statement(std::string_view, const Undo* /*ifInDoubt*/) { return true; }
  virtual void ran(int64_t) {}
  virtual void notRun() {}
  [[nodiscard]] virtual bool undo(const Undo&) { return true; }
  [[nodiscard]] virtual bool replaceUndo(size_t /*index*/, const Undo&) { return true; }
  [[nodiscard]] virtual bool plan(const std::vector<Undo>&) { return true; }
  [[nodiscard]] virtual bool reverting(const std::vector<Undo>& /*statements*/) { return true; }
  [[nodiscard]] virtual bool undoing(size_t /*index*/) { return true; }
  // Rows one revert statement changed.
  virtual void undone(int64_t) {}
  virtual void reverted(bool) {}
};

// The journal of the task in progress (a no-op one when there is none).
Journal& currentJournal();

// Installs a journal for the task in progress; the previous one comes back on
// destruction.
class ScopedJournal {
 public:
  explicit ScopedJournal(Journal& j);
  ~ScopedJournal();
  ScopedJournal(const ScopedJournal&) = delete;
  ScopedJournal& operator=(const ScopedJournal&) = delete;

 private:
  Journal* previous_;
};

}  // namespace mavrel::task
