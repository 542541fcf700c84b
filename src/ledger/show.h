#pragma once
// The ledger as the admin reads it: `mavrel tasks` and `mavrel task ID`.
// Nothing here prints more than the ledger holds, and the ledger holds no
// secret (bodies are redacted when recorded).
#include <string>
#include <vector>

#include "ledger/records.h"

namespace mavrel::ledger {

// One line per task, newest first, under a header line.
std::string tasksTable(const std::vector<TaskEntry>& tasks);
// Everything recorded about one task.
std::string taskReport(const TaskDetail& d);
// "2026-12-17 12:01:05 UTC"; "-" for 0.
std::string formatTime(int64_t unixMs);

}  // namespace mavrel::ledger
