/*
 * Renders task entries and details that the caller has already read from the ledger, as aligned
 * text or as JSON. The small helpers turn zero times and empty fields into "-" or null, so both
 * forms agree on what counts as not there yet. taskObject builds the JSON fields shared by the
 * list and the single task, and taskJson adds the rest to it. Nothing here opens the ledger or
 * sorts the tasks: rows come out in the order given.
 */
#include "ledger/show.h"

#include <fmt/format.h>

#include <chrono>

#include "core/json.h"
#include "core/time_format.h"

namespace mavrel::ledger {
namespace {

// A stamp of 0 means that point was not reached, so a running task shows "-". Started at 1000 and
// finished at 3400 gives 2400 ms, shown as "2.4 s".
std::string duration(const TaskEntry& t) {
  if (t.finishedAt == 0 || t.startedAt == 0) return "-";
  return fmt::format("{:.1f} s", static_cast<double>(t.finishedAt - t.startedAt) / 1000.0);
}

// Without a line feed, find returns npos and substr then gives the whole text.
std::string firstLine(const std::string& s) { return s.substr(0, s.find('\n')); }

std::string kind(const TaskEntry& t) { return t.entity.empty() ? t.type : t.type + " " + t.entity; }

std::string shownTime(int64_t ms) { return ms == 0 ? "-" : localDateTime(ms); }

// Null rather than "-", so that a program reading the JSON need not tell a placeholder from a
// time.
Json jsonTime(int64_t ms) {
  if (ms == 0) return nullptr;
  return localRfc3339(SystemTime(std::chrono::milliseconds(ms)));
}

// "1200 rows, 58213 bytes of CSV, upload stored"; "" when the task made no export.
std::string exportText(const TaskEntry& t) {
  // One field that is set is enough, so an export of zero rows still shows once its upload field
  // has a text.
  if (t.upload.empty() && t.exportRows == 0 && t.exportBytes == 0) return "";
  return fmt::format("{} rows, {} bytes of CSV, upload {}", t.exportRows, t.exportBytes,
                     t.upload.empty() ? "not tried" : t.upload);
}

Json taskObject(const TaskEntry& t) {
  // Not rounded as in the text form: 2440 ms is 2.44 here and "2.4 s" in the table.
  Json duration = nullptr;
  if (t.finishedAt != 0 && t.startedAt != 0) duration = static_cast<double>(t.finishedAt - t.startedAt) / 1000.0;
  return {{"id", t.id},
          {"type", t.type},
          {"integration", t.integration},
          {"entity", t.entity},
          {"document", t.document},
          {"client", t.client},
          {"state", std::string(textOf(t.state))},
          {"outcome", t.outcome},
          {"error", t.error},
          {"received", jsonTime(t.receivedAt)},
          {"started", jsonTime(t.startedAt)},
          {"finished", jsonTime(t.finishedAt)},
          {"durationSeconds", duration},
          {"rowsWritten", t.rowsWritten},
          {"rowsReverted", t.rowsReverted},
          {"changed", t.changed},
          {"accepted", jsonTime(t.sentAt)},
          {"export", exportText(t).empty() ? Json(nullptr)
                                           : Json{{"rows", t.exportRows},
                                                  {"bytes", t.exportBytes},
                                                  {"upload", t.upload.empty() ? "not tried" : t.upload}}}};
}

// A body or a statement may carry bytes that are not UTF-8 (a Windows code
// page): replaced, rather than the whole output refused.
std::string dumped(const Json& j) { return j.dump(2, ' ', false, Json::error_handler_t::replace) + "\n"; }

}  // namespace

// UTC, unlike shownTime above, which gives the same kind of stamp in local time.
std::string formatTime(int64_t ms) { return ms == 0 ? "-" : utcDateTime(ms); }

std::string tasksTable(const std::vector<TaskEntry>& tasks) {
  // The header and the rows must keep the same widths. A width is a minimum: a longer id or type
  // is not cut but pushes the rest of its row to the right. The error stands last, unpadded,
  // because its length varies most freely.
  std::string out = fmt::format("{:<23}  {:<24}  {:<30}  {:<16}  {:<8}  {:>8}  {}\n", "FINISHED", "ID", "TYPE",
                                "DOCUMENT", "RESULT", "DURATION", "ERROR");
  // A task without an outcome shows its state in the RESULT column, for example "running".
  for (const TaskEntry& t : tasks)
    out += fmt::format("{:<23}  {:<24}  {:<30}  {:<16}  {:<8}  {:>8}  {}\n", shownTime(t.finishedAt), t.id, kind(t),
                       t.document.empty() ? "-" : t.document,
                       t.outcome.empty() ? std::string(textOf(t.state)) : t.outcome, duration(t), firstLine(t.error));
  return out;
}

std::string taskReport(const TaskDetail& d) {
  const TaskEntry& t = d.task;
  std::string out = fmt::format("Task {}\n", t.id);
  out += fmt::format("  type:        {} {}{}\n", t.type, t.integration, t.entity.empty() ? "" : " " + t.entity);
  out += fmt::format("  document:    {}\n", t.document.empty() ? "-" : t.document);
  out += fmt::format("  received:    {}\n  finished:    {} ({})\n", shownTime(t.receivedAt), shownTime(t.finishedAt),
                     duration(t));
  out += fmt::format("  state:       {}\n", textOf(t.state));
  if (t.sentAt != 0) out += fmt::format("  accepted:    {}\n", shownTime(t.sentAt));
  out += fmt::format("  result:      {}\n", t.result.empty() ? "-" : t.result);
  // The revert state is added only when there is one, for example "7 written, 7 reverted (revert
  // complete)".
  out += fmt::format("  rows:        {} written, {} reverted{}\n", t.rowsWritten, t.rowsReverted,
                     d.revert == RevertState::None ? "" : fmt::format(" (revert {})", textOf(d.revert)));
  if (std::string exported = exportText(t); !exported.empty()) out += fmt::format("  export:      {}\n", exported);
  out += fmt::format("  repeat:      {}\n", t.changed ? "answered from this record (the run may have changed data)"
                                                      : "runs again (the run changed nothing)");
  out += "\nBody as received (URL queries and secrets removed):\n" + t.body + "\n";
  if (!d.statements.empty()) {
    out += "\nStatements:\n";
    // Undo entries are kept in a list of their own and joined here by number: an entry whose
    // afterStatement is 2 is printed beneath statement 2.
    for (const StatementEntry& s : d.statements) {
      out += fmt::format("  {:>3}. {} ({} rows): {}\n", s.seq, textOf(s.state), s.changed, s.sql);
      for (const UndoEntry& u : d.undo)
        if (u.afterStatement == s.seq) out += fmt::format("       undo: {}\n", u.undo.sql);
    }
  }
  // The plan belongs to the task as a whole and not to a statement, so it gets its own section.
  if (!d.plan.empty()) {
    out += "\nUndo by document key (runs first on a revert):\n";
    for (const task::Undo& u : d.plan) out += fmt::format("  {}\n", u.sql);
  }
  return out;
}

std::string tasksJson(const std::vector<TaskEntry>& tasks) {
  Json a = Json::array();
  for (const TaskEntry& t : tasks) a.push_back(taskObject(t));
  return dumped(a);
}

// Starts from the same object as the list, so a field added to taskObject appears in both outputs.
std::string taskJson(const TaskDetail& d) {
  Json o = taskObject(d.task);
  o["revert"] = std::string(textOf(d.revert));
  o["body"] = d.task.body;
  Json result = nullptr;
  if (!d.task.result.empty()) {
    // The result was recorded as sent, so it parses; its text stands in if not.
    auto parsed = json::parse(d.task.result);
    result = parsed ? std::move(*parsed) : Json(d.task.result);
  }
  // Stays null for a task without a result, and otherwise holds the parsed document, not a string
  // with JSON inside it.
  o["result"] = std::move(result);
  Json statements = Json::array();
  for (const StatementEntry& s : d.statements) {
    Json undo = Json::array();
    for (const UndoEntry& u : d.undo)
      if (u.afterStatement == s.seq) undo.push_back(u.undo.sql);
    statements.push_back(Json{{"seq", s.seq},
                              {"state", std::string(textOf(s.state))},
                              {"rows", s.changed},
                              {"sql", s.sql},
                              {"undo", std::move(undo)}});
  }
  o["statements"] = std::move(statements);
  // An empty plan gives an empty array, not a missing key, and the same holds for statements and
  // their undo.
  Json plan = Json::array();
  for (const task::Undo& u : d.plan) plan.push_back(u.sql);
  o["undoByDocumentKey"] = std::move(plan);
  return dumped(o);
}

}  // namespace mavrel::ledger
