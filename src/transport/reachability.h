#pragma once
// Whether the cloud answers the agent's requests for tasks. The transports
// report every exchange that asks for a task (an HTTP poll, an SQS receive)
// here; the service host listens to tell the admin "cloud unreachable since
// 12:03" and to log the recovery, and counts each report as a sign that the
// task loop is alive.
//
// Thread-safe: reports may come from the worker and from a transport's own
// threads. The listener runs on the reporting thread, outside the lock, and
// must not report itself.
#include <chrono>
#include <functional>
#include <string>

#include "core/error.h"

namespace mavrel::transport {

struct ReachabilityEvent {
  bool reached = false;                                // this exchange was answered (a task, or none waiting)
  int failures = 0;                                    // consecutive failed exchanges, this one included
  std::chrono::system_clock::time_point failingSince;  // first of them (when failures > 0)
  std::string error;                                   // this exchange's failure
  // On the first answer after failures: how many there were and since when.
  int recoveredAfter = 0;
  std::chrono::system_clock::time_point recoveredSince;
};

using ReachabilityListener = std::function<void(const ReachabilityEvent&)>;
using WallClock = std::function<std::chrono::system_clock::time_point()>;

// Sets the one listener (empty: none) and the clock that dates the failures
// it hears of (empty: the system clock). Returns the previous listener.
ReachabilityListener setReachabilityListener(ReachabilityListener l, WallClock now = {});

// An exchange that asked for a task was answered.
void reportReached();
// An exchange that asked for a task failed without an answer to act on.
// Returns the failed exchanges in a row, this one included: the attempt
// number that the status and the log both show.
int reportUnreachable(const Error& e);

// Forgets the failures (tests).
void resetReachability();

}  // namespace mavrel::transport
