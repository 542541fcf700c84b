#pragma once
// The agent's live status: what the task loop is doing, told to the service
// manager (READY=1, STATUS=, WATCHDOG=1 over the notification socket) and kept
// in the status file that `mavrel status` reads.
//
// The watchdog. The loop counts as making progress while each of its waits
// ends within a known bound:
//  - waiting for a task: every exchange that asks the cloud for one (an HTTP
//    poll, an SQS receive, answered or failed) is a sign of life, and the
//    next must come within `pollAllowance` (longer than any pause the
//    transports make between two of them);
//  - running a task: every statement a writer runs and every block of rows an
//    export writes is a sign of life (core/activity.h), and the next must come
//    within `taskAllowance`; a task that keeps working is never cut short,
//    one stuck in a single call for longer is;
//  - the pause after a failed poll: its own length plus a margin.
// A ticker thread sends WATCHDOG=1 every half of WatchdogSec= while the loop
// is alive and stops when it is not; the service manager then ends the agent
// (SIGABRT, so there is a core to read) and starts it again.
//
// Thread-safe: the worker, the transports' threads and the ticker call in.
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "core/activity.h"
#include "core/duration.h"
#include "metrics/tally.h"
#include "service/status.h"
#include "systemd/notify.h"
#include "transport/reachability.h"

namespace mavrel::service {

class LiveStatus {
 public:
  struct Options {
    systemd::EnvLookup getenv;  // NOTIFY_SOCKET, WATCHDOG_USEC, RUNTIME_DIRECTORY; null: the process environment
    std::function<WallClock::time_point()> now = [] { return WallClock::now(); };
    std::function<std::chrono::steady_clock::time_point()> steadyNow = [] { return std::chrono::steady_clock::now(); };
    // The task's last sign of life (core/activity.h), on the steadyNow clock.
    std::function<std::chrono::steady_clock::time_point()> lastActivity = [] { return activity::last(); };
    Duration pollAllowance = 10min;
    Duration taskAllowance = 15min;
    size_t keepRecent = 5;
  };
  explicit LiveStatus(Options o);
  ~LiveStatus();
  LiveStatus(const LiveStatus&) = delete;
  LiveStatus& operator=(const LiveStatus&) = delete;

  // Without the unit's RuntimeDirectory= the status file is kept beside the
  // task ledger (an agent started by hand); call before start().
  void keepFileBeside(const std::string& ledgerPath);
  // Listens to the transports and, when a service manager listens, starts the ticker.
  void start();
  // The configuration and the ledger are open: READY=1. The status stays
  // "starting" until polling().
  void ready();
  // The loop is about to ask for its first task: "starting" becomes idle.
  // Later calls change nothing.
  void polling();
  void onReachability(const transport::ReachabilityEvent& e);
  // `t` is null when the body was not a task document; `document` is the
  // number of the task's document ("" when it has none).
  void taskStarted(const task::Task* t, const std::string& document);
  // `refused`: the document was no task it could run (it counts as "unknown").
  void taskFinished(const task::Result& r, bool refused = false);
  // The undo of task `id` waits for its database (since `since`, for `why`); no task runs.
  void recovering(const std::string& id, WallClock::time_point since, const std::string& why);
  void recovered();
  // The agent takes no more tasks, for `why`.
  void halted(const std::string& why);
  // The service manager asked the agent to stop: STOPPING=1, so that the
  // manager shows "deactivating" while a task in progress finishes.
  void stopping();
  // The loop is about to wait at most `allowance` before its next sign of life.
  void progress(Duration allowance);

  Duration pollAllowance() const { return o_.pollAllowance; }
  bool loopAlive() const;
  // One ticker step: WATCHDOG=1 while the loop is alive, STATUS= when the text changed.
  void tick();
  StatusSnapshot snapshot() const;
  // The tasks answered since the start, by kind and result, and their durations.
  metrics::TaskTally tally() const;
  std::string text() const;
  std::string statusFile() const {
    std::lock_guard lock(mu_);
    return file_;
  }

 private:
  void changed(std::unique_lock<std::mutex>& lock);
  StatusSnapshot snapshotLocked() const;  // under mu_

  Options o_;
  systemd::Notifier notifier_;
  std::string file_;  // empty: no RuntimeDirectory, no file
  mutable std::mutex mu_;
  StatusSnapshot s_;
  std::vector<TaskSummary> recent_;
  metrics::TaskTally tally_;
  std::string lastSent_;
  std::chrono::steady_clock::time_point deadline_;
  std::chrono::steady_clock::time_point taskStarted_;
  uint64_t changes_ = 0;
  std::mutex writeMu_;
  uint64_t written_ = 0;  // under writeMu_
  std::condition_variable cv_;
  bool stop_ = false;
  std::thread ticker_;
};

// The agent's one live status (made on first use from the process environment).
LiveStatus& liveStatus();

}  // namespace mavrel::service
