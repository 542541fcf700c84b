#pragma once
// The service host: the program the service manager drives, and the task loop.
#include <functional>
#include <memory>
#include <thread>

#include "config/config.h"
#include "core/context.h"
#include "systemd/service_manager.h"
#include "task/records.h"
#include "task/runtime.h"
#include "transport/transport.h"

namespace mavrel::service {

inline constexpr Duration pollErrorBackoffBase = 5s;
inline constexpr Duration pollErrorBackoffMax = 300s;

// What the host's loop reaches outside itself. The agent runs with
// serviceHost(); tests hand in their own.
struct Host {
  // The tasks' dependencies, the clock and the end of the process.
  task::Runtime runtime;
  // Runs one task (the agent's: Process with the runtime).
  std::function<task::Result(const task::Task&)> processTask;
  // The pause after a failed poll; false when the context ended meanwhile.
  std::function<bool(const Context&, Duration)> sleepAfterPollFailure;
  // The wait after an update before the restart.
  std::function<void(Duration)> restartWait;
  // Longest wait for the task in progress when the agent stops or restarts:
  // below the service manager's stop timeout (TimeoutStopSec=90 in the unit),
  // so that the manager never kills the agent while it waits.
  Duration taskWaitLimit = 80s;
};

// The agent's runtime: the configuration's client entries, the database
// drivers, attachment downloads and export uploads over HTTP, this platform's
// QuickBooks exchange, the system clock, an exit that does not unwind.
task::Runtime serviceRuntime();
// serviceRuntime() with the real waits.
Host serviceHost();
// Applies the bounds the configuration sets on every task (SQL statements,
// ComputerEase documents): at start, and in a dry run.
void applyTaskSettings(const config::Config& cfg);

// Ends the process with `code` once the task in progress (if any) has finished
// or the host's taskWaitLimit has passed; no new task starts meanwhile.
void exitAfterTask(const Host& h, int code);
// Closes the task gate and waits as exitAfterTask does, without exiting.
void waitForTaskInProgress(const Host& h);

// The service log of this process (set by Init; a terminal logger before that).
systemd::Logger& serviceLog();
void setServiceLog(std::shared_ptr<systemd::Logger> logger);

class program : public systemd::Interface {
 public:
  explicit program(Host host) : host_(std::move(host)) {}
  Error Start() override;
  Error Stop() override;
  void run();
  // The action after a successful update.
  void restart();
  const Host& host() const { return host_; }

  std::unique_ptr<systemd::Service> service;

 private:
  Host host_;
  std::thread worker_;
  std::thread scheduler_;
};

// Creates the service and its log; ends the process when the log cannot be made.
Expected<systemd::Service*> Init(program& p);

// The task loop. Returns an empty error when the context ends, else the permanent error that ended it.
Error pollTasks(const Context& ctx, transport::Transport& t, const Host& h);
Error handleTask(const Context& ctx, transport::Transport& t, const transport::InboundTask& inbound, const Host& h);
void terminateAfterPollFailure(const Host& h, const Error& err);
// The pause after the n-th consecutive poll failure: 5 s doubling to 300 s.
Duration pollFailureDelay(int n);

// The process entry; returns the exit status.
int Main();

}  // namespace mavrel::service
