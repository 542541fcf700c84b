/*
 * Ties the task loop to the ledger: the start undoes interrupted runs, resends unaccepted results
 * and prunes; after that a task is looked up first and run under a journal when no recorded answer
 * applies. prepareLedger must come before the retry and prune calls, since it sets the resend
 * choice, the retention and the list of waiting undos they work from. Errors of the start and of
 * recovery come back wrapped as ledger failures, while those of the lookup and recording functions
 * come back as they are.
 */
#include "service/task_ledger.h"

#include <fmt/format.h>

#include <mutex>

#include "core/log.h"
#include "core/redact.h"
#include "ledger/body.h"
#include "ledger/recovery.h"
#include "ledger/settings.h"
#include "ledger/show.h"
#include "ledger/task_journal.h"
#include "service/integrations.h"
#include "service/task_gate.h"
#include "task/export_stats.h"

namespace mavrel::service {
namespace {

// Guards the pointer, not the ledger behind it: taskLedger() hands out a bare pointer, so the
// ledger must not be replaced while a caller still uses one.
std::mutex ledgerMu;
std::unique_ptr<ledger::Ledger> current;
int64_t lastPrune = 0;
int retention = 30;
// 64 bits wide because it is multiplied by the days kept: 30 days are 2,592,000,000 ms, more than
// a 32-bit int holds.
constexpr int64_t kDayMs = 24 * 3600 * 1000;

void prune(ledger::Ledger& l, int retentionDays) {
  // Stamped before the deletions, so a prune that fails is logged and tried again a day later, not
  // on every call.
  lastPrune = l.now();
  auto removed = l.prune(lastPrune - retentionDays * kDayMs);
  if (!removed) log::logTextAt(log::Level::Warning, removed.error().text());
  else if (*removed > 0) log::line(fmt::format("Task ledger: removed {} tasks older than {} days", *removed, retentionDays));
  auto trimmed = l.pruneToSize(ledger::Ledger::kMaxBytes);
  if (!trimmed) log::logTextAt(log::Level::Warning, trimmed.error().text());
  else if (*trimmed > 0)
    log::line(fmt::format("Task ledger: removed the {} oldest tasks the cloud has answered, to stay within {} MiB",
                          *trimmed, ledger::Ledger::kMaxBytes >> 20));
}

}  // namespace

ledger::Ledger* taskLedger() {
  std::lock_guard lock(ledgerMu);
  return current.get();
}

void setTaskLedger(std::unique_ptr<ledger::Ledger> l) {
  std::lock_guard lock(ledgerMu);
  current = std::move(l);
  // Zero makes the next pruneWhenDue() prune at once when the ledger runs on wall-clock
  // milliseconds.
  lastPrune = 0;
}

Expected<std::unique_ptr<ledger::Ledger>> openTaskLedger(
    const config::Config& cfg, const std::string& exeDir,
    const std::function<std::chrono::system_clock::time_point()>& now) {
  // Only checks the setting, so that a bad retention stops the opening before the ledger file is
  // touched; the number itself is not kept here.
  if (auto days = ledger::retentionDays(cfg); !days) return days.error();
  return ledger::Ledger::open(ledger::ledgerPath(cfg, exeDir), [now] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(now().time_since_epoch()).count();
  });
}

ledger::Recovered undoInterrupted(const task::Runtime& rt, const ledger::TaskDetail& d) {
  // Types other than INSERT are closed as stopped without asking an integration.
  if (d.task.type != "INSERT") return {ledger::kStopped, false};
  return integrationNamed(d.task.integration).undoInsert(rt, d);
}

