#pragma once
// How a writer undoes its own rows when a later step fails.
//
// A writer collects compensating statements (deletes of what it inserted,
// updates that restore earlier values), each with the text that prefixes its
// failure ("unable to revert icpo query:"). Its `WriterSession` runs them on
// a failure after the first write (revertAndFail); when a revert statement
// fails, the result is "Unable to revert:<its error>" instead and the first
// failure is not reported.
#include <string>
#include <string_view>
#include <vector>

#include "computerease/statement/sql_builder.h"
#include "computerease/writer/payload.h"
#include "core/expected.h"
#include "sql/db.h"
#include "task/journal.h"

namespace mavrel::computerease {

struct RevertStatement {
  std::string sql;
  std::string failurePrefix;  // e.g. "unable to revert icpo query:"
  // A restore or delete that must find its row: matching none means the
  // revert did not put things back, which is then reported as its failure.
  bool mustMatch = false;
  // Moves values by an amount rather than writing them (see task::Undo).
  bool relative = false;
  // A compare-and-set restore (see task::Undo): matching no row leaves the
  // row for a check by hand and the revert goes on.
  bool checked = false;
};

// The same statements as the task ledger records them, and back.
task::Undo toUndo(const RevertStatement& s);
std::vector<task::Undo> toUndo(const std::vector<RevertStatement>& statements);
RevertStatement fromUndo(const task::Undo& u);

// A revert statement that must match and changed no row: what it should have
// put back was changed or removed by someone else, which no retry mends.
class NoRowMatched : public WrappedError {
 public:
  explicit NoRowMatched(std::string text) : WrappedError(std::move(text), Error{}) {}
};

// What a revert did besides failing or not.
struct RevertReport {
  int64_t rows = 0;  // changed by its statements
  // The compare-and-set restores that found their row changed by someone
  // else, each as "<prefix>left for a check by hand, ...: <statement>".
  std::vector<std::string> leftAlone;
};

// Runs the statements from index `from` on, in order, each logged before it
// runs and its start recorded in the task's journal first; the first that
// fails (or, when it must match, changes no row) stops the revert with its
// prefix followed by the database error. The journal is told nothing of the
// revert's own start: the caller records the list first (Journal::reverting).
Error makeRevert(sql::DB& db, const std::vector<RevertStatement>& statements, size_t from = 0,
                 RevertReport* report = nullptr);

// "Unable to insert " + table + " query:" + failure.
std::string insertFailureMessage(std::string_view tableName, std::string_view failure);

// Reverts, then FAILED with `message` as it is.
Result revertAndFail(const Task& task, sql::DB& db, const std::vector<RevertStatement>& statements,
                     std::string message);


// A recorded list of compensating statements that share one failure prefix
// (change orders: "unable to revert co insert:", inventory: "unable to revert inventory query:").
std::vector<RevertStatement> withPrefix(const std::vector<std::string>& statements, std::string_view failurePrefix);

// DELETE FROM table WHERE the map's equalities hold, prefixed
// "unable to revert <table> query:" (the purchase order and invoice deletes).
Expected<RevertStatement> revertDelete(const sqlb::Dialect& dialect, const std::string& table,
                                       const sqlb::Record& conditions);

}  // namespace mavrel::computerease
