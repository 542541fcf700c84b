#pragma once
// How the task loop uses the task ledger, so that each task's effect happens
// once even though tasks arrive at least once:
//   - a task whose recorded run may have changed data is not run again: the
//     recorded result goes back (with this agent's version);
//   - every other task runs under a journal that records its statements;
//   - at start, before the first poll, tasks left running are undone, results
//     the cloud never accepted are sent again (HTTP; over SQS the task comes
//     back and gets its recorded result), and old entries are pruned.
#include <memory>
#include <optional>
#include <string>

#include "config/config.h"
#include "core/context.h"
#include "ledger/recovery.h"
#include "ledger/store.h"
#include "service/operator_log.h"
#include "task/records.h"
#include "task/runtime.h"
#include "transport/transport.h"

namespace mavrel::service {

// The ledger of this process; null when none is open (tests of the loop).
ledger::Ledger* taskLedger();
void setTaskLedger(std::unique_ptr<ledger::Ledger> l);

// Opens the ledger named by the configuration, its times read from `now`
// (errors name the file and the cause).
Expected<std::unique_ptr<ledger::Ledger>> openTaskLedger(
    const config::Config& cfg, const std::string& exeDir,
    const std::function<std::chrono::system_clock::time_point()>& now);

// Undoes a task a stop cut short as its integration does (a QUERY changed nothing).
ledger::Recovered undoInterrupted(const task::Runtime& rt, const ledger::TaskDetail& d);

// Before the first poll: recovery (reaching the databases through `rt`), then
// the results not yet accepted (when `resend`), then pruning. An error here is
// the ledger's and ends the start.
Error prepareLedger(const Context& ctx, transport::Transport& t, bool resend, int retentionDays,
                    const task::Runtime& rt);
// Prunes when a day has passed since the last prune (with the retention
// that prepareLedger was given).
void pruneWhenDue();

// Whether a run recorded this way may have changed data.
bool mayHaveChanged(const ledger::TaskEntry& e, bool success, bool leftChanges);

// The recorded result when the task was already answered in a way that must
// not run again; nothing when it must run. Read failures come back as errors.
Expected<std::optional<task::Result>> recordedAnswer(ledger::Ledger& l, const task::Task& t);
// Runs `run` under the task's journal and records the task and its result.
// `wrote`, when given, receives what the run's statements wrote and reverted
// once it ran one, for the task's finish line.
task::Result runRecorded(ledger::Ledger& l, const task::Task& t, const std::string& body,
                         const std::function<task::Result(const task::Task&)>& run,
                         std::optional<WriteCounts>* wrote = nullptr);
void markResultSent(ledger::Ledger& l, const std::string& id);

}  // namespace mavrel::service
