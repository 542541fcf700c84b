#pragma once
// The ledger as the admin reads it: `mavrel tasks` and `mavrel task KEY`, as
// text for a person and as JSON for a program (`--json`). Nothing here prints
// more than the ledger holds, and the ledger holds no secret (bodies are
// redacted when recorded). Times are the machine's local time: with the
// zone's abbreviation in the text ("2026-12-18 09:14:03 CET"), RFC 3339 with
// the offset in JSON ("2026-12-18T09:14:03+01:00", null while not yet).
#include <string>
#include <vector>

#include "ledger/records.h"

namespace mavrel::ledger {

// One line per task, newest first, under a header line.
std::string tasksTable(const std::vector<TaskEntry>& tasks);
// Everything recorded about one task.
std::string taskReport(const TaskDetail& d);

// A JSON array of task objects (indented, ending in a line feed), each with:
//   id, type, integration, entity, document, client, state ("result sent"...),
//   outcome ("SUCCESS", "FAILED", "" until finished), error, received,
//   started, finished, durationSeconds (null until finished), rowsWritten,
//   rowsReverted, changed (a repeat is answered from the record)
std::string tasksJson(const std::vector<TaskEntry>& tasks);
// One task's object as above, followed by what the record adds:
//   revert ("", "started", "complete", "incomplete"), body (the text as
//   recorded, redacted and perhaps cut), result (the document as sent, null
//   until finished), statements [{seq, state, rows, sql, undo: [sql...]}],
//   undoByDocumentKey [sql...]
std::string taskJson(const TaskDetail& d);

// "2026-12-17 12:01:05 UTC"; "-" for 0: the form the service's log lines quote.
std::string formatTime(int64_t unixMs);

}  // namespace mavrel::ledger