namespace {

class LedgerFailure : public WrappedError {
 public:
  using WrappedError::WrappedError;
};

// Kept from prepareLedger, so that a resend after a later retry follows the same choice.
bool resendResults = false;
// Task id and reason of each undo held up. A successful recover() replaces the whole list, so a
// task undone on a retry drops out.
std::vector<std::pair<std::string, std::string>> waiting;

Error recover(const task::Runtime& rt) {
  ledger::Ledger* l = taskLedger();
  // An undo cut in half is resumed at the next start, but not started when the agent is stopping.
  if (!taskGate().enter()) return {};
  // The undo holds the gate like a task, so drain() waits for it too.
  auto recovered = ledger::recoverInterrupted(*l,
                                              [&rt](const ledger::TaskDetail& d) { return undoInterrupted(rt, d); });
  taskGate().leave();
  if (!recovered) return recovered.error();
  waiting = recovered->waiting;
  for (const auto& [id, why] : waiting)
    log::logTextAt(log::Level::Warning,
                   fmt::format("Task {} was interrupted by a stop of the agent and cannot be undone yet ({}); no task "
                               "runs until it is",
                               id, why));
  return {};
}

Error sendUnsent(const Context& ctx, transport::Transport& t) {
  ledger::Ledger* l = taskLedger();
  if (!resendResults) return {};
  auto unsent = l->inState(ledger::TaskState::Finished);
  if (!unsent) return unsent.error();
  for (const ledger::TaskEntry& e : *unsent) {
    auto result = task::decodeResult(e.result);
    // An entry that cannot be decoded is passed over and stays unsent, so it does not hold back
    // the results after it.
    if (!result) continue;
    result->Version = config::Version();
    log::line(fmt::format("Sending the result of task {} that the cloud has not accepted yet ({}, finished {})", e.id,
                          e.outcome, ledger::formatTime(e.finishedAt)));
    // One pass through the gate covers both the send and its mark. A process ended between the two
    // would send the same result again at its next start.
    if (!taskGate().enter()) return {};
    Error err = t.SendResult(ctx, transport::InboundTask{}, *result);
    // Marked only once the send succeeded. The two errors stay apart because a failed mark ends
    // the loop as a ledger failure, while a failed send only ends this round.
    Error marked = err.ok() ? l->markSent(e.id) : Error{};
    taskGate().leave();
    if (marked.failed()) return marked;
    if (err.failed()) {
      // Kept for the next start; polling goes on.
      log::logTextAt(log::Level::Error, "Failed to send message to queue" + err.text());
      break;
    }
  }
  return {};
}

// The ledger's own errors end the loop as ledger failures.
Error asLedgerFailure(Error e) { return e.failed() ? ledgerFailure(e) : e; }

}  // namespace

Error ledgerFailure(const Error& cause) { return Error(std::make_shared<LedgerFailure>(cause.text(), cause)); }
// Told by the error's type, not its text, so the wording of the cause does not matter.
bool isLedgerFailure(const Error& e) { return e.find<LedgerFailure>() != nullptr; }

Error prepareLedger(const Context& ctx, transport::Transport& t, bool resend, int retentionDays,
                    const task::Runtime& rt) {
  ledger::Ledger* l = taskLedger();
  if (!l) return {};
  resendResults = resend;
  retention = retentionDays;
  if (Error e = recover(rt); e.failed()) return asLedgerFailure(e);
  // An undo still waiting puts off the resend to retryRecovery; pruning below goes ahead either
  // way.
  if (waiting.empty())
    if (Error e = sendUnsent(ctx, t); e.failed()) return asLedgerFailure(e);
  prune(*l, retentionDays);
  return {};
}

std::optional<std::pair<std::string, std::string>> waitingRecovery() {
  if (waiting.empty()) return std::nullopt;
  return waiting.front();
}

// Success does not mean the undos are done: it is also returned while some still wait, so the
// caller has to ask waitingRecovery().
Error retryRecovery(const Context& ctx, transport::Transport& t, const task::Runtime& rt) {
  if (!taskLedger() || waiting.empty()) return {};
  if (Error e = recover(rt); e.failed()) return asLedgerFailure(e);
  if (!waiting.empty()) return {};
  return asLedgerFailure(sendUnsent(ctx, t));
}

void pruneWhenDue() {
  ledger::Ledger* l = taskLedger();
  if (l && l->now() - lastPrune >= kDayMs) prune(*l, retention);
}

// False for anything but an INSERT, which makes recordedAnswer let a repeat of such a task run
// again.
bool mayHaveChanged(const ledger::TaskEntry& e, bool success, bool leftChanges) {
  if (e.type != "INSERT") return false;
  return integrationNamed(e.integration).insertMayHaveChanged(success, leftChanges);
}

LedgerBody ledgerBody(const std::string& body) {
  LedgerBody b{redactDocument(body), ""};
  // Taken over the redacted text, so two deliveries that differ only in what redaction removes
  // share one digest.
  b.digest = ledger::digestOf(b.redacted);
  return b;
}

