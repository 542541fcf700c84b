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

// The exit status after the ledger failed to record: not one the unit counts
// as success, so that the service shows failed ("74/IOERR") instead of
// starting an agent every 30 s that cannot keep its record either.
inline constexpr int kLedgerFailureExit = 74;
// The error that ends the task loop when the ledger can no longer record.
Error ledgerFailure(const Error& cause);
bool isLedgerFailure(const Error& e);

// Before the first poll: recovery (reaching the databases through `rt`), then
// the results not yet accepted (when `resend`), then pruning. An error here is
// the ledger's and ends the start. Tasks whose undo could not reach their
// database are left waiting (waitingRecovery) and retried by retryRecovery.
Error prepareLedger(const Context& ctx, transport::Transport& t, bool resend, int retentionDays,
                    const task::Runtime& rt);
// The first task still waiting for its undo, and why: empty when none waits.
std::optional<std::pair<std::string, std::string>> waitingRecovery();
// Another attempt at the waiting undos; once none waits, the results not yet
// accepted are sent. An error is the ledger's.
Error retryRecovery(const Context& ctx, transport::Transport& t, const task::Runtime& rt);
// Prunes when a day has passed since the last prune (with the retention
// that prepareLedger was given).
void pruneWhenDue();

// Whether a run recorded this way may have changed data.
bool mayHaveChanged(const ledger::TaskEntry& e, bool success, bool leftChanges);

// The task document as the ledger keeps it: redacted (no URL query, no
// secret), and the digest of that, which a repeat delivery shares.
struct LedgerBody {
  std::string redacted;
  std::string digest;
};
LedgerBody ledgerBody(const std::string& body);

// The recorded result when the task was already answered in a way that must
// not run again; a FAILED result when the id was used for another document;
// nothing when it must run. Read failures come back as errors.
Expected<std::optional<task::Result>> recordedAnswer(ledger::Ledger& l, const task::Task& t, const LedgerBody& body);
// Runs `run` under the task's journal and records the task and its result.
// `wrote`, when given, receives what the run's statements wrote and reverted
// once it ran one, for the task's finish line. An error: the ledger could not
// record the task's start or its result, and the result must not be sent.
Expected<task::Result> runRecorded(ledger::Ledger& l, const task::Task& t, const LedgerBody& body,
                                   const std::function<task::Result(const task::Task&)>& run,
                                   std::optional<WriteCounts>* wrote = nullptr);

// Records a task refused before it could run (its document unreadable or
// invalid) with what could be read of it and its FAILED result, so that the
// admin finds it as any other. An entry already recorded under its id is
// left as it is. Returns the key it is recorded under: its id, or one made
// from the time it came when it has none.
Expected<std::string> recordRefused(ledger::Ledger& l, const task::Task* partial, const std::string& body,
                                    const task::Result& result);

}  // namespace mavrel::service
