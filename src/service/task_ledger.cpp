#include "service/task_ledger.h"

#include <fmt/format.h>

#include <mutex>

#include "core/log.h"
#include "core/redact.h"
#include "ledger/recovery.h"
#include "ledger/settings.h"
#include "ledger/show.h"
#include "ledger/task_journal.h"
#include "service/integrations.h"
#include "service/task_gate.h"

namespace mavrel::service {
namespace {

std::mutex ledgerMu;
std::unique_ptr<ledger::Ledger> current;
int64_t lastPrune = 0;
int retention = 30;
constexpr int64_t kDayMs = 24 * 3600 * 1000;

void prune(ledger::Ledger& l, int retentionDays) {
  lastPrune = l.now();
  auto removed = l.prune(lastPrune - retentionDays * kDayMs);
  if (!removed) log::logTextAt(log::Level::Warning, removed.error().text());
  else if (*removed > 0) log::line(fmt::format("Task ledger: removed {} tasks older than {} days", *removed, retentionDays));
}

}  // namespace

ledger::Ledger* taskLedger() {
  std::lock_guard lock(ledgerMu);
  return current.get();
}

void setTaskLedger(std::unique_ptr<ledger::Ledger> l) {
  std::lock_guard lock(ledgerMu);
  current = std::move(l);
  lastPrune = 0;
}

Expected<std::unique_ptr<ledger::Ledger>> openTaskLedger(
    const config::Config& cfg, const std::string& exeDir,
    const std::function<std::chrono::system_clock::time_point()>& now) {
  if (auto days = ledger::retentionDays(cfg); !days) return days.error();
  return ledger::Ledger::open(ledger::ledgerPath(cfg, exeDir), [now] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(now().time_since_epoch()).count();
  });
}

ledger::Recovered undoInterrupted(const task::Runtime& rt, const ledger::TaskDetail& d) {
  if (d.task.type != "INSERT") return {ledger::kStopped, false, 0};
  return integrationNamed(d.task.integration).undoInsert(rt, d);
}

Error prepareLedger(const Context& ctx, transport::Transport& t, bool resend, int retentionDays,
                    const task::Runtime& rt) {
  ledger::Ledger* l = taskLedger();
  if (!l) return {};
  // Each step is work in progress to a stop request: an undo cut in half, or
  // a result sent but not marked sent, would be done again at the next start.
  if (!taskGate().enter()) return {};
  auto recovered = ledger::recoverInterrupted(*l,
                                              [&rt](const ledger::TaskDetail& d) { return undoInterrupted(rt, d); });
  taskGate().leave();
  if (!recovered) return recovered.error();
  if (resend) {
    auto unsent = l->inState(ledger::TaskState::Finished);
    if (!unsent) return unsent.error();
    for (const ledger::TaskEntry& e : *unsent) {
      auto result = task::decodeResult(e.result);
      if (!result) continue;
      result->Version = config::Version();
      log::line(fmt::format("Sending the result of task {} that the cloud has not accepted yet ({}, finished {})",
                            e.id, e.outcome, ledger::formatTime(e.finishedAt)));
      if (!taskGate().enter()) return {};
      Error err = t.SendResult(ctx, transport::InboundTask{}, *result);
      if (err.ok()) markResultSent(*l, e.id);
      taskGate().leave();
      if (err.failed()) {
        // Kept for the next start; polling goes on.
        log::logTextAt(log::Level::Error, "Failed to send message to queue" + err.text());
        break;
      }
    }
  }
  retention = retentionDays;
  prune(*l, retentionDays);
  return {};
}

void pruneWhenDue() {
  ledger::Ledger* l = taskLedger();
  if (l && l->now() - lastPrune >= kDayMs) prune(*l, retention);
}

bool mayHaveChanged(const ledger::TaskEntry& e, bool success, bool leftChanges) {
  if (e.type != "INSERT") return false;
  return integrationNamed(e.integration).insertMayHaveChanged(success, leftChanges);
}

Expected<std::optional<task::Result>> recordedAnswer(ledger::Ledger& l, const task::Task& t) {
  auto prior = l.find(t.Id);
  if (!prior) return prior.error();
  if (!*prior) return std::optional<task::Result>();
  const ledger::TaskEntry& e = **prior;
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

task::Result runRecorded(ledger::Ledger& l, const task::Task& t, const std::string& body,
                         const std::function<task::Result(const task::Task&)>& run, std::optional<WriteCounts>* wrote) {
  ledger::TaskEntry e;
  e.id = t.Id;
  e.type = t.Type;
  e.integration = t.IntegrationType;
  e.entity = t.EntityType;
  e.receivedAt = e.startedAt = l.now();
  e.body = redactDocument(body);
  if (Error err = l.start(e); err.failed()) {
    log::logTextAt(log::Level::Error, err.text());
    return t.NewFailedTask("the task was not run: " + err.text());
  }
  ledger::TaskJournal journal(l, t.Id);
  task::Result result;
  {
    task::ScopedJournal scope(journal);
    result = run(t);
  }
  result.Version = config::Version();
  if (wrote && journal.statements() > 0) *wrote = WriteCounts{journal.rowsWritten(), journal.rowsReverted()};
  ledger::TaskEntry outcome;
  outcome.finishedAt = l.now();
  outcome.document = journal.documentNumber();
  outcome.result = task::toJson(result);
  outcome.outcome = result.Result;
  outcome.error = result.ErrorMessage;
  outcome.changed = mayHaveChanged(e, result.Result == task::kSuccess, journal.leftChanges());
  if (Error err = l.finish(t.Id, journal.takeRest(), outcome); err.failed())
    log::logTextAt(log::Level::Error, "The task's result could not be recorded: " + err.text());
  return result;
}

void markResultSent(ledger::Ledger& l, const std::string& id) {
  if (Error e = l.markSent(id); e.failed()) log::logTextAt(log::Level::Warning, e.text());
}

}  // namespace mavrel::service
