#pragma once
// Self-update from the update server.
#include <functional>

namespace mavrel::updater {

using Action = std::function<void()>;

// One update check; returns when the check is done (or ends the process on failure).
void Update(const Action& onSuccess);
// Runs the hourly schedule (minute 30) on the calling thread; never returns.
[[noreturn]] void StartScheduler(const Action& onSuccess);

}  // namespace mavrel::updater
