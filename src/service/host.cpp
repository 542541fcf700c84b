#include "service/host.h"

#include <unistd.h>

#include <thread>

#include "config/config.h"
#include "config/log_settings.h"
#include "core/log.h"
#include "http/client.h"
#include "ledger/settings.h"
#include "service/live_status.h"
#include "service/metrics_file.h"
#include "service/operator_log.h"
#include "service/processors.h"
#include "service/task_gate.h"
#include "service/task_ledger.h"
#include "task/export_stats.h"
#include "task/init.h"
#include "transport/errors.h"
#include "transport/http_transport.h"
#include "transport/reachability.h"
#include "transport/sqs_transport.h"
#include "updater/updater.h"

namespace mavrel::service {

Host serviceHost() {
  Host h;
  h.runtime = serviceRuntime();
  h.processTask = [rt = h.runtime](const task::Task& t) { return Process(rt, t); };
  h.sleepAfterPollFailure = [](const Context& ctx, Duration d) { return ctx.waitFor(d); };
  h.restartWait = [](Duration d) { std::this_thread::sleep_for(d); };
  return h;
}

namespace {

std::mutex logMu;
std::shared_ptr<systemd::Logger> currentLog;

}  // namespace

systemd::Logger& serviceLog() {
  std::lock_guard lock(logMu);
  if (!currentLog) currentLog = std::make_shared<systemd::StderrLogger>();
  return *currentLog;
}

void setServiceLog(std::shared_ptr<systemd::Logger> logger) {
  std::lock_guard lock(logMu);
  currentLog = std::move(logger);
}

Duration pollFailureDelay(int n) {
  Duration d = pollErrorBackoffBase;
  for (int i = 1; i < n; ++i) {
    d *= 2;
    if (d >= pollErrorBackoffMax) return pollErrorBackoffMax;
  }
  return d;
}

void waitForTaskInProgress(const Host& h) {
  TaskGate& gate = taskGate();
  if (gate.busy()) log::line("Waiting for the task in progress to finish");
  if (!gate.drain(h.taskWaitLimit))
    log::line("The task in progress did not finish within", formatDuration(h.taskWaitLimit) + "; ending it");
}

void exitAfterTask(const Host& h, int code) {
  waitForTaskInProgress(h);
  h.runtime.exit(code);
}

void terminateAfterPollFailure(const Host& h, const Error& err) {
  serviceLog().Error("Synchronization stopped after a permanent transport failure: " + err.text());
  h.runtime.exit(1);
}

Error handleTask(const Context& ctx, transport::Transport& t, const transport::InboundTask& inbound, const Host& h) {
  const auto started = std::chrono::steady_clock::now();
  task::clearExportStats();
  task::Result result;
  auto parsed = task::Init(inbound.Body);
  const task::Task* known = parsed.task ? &*parsed.task : nullptr;
  const std::string document = known ? documentNumberOf(*known) : "";
  liveStatus().taskStarted(known, document);
  log::logText(taskStartedLine(known, document));
  std::optional<WriteCounts> wrote;
  Error unrecorded;  // the ledger's failure: no result may go out
  ledger::Ledger* l = taskLedger();
  std::string recordedAs;  // the ledger's key of a refused task
  if (parsed.error.failed()) {
    log::out("failed to parse task payload", parsed.error.text());
    result.Id = parsed.task ? parsed.task->Id : "";
    result.Result = task::kFailed;
    result.ErrorMessage = parsed.error.text();
    if (l) {
      result.Version = config::Version();
      if (auto key = recordRefused(*l, known, inbound.Body, result); key) recordedAs = std::move(*key);
      else unrecorded = key.error();
    }
  } else if (l && !parsed.task->Id.empty()) {
    const LedgerBody body = ledgerBody(inbound.Body);
    auto answered = recordedAnswer(*l, *parsed.task, body);
    if (!answered) {
      unrecorded = answered.error();
    } else if (*answered) {
      result = **answered;
    } else if (auto ran = runRecorded(*l, *parsed.task, body, h.processTask, &wrote); ran) {
      result = std::move(*ran);
    } else {
      unrecorded = ran.error();
    }
  } else {
    result = h.processTask(*parsed.task);
  }
  if (unrecorded.failed()) {
    log::logTextAt(log::Level::Error,
                   fmt::format("Task {}: no result is sent because the task ledger could not record it: {}",
                               parsed.task ? parsed.task->Id : "", unrecorded.text()));
    return ledgerFailure(unrecorded);
  }
  result.Version = config::Version();
  liveStatus().taskFinished(result, parsed.error.failed());
  metricsFile().taskEnded();
  std::string finished = taskFinishedLine(known, result, std::chrono::steady_clock::now() - started, document, wrote,
                                          task::lastExport());
  if (result.Result == task::kSuccess) log::logText(finished);
  else log::logTextAt(log::Level::Error, finished);
  if (Error e = t.SendResult(ctx, inbound, result); e.failed()) {
    serviceLog().Error("Failed to send message to queue" + e.text());
    return e;
  }
  if (const std::string& key = recordedAs.empty() ? result.Id : recordedAs; l && !key.empty()) {
    // Sent but not marked: the next start would send it again, which the cloud takes as a repeat.
    if (Error e = l->markSent(key); e.failed()) return ledgerFailure(e);
  }
  return {};
}

void stopForLedger(const Host& h, const Error& err) {
  serviceLog().Error("The task ledger cannot record tasks; the agent stops taking them: " + err.text());
  liveStatus().halted("the task ledger cannot record tasks: " + err.text());
  h.runtime.exit(kLedgerFailureExit);
}

// Before any task runs: the undo of a task a stop cut short, tried again with
// a growing pause while its database cannot be reached. Returns false when
// the context ended meanwhile.
Expected<bool> finishRecovery(const Context& ctx, transport::Transport& t, const Host& h) {
  const auto since = h.runtime.now();
  for (int attempt = 1;; ++attempt) {
    auto first = waitingRecovery();
    if (!first) return true;
    Duration delay = pollFailureDelay(attempt);
    liveStatus().recovering(first->first, since, first->second);
    liveStatus().progress(delay + liveStatus().pollAllowance());
    if (!h.sleepAfterPollFailure(ctx, delay)) return false;
    if (Error e = retryRecovery(ctx, t, h.runtime); e.failed()) return e;
    if (!waitingRecovery()) liveStatus().recovered();
  }
}

Error pollTasks(const Context& ctx, transport::Transport& t, const Host& h) {
  for (;;) {
    auto recovered = finishRecovery(ctx, t, h);
    if (!recovered) return recovered.error();
    if (!*recovered) return {};
    int failures = 0;
    liveStatus().polling();
    for (;;) {
      liveStatus().progress(liveStatus().pollAllowance());
      auto inbound = t.PollTask(ctx);
      if (inbound) {
        transport::reportReached();
        // A task started now could be cut in half by the exit that closed the gate.
        if (!taskGate().enter()) {
          log::line("The agent is stopping: a task that arrived is not started");
          return {};
        }
        Error e = handleTask(ctx, t, *inbound, h);
        taskGate().leave();
        pruneWhenDue();
        if (e.failed() && (transport::IsPermanentError(e) || isLedgerFailure(e))) return e;
        break;  // the failure count starts again
      }
      Error err = inbound.error();
      if (ctx.done()) return {};
      if (transport::IsPermanentError(err)) return err;
      ++failures;
      transport::reportUnreachable(err);
      Duration delay = pollFailureDelay(failures);
      liveStatus().progress(delay + liveStatus().pollAllowance());
      log::outAt(log::Level::Warning, fmt::format("failed to poll task ({} consecutive failures), retrying in {}: {}",
                                                  failures, formatDuration(delay), err.text()));
      if (!h.sleepAfterPollFailure(ctx, delay)) return {};
    }
  }
}

Error program::Start() {
  serviceLog().Info((systemd::Interactive() || systemd::Platform().empty()) ? "Running in terminal."
                                                                            : "Running under service manager.");
  config::GetConfigs();
  worker_ = std::thread([this] { run(); });
  return {};
}

Error program::Stop() {
  serviceLog().Info("Service being stopped");
  liveStatus().stopping();
  // The process ends when this returns; a task in progress finishes first.
  waitForTaskInProgress(host_);
  return {};
}

void program::run() {
  serviceLog().Info("Starting synchronization process");
  const config::Config& cfg = config::GetConfigs();
  log::line(startupSummary(cfg, config::configFilePath()));
  config::warnUnknownKeys(config::configFilePath());
  if (taskLedger()) liveStatus().keepFileBeside(taskLedger()->path());
  liveStatus().start();
  metricsFile().start(config::str(cfg.MetricsFile), taskLedger() ? taskLedger()->path() : "");
  if (Error e = config::ValidateTransportConfig(cfg); e.failed()) {
    terminateAfterPollFailure(host_, Error::wrap("invalid transport configuration: ", e));
    return;
  }
  // The configuration and the ledger are open. What follows (the token, the
  // undo of an interrupted task, a result waiting to go out) may wait for the
  // cloud or a database for minutes: past the manager's start time-out, an
  // agent not yet ready would be killed, and an exit before READY=1 counts as
  // a failed start whatever its status.
  liveStatus().ready();
  std::unique_ptr<transport::Transport> transport;
  if (config::SyncHTTPEnabled(cfg)) {
    serviceLog().Info("Using HTTP sync transport on process " + std::to_string(getpid()));
    auto built = transport::newHTTP(Context::background(), *cfg.Sync, config::Version(), 10s);
    if (!built) {
      terminateAfterPollFailure(host_, built.error());
      return;
    }
    transport = std::move(*built);
  } else {
    serviceLog().Info("Listening to queue " + config::str(cfg.Queues->Receive) + " on process " +
                      std::to_string(getpid()));
    transport = transport::NewSQS(cfg.AWS.value_or(config::AWSCfg{}), config::str(cfg.Queues->Receive),
                                  config::str(cfg.Queues->Send));
  }
  auto retention = ledger::retentionDays(cfg);  // already checked when the ledger was opened
  if (Error e = prepareLedger(Context::background(), *transport, config::SyncHTTPEnabled(cfg),
                              retention ? *retention : ledger::kDefaultRetentionDays, host_.runtime);
      e.failed()) {
    if (isLedgerFailure(e)) return stopForLedger(host_, e);
    log::logTextAt(log::Level::Error, e.text());
    host_.runtime.exit(2);
    return;
  }
  struct CloseOnReturn {
    transport::Transport& t;
    ~CloseOnReturn() { static_cast<void>(t.Close()); }  // the loop has ended; nobody acts on it
  } closer{*transport};

  auto onUpdate = [this] { restart(); };
  // A failed hourly check ends the process from the scheduler's thread while
  // a task may be in progress.
  auto onExit = [this](int code) { exitAfterTask(host_, code); };
  updater::Update(onUpdate, onExit);
  scheduler_ = std::thread([onUpdate, onExit] { updater::StartScheduler(onUpdate, onExit); });

  if (Error e = pollTasks(Context::background(), *transport, host_); e.failed()) {
    if (isLedgerFailure(e)) stopForLedger(host_, e);
    else terminateAfterPollFailure(host_, e);
  }
}

void program::restart() {
  host_.restartWait(60s);
  if (systemd::Interactive() || systemd::Platform().empty()) return;
  serviceLog().Info("Service being restarted");
  exitAfterTask(host_, 1);
}

Expected<systemd::Service*> Init(program& p) {
  systemd::Definition def;
  // The identifier of every other line the agent writes (and the unit's
  // SyslogIdentifier=): one name finds them all with `journalctl -t`.
  def.Name = "mavrel";
  p.service = systemd::New(&p, def);

  auto errs = std::make_shared<systemd::ErrorChannel>(5);
  auto logger = p.service->MakeLogger(errs);
  if (!logger) {
    log::errorLine("failed to create logger:", logger.error().text());
    p.host().runtime.exit(1);
    return logger.error();
  }
  setServiceLog(*logger);
  // Owned by the process: it reports the service log's own failures until exit.
  static std::thread drain([errs] {
    for (;;) {
      if (Error e = errs->receive(); e.failed()) log::line(e.text());
    }
  });
  return p.service.get();
}

int Main() {
  systemd::BlockStopSignals();
  http::skipLibcryptoErrorTexts();
  applyTaskSettings(config::GetConfigs());
  config::applyLogLevel(config::GetConfigs());
  // Before anything else: without its ledger the agent could run a task twice.
  auto exeDir = config::executableDir();
  Host host = serviceHost();
  auto opened = openTaskLedger(config::GetConfigs(), exeDir ? *exeDir : std::string("."), host.runtime.now);
  if (!opened) {
    log::errorLine("The task ledger cannot be used:", opened.error().text());
    return 2;
  }
  setTaskLedger(std::move(*opened));
  static program prg(std::move(host));
  auto svc = Init(prg);
  if (!svc) {
    log::errorLine(svc.error().text());
    return 1;
  }
  if (Error e = (*svc)->Run(); e.failed()) {
    log::errorLine(e.text());
    return 1;
  }
  return 0;
}

}  // namespace mavrel::service
