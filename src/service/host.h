#pragma once
// The service host: the program the service manager drives, and the task loop.
#include <functional>
#include <memory>
#include <thread>

#include "core/context.h"
#include "systemd/service_manager.h"
#include "task/records.h"
#include "transport/transport.h"

namespace mavrel::service {

inline constexpr Duration pollErrorBackoffBase = 5s;
inline constexpr Duration pollErrorBackoffMax = 300s;

// Replaceable so that tests can drive the loop: ending the process, the pause
// after a failed poll, running one task, and the wait before a restart.
extern std::function<void(int)> exitProcess;
extern std::function<bool(const Context&, Duration)> sleepAfterPollFailure;
extern std::function<task::Result(const task::Task&)> processTask;
extern std::function<void(Duration)> restartWait;

// Longest wait for the task in progress when the agent stops or restarts: below
// the service manager's stop timeout (TimeoutStopSec=90 in the unit), so that
// the manager never kills the agent while it waits.
extern Duration taskWaitLimit;

// Ends the process with `code` once the task in progress (if any) has finished
// or taskWaitLimit has passed; no new task starts meanwhile.
void exitAfterTask(int code);
// Closes the task gate and waits as exitAfterTask does, without exiting.
void waitForTaskInProgress();

// The service log of this process (set by Init; a terminal logger before that).
systemd::Logger& serviceLog();
void setServiceLog(std::shared_ptr<systemd::Logger> logger);

class program : public systemd::Interface {
 public:
  Error Start() override;
  Error Stop() override;
  void run();
  // The action after a successful update.
  void restart();

  std::unique_ptr<systemd::Service> service;

 private:
  std::thread worker_;
  std::thread scheduler_;
};

// Creates the service and its log; ends the process when the log cannot be made.
Expected<systemd::Service*> Init(program& p);

// The task loop. Returns an empty error when the context ends, else the permanent error that ended it.
Error pollTasks(const Context& ctx, transport::Transport& t);
Error handleTask(const Context& ctx, transport::Transport& t, const transport::InboundTask& inbound);
void terminateAfterPollFailure(const Error& err);
// The pause after the n-th consecutive poll failure: 5 s doubling to 300 s.
Duration pollFailureDelay(int n);

// The process entry; returns the exit status.
int Main();

}  // namespace mavrel::service
