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
//   an update relative to the stored values ("x = x - 5"): running its
//   inverse when it did not take effect would change the row twice, so the
//   values are read before and the undo writes them back;
//     if (Error e = restores.before(s, "icpodist", {"outstanding"}, key, prefix)) ...
// Each read is logged before it runs, as every lookup of a writer is. A read
// that fails is the caller's failure: the statement must then not run.
#include <cstdint>
#include <map>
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

// The undos in doubt of one task's relative updates: the update writing back
// the values of the columns an update changes. The ledger runs the undo in
// doubt after the undos recorded for the earlier statements, which put back
// an earlier update of the same row already; so the values written back are
// the ones from before the task's first update of the row, read then and kept.
class RestoresInDoubt {
 public:
  // Reads (at the row's first update) `columns` of the rows `key` matches and
  // gives the session the update writing them back. No row: the statement
  // changes nothing, so nothing needs undoing. Rows that differ in these
  // columns cannot be put back by one update: the statement is left without
  // an undo in doubt (and the ledger reports it for a check by hand).
  Error before(WriterSession& s, const std::string& table, const std::vector<std::string>& columns,
               const sqlb::Record& key, const std::string& failurePrefix);

 private:
  struct Kept {
    enum class Kind { Restore, NothingToUndo, None } kind = Kind::None;
    RevertStatement restore;
  };
  Expected<Kept> read(WriterSession& s, const std::string& table, const std::vector<std::string>& columns,
                      const sqlb::Record& key, const std::string& failurePrefix) const;

  std::map<std::string, Kept> first_;  // by table and condition
};

}  // namespace mavrel::computerease
