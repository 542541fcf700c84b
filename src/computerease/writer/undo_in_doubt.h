#pragma once
// Undos known before a statement runs that are right whether or not it took
// effect, for the task ledger to run when the process stops while the
// statement runs (see WriterSession::undoIfInDoubt).
//
// Two kinds of statement need a read first:
//   an insert into a table that numbers its rows itself: the row's number is
//   only known afterwards, so the highest number is read before and the undo
//   deletes the one row past it that holds every value the insert writes;
//     if (Error e = deleteNewRowIfInDoubt(s, "jcdetail", "serialnum", row, prefix)) ...
//     s.run("jcdetail", insertOf(row));
//   an update of stored values: the values are read before, with the ones
//   the update will write, and the undo writes them back where the row holds
//   either (RowRestores, below);
// Each read is logged before it runs, as every lookup of a writer is. A read
// that fails is the caller's failure: the statement must then not run.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "computerease/statement/sql_builder.h"
#include "computerease/writer/revert.h"
#include "computerease/writer/writer_session.h"
#include "core/expected.h"

namespace mavrel::computerease {

// The rows a table holds now, told apart from the ones added later by the
// column the database numbers them with (always increasing).
struct NewRowMark {
  std::string table;
  std::string column;
  int64_t highest = 0;  // 0 for an empty table
};

// SELECT COALESCE(MAX(column), 0) of the table, logged.
Expected<NewRowMark> markNewRows(sql::DB& db, const sqlb::Dialect& d, const std::string& table,
                                 const std::string& column);

// DELETE of the row past the mark holding every value of `row`. It deletes
// nothing when more than one such row exists: a second one is not known to be
// the task's own, and a delete may never reach further than the task's rows.
// Must match (a restore's semantics) when the writer runs it after the insert.
Expected<RevertStatement> newRowDelete(const sqlb::Dialect& d, const NewRowMark& mark, const sqlb::Record& row,
                                       const std::string& failurePrefix);

// Reads the mark and gives the session the delete as the next statement's undo in doubt.
Error deleteNewRowIfInDoubt(WriterSession& s, const std::string& table, const std::string& column,
                            const sqlb::Record& row, const std::string& failurePrefix);

// One update of rows: what it writes (values, or expressions of the stored
// ones such as "outstanding - 5") and which rows.
struct RowChange {
  std::string table;
  sqlb::Record written;
  sqlb::Cond where;
};

// UPDATE table SET written WHERE where.
Expected<std::string> updateOf(const sqlb::Dialect& d, const RowChange& c);

// Compare-and-set restores of the rows a task updates: each writes back the
// values from before the task's first update of the row, and only where the
// row still holds what the task left there, or what it puts back (so it is
// right run twice). A row another program changed meanwhile is left alone
// and reported for a check by hand. Numbers compare within 0.000001: a
// driver may hand a stored value back rounded to 15 digits.
//   if (Error e = restores.before(s, change, prefix); e.failed()) ...   // the undo in doubt
//   s.runCounted(updateOf(d, change));
//   restores.after(s, inverse);                                        // the recorded restore
class RowRestores {
 public:
  // Reads the rows `change` updates, as they are and as the update will
  // leave them (the database computes the new values), and gives the session
  // the restore as the next statement's undo in doubt: it finds the row as it
  // is now, as the update leaves it, or as it was before the task. No row:
  // the update changes nothing, so nothing needs undoing. Rows that differ
  // (or hold values that cannot be written back) cannot be restored by one
  // statement: the session gets `otherwise` when given, or no undo in doubt
  // (and the ledger reports the statement for a check by hand).
  Error before(WriterSession& s, const RowChange& change, const std::string& failurePrefix,
               const RevertStatement* otherwise = nullptr);
  // After the update changed rows: records the row's restore, or replaces the
  // one recorded for the task's earlier update of the row; `otherwise` when
  // `before` could build none.
  void after(WriterSession& s, RevertStatement otherwise);

 private:
  struct Row {
    bool readable = true;
    sqlb::Record first;  // the values before the task's first update
    std::optional<size_t> recorded;
  };
  std::map<std::string, Row> rows_;  // by table and condition
  std::string nextRow_;
  std::optional<RevertStatement> next_;
};

}  // namespace mavrel::computerease
