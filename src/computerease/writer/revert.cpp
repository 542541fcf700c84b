/*
 * Runs compensating statements against the database and keeps the task journal in step with them.
 * revertAndFail hands the whole list to the journal, lets makeRevert execute it, tells the journal
 * how it ended and returns a failed task on each path. Two conversions carry a statement to and
 * from the journal's own type, and the small builders at the end make statements and lists. The
 * order of a list matters beyond execution: the journal is told of a statement by its index.
 */
#include "computerease/writer/revert.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/log.h"

namespace mavrel::computerease {

// The fields are matched by position, so a field added to either type has to be added here and in
// fromUndo in the same order.
task::Undo toUndo(const RevertStatement& s) {
  return {s.sql, s.failurePrefix, s.mustMatch, s.relative, s.checked};
}

std::vector<task::Undo> toUndo(const std::vector<RevertStatement>& statements) {
  std::vector<task::Undo> out;
  out.reserve(statements.size());
  for (const RevertStatement& s : statements) out.push_back(toUndo(s));
  return out;
}

RevertStatement fromUndo(const task::Undo& u) {
  return {u.sql, u.failurePrefix, u.mustMatch, u.relative, u.checked};
}

Error makeRevert(sql::DB& db, const std::vector<RevertStatement>& statements, size_t from, RevertReport* report) {
  task::Journal& journal = task::currentJournal();
  for (size_t i = from; i < statements.size(); ++i) {
    const RevertStatement& s = statements[i];
    log::debugLine(s.sql);
    if (s.sql.empty()) return Error::msg(s.failurePrefix + "empty statement");
    // The index counts from the start of the list even when `from` skips some, so a resumed run
    // reports the same numbers. Recording before the exec means a statement cut off midway is
    // known to have been started.
    if (!journal.undoing(i))
      return Error::msg(s.failurePrefix + "the task ledger could not record the revert's progress; the revert stopped");
    auto r = db.exec(s.sql);
    if (!r) return Error::wrap(s.failurePrefix, r.error());
    journal.undone(*r);
    if (report) report->rows += *r;
    if (s.checked && *r == 0 && report)
      report->leftAlone.push_back(s.failurePrefix +
                                  "left for a check by hand, the row no longer holds what this task wrote: " + s.sql);
    if (s.mustMatch && *r == 0)
      return Error(std::make_shared<NoRowMatched>(s.failurePrefix + "no row matched " + s.sql));
  }
  return {};
}

std::string insertFailureMessage(std::string_view tableName, std::string_view failure) {
  return "Unable to insert " + std::string(tableName) + " query:" + std::string(failure);
}

Result revertAndFail(const Task& task, sql::DB& db, const std::vector<RevertStatement>& statements,
                     std::string message) {
  task::Journal& journal = task::currentJournal();
  // Unrecorded, a revert cut short would run again whole at the next start.
  if (!journal.reverting(toUndo(statements)))
    return task.NewFailedTask(
        "Unable to revert:the task ledger could not record the revert's start; nothing was undone");
  RevertReport report;
  Error e = makeRevert(db, statements, 0, &report);
  // A revert that left a row alone counts as incomplete here just as a failed one does, though
  // makeRevert returned no error.
  journal.reverted(e.ok() && report.leftAlone.empty());
  if (e.failed()) return task.NewFailedTask("Unable to revert:" + e.text());
  // The document is not as it was: the revert is reported as failed, though
  // every other statement of it ran.
  if (!report.leftAlone.empty())
    return task.NewFailedTask("Unable to revert:" + fmt::format("{}", fmt::join(report.leftAlone, "; ")));
  return task.NewFailedTask(std::move(message));
}

std::vector<RevertStatement> withPrefix(const std::vector<std::string>& statements, std::string_view failurePrefix) {
  std::vector<RevertStatement> out;
  out.reserve(statements.size());
  for (const std::string& s : statements) out.push_back({s, std::string(failurePrefix)});
  return out;
}

Expected<RevertStatement> revertDelete(const sqlb::Dialect& dialect, const std::string& table,
                                       const sqlb::Record& conditions) {
  auto text = dialect.deleteFrom(table).where(sqlb::ex(conditions)).toSQL();
  if (!text) return text.error();
  return RevertStatement{*text, "unable to revert " + table + " query:"};
}

}  // namespace mavrel::computerease
