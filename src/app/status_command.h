#pragma once
// `mavrel status`: what the running agent is doing, read from the status file
// it keeps under the unit's RuntimeDirectory=, or beside its task ledger when
// it was started by hand (service/status.h).
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/duration.h"
#include "core/expected.h"

namespace mavrel::app {

struct StatusOptions {
  // Where the status file may be, in order: the one of a running agent is
  // shown, else the newest.
  std::vector<std::string> files;
  // The cloud unreachable for longer than this is a failure (exit status 1).
  Duration maxOutage = 15min;
  std::function<void(std::string_view)> out;
  // Whether the process is alive (kill(pid, 0), EPERM counting as alive).
  std::function<bool(long pid)> alive;
  // The last tasks as the task ledger lists them (a table), or an error text
  // when it cannot be read; unset: the status file's own short list. The
  // ledger outlives restarts and names each document.
  std::function<Expected<std::string>()> ledgerTasks;
};

// Exit statuses: 0 running and the cloud reachable (or unreachable for less
// than maxOutage); 1 the cloud unreachable for longer; 3 the agent is not
// running (no status file, or its process is gone); 4 no file can be read
// (permissions: run with sudo) or it is not a status file.
int showStatus(const StatusOptions& o);

}  // namespace mavrel::app
