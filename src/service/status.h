#pragma once
// What the agent is doing now, in one form for every reader: the service
// manager's STATUS= line, the status file under the unit's RuntimeDirectory=
// and `mavrel status`, which reads that file from another process.
//
// The status file is JSON, rewritten whole (write to a temporary, rename) on
// every change, mode 640:
//   {"pid": 1234, "updatedAt": "2024-05-01T12:03:04Z", "state": "unreachable",
//    "version": "1.4.0", "startedAt": "...", "lastPolledAt": "...",
//    "answered": {"SUCCESS": 50, "FAILED": 2},
//    "unreachableSince": "...", "attempts": 6, "lastError": "...",
//    "current": {task}, "recent": [{task}, ...]}   (newest first)
// a task being {"id", "kind", "document", "result", "error", "startedAt", "finishedAt"}.
// Times are UTC; the texts show them in local time.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/expected.h"
#include "core/json.h"
#include "task/records.h"

namespace mavrel::service {

using WallClock = std::chrono::system_clock;

struct TaskSummary {
  std::string id;
  std::string kind;      // the entity type ("PURCHASE_ORDER"), else the task type ("QUERY")
  std::string document;  // the document number when the task carries one
  std::string result;    // "SUCCESS", "FAILED"; empty while it runs
  std::string error;     // the failure text, cut to a line
  WallClock::time_point startedAt{}, finishedAt{};
};

// Recovering: the undo of a task a stop cut short waits for its database, and
// no task runs meanwhile. Stopped: the agent stopped taking tasks for good
// (its task ledger cannot record them); `lastError` says why.
enum class State { Starting, Idle, Unreachable, Running, Recovering, Stopped };

struct StatusSnapshot {
  long pid = 0;
  std::string version;
  WallClock::time_point startedAt{};
  std::map<std::string, uint64_t> answered;  // tasks answered since the start, by result
  WallClock::time_point updatedAt{};
  State state = State::Starting;
  WallClock::time_point unreachableSince{};
  int attempts = 0;
  std::string lastError;
  WallClock::time_point lastPolledAt{};  // the cloud's last answer to a request for tasks
  std::string recovering;  // the task whose undo waits
  WallClock::time_point recoveringSince{};
  std::optional<TaskSummary> current;
  std::vector<TaskSummary> recent;  // newest first
};

// The summary of a task as it starts (`t` null when the body was no task),
// with the number of its document ("" when none).
TaskSummary summarize(const task::Task* t, const std::string& document);

// One line: "idle; last task t-18 FAILED 12:01", "cloud unreachable since
// 12:03, attempt 6", "running PURCHASE_ORDER DEMO-PO-2002 for 40 s", "starting",
// "recovering t-7: database unavailable since 12:03", "stopped: <why>".
std::string statusText(const StatusSnapshot& s, WallClock::time_point now);
// One line per task for `mavrel status`, newest first.
std::string taskLine(const TaskSummary& t);
// "version 1.4.0, up 3h12m, cloud last answered 12:03:10, 52 tasks answered (50 SUCCESS, 2 FAILED)".
std::string aboutLine(const StatusSnapshot& s, WallClock::time_point now);

Json toJson(const StatusSnapshot& s);
Expected<StatusSnapshot> statusFromJson(const Json& j);

// Where the status file lives: $RUNTIME_DIRECTORY (its first entry) when set,
// else the unit's /run/zervsync; `getenv` null means the process environment.
std::string statusFilePath(const std::function<const char*(const char*)>& getenv = nullptr);
inline constexpr const char* kDefaultRuntimeDirectory = "/run/zervsync";
// An agent started by hand (no RUNTIME_DIRECTORY) keeps its status file beside
// its task ledger: `mavrel status` finds it through the same settings.
std::string statusBesideLedger(const std::string& ledgerPath);

}  // namespace mavrel::service