Expected<std::optional<task::Result>> recordedAnswer(ledger::Ledger& l, const task::Task& t, const LedgerBody& body) {
  auto prior = l.find(t.Id);
  if (!prior) return prior.error();
  if (!*prior) return std::optional<task::Result>();
  const ledger::TaskEntry& e = **prior;
  // Entries recorded before digests were kept have none to compare.
  if (!e.bodyDigest.empty() && e.bodyDigest != body.digest) {
    log::logTextAt(log::Level::Error,
                   fmt::format("Task {} is not run: its id was used for another task document, received {}", t.Id,
                               ledger::formatTime(e.receivedAt)));
    return std::optional<task::Result>(
        t.NewFailedTask(fmt::format("task id {} was already used for a different task", t.Id)));
  }
  // An unfinished entry has no result to repeat, and a finished one that changed nothing can run
  // again without doubling an effect.
  if (e.state == ledger::TaskState::Running || e.state == ledger::TaskState::Received || !e.changed)
    return std::optional<task::Result>();
  auto result = task::decodeResult(e.result);
  if (!result) return Error::wrap(fmt::format("task ledger {}: the recorded result of task {}: ", l.path(), e.id),
                                  result.error());
  log::line(fmt::format("Task {} is a repeat: it finished {} with {}; sending the recorded result", e.id,
                        ledger::formatTime(e.finishedAt), e.outcome));
  result->Version = config::Version();
  return std::optional<task::Result>(*result);
}

Expected<task::Result> runRecorded(ledger::Ledger& l, const task::Task& t, const LedgerBody& body,
                                   const std::function<task::Result(const task::Task&)>& run,
                                   std::optional<WriteCounts>* wrote) {
  ledger::TaskEntry e;
  e.id = t.Id;
  e.type = t.Type;
  e.integration = t.IntegrationType;
  e.entity = t.EntityType;
  e.client = t.ClientId;
  e.receivedAt = e.startedAt = l.now();
  e.bodyDigest = body.digest;
  e.body = ledger::cutBody(body.redacted, body.digest);
  // Recorded before the run, so that a stop in the middle leaves an entry for the next start to
  // find and undo.
  if (Error err = l.start(e); err.failed()) return err;
  ledger::TaskJournal journal(l, t.Id);
  task::Result result;
  {
    // The inner block ends the journal's scope before its counts and remaining records are read
    // below.
    task::ScopedJournal scope(journal);
    result = run(t);
  }
  result.Version = config::Version();
  // When the run issued no statement, `*wrote` keeps what the caller put there.
  if (wrote && journal.statements() > 0) *wrote = WriteCounts{journal.rowsWritten(), journal.rowsReverted()};
  ledger::TaskEntry outcome;
  outcome.finishedAt = l.now();
  outcome.document = journal.documentNumber();
  outcome.result = task::toJson(result);
  outcome.outcome = result.Result;
  outcome.error = result.ErrorMessage;
  // Asks with `e`, since `outcome` carries neither the type nor the integration.
  outcome.changed = mayHaveChanged(e, result.Result == task::kSuccess, journal.leftChanges());
  if (auto exported = task::lastExport()) {
    outcome.exportRows = exported->rows;
    outcome.exportBytes = exported->bytes;
    outcome.upload = task::textOf(exported->upload);
  }
  // Unrecorded, the result must not go out: the next start would take the
  // task for one a stop cut short and undo what the result says is written.
  if (Error err = l.finish(t.Id, journal.takeRest(), outcome); err.failed()) return err;
  return result;
}

Expected<std::string> recordRefused(ledger::Ledger& l, const task::Task* partial, const std::string& body,
                                    const task::Result& result) {
  ledger::TaskEntry e;
  e.receivedAt = e.startedAt = e.finishedAt = l.now();
  // A document without an id that came at 1714565000000 ms is kept as
  // "unidentified-1714565000000".
  e.id = result.Id.empty() ? fmt::format("unidentified-{}", e.receivedAt) : result.Id;
  auto prior = l.find(e.id);
  if (!prior) return prior.error();
  // A recorded task under this id keeps its record; this document is another.
  if (*prior) return e.id;
  if (partial) {
    e.type = partial->Type;
    e.integration = partial->IntegrationType;
    e.entity = partial->EntityType;
    e.client = partial->ClientId;
  }
  // No digest: it ran nothing, so a corrected document under the id runs.
  const LedgerBody b = ledgerBody(body);
  // The digest serves only the cut here; `bodyDigest` stays empty, which recordedAnswer takes as
  // nothing to compare.
  e.body = ledger::cutBody(b.redacted, b.digest);
  if (Error err = l.start(e); err.failed()) return err;
  ledger::TaskEntry outcome;
  outcome.finishedAt = e.finishedAt;
  outcome.result = task::toJson(result);
  outcome.outcome = result.Result;
  outcome.error = result.ErrorMessage;
  // Finishing right after the start leaves no running entry that recovery would try to undo; the
  // journal part is empty because no statement ran.
  if (Error err = l.finish(e.id, {}, outcome); err.failed()) return err;
  return e.id;
}

}  // namespace mavrel::service
