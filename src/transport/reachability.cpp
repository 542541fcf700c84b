/*
 * Counts the failed task requests in a row, in process-wide state under one mutex. Each report
 * updates the count, fills an event from it under the lock and then passes it to the listener.
 */
#include "transport/reachability.h"

#include <mutex>

namespace mavrel::transport {
namespace {

std::mutex mu;
ReachabilityListener listener;
WallClock clock;
int failures = 0;
std::chrono::system_clock::time_point since;

void notify(const ReachabilityEvent& e) {
  ReachabilityListener l;
  {
    std::lock_guard lock(mu);
    // Copied so that the call runs unlocked; a listener that replaces itself would otherwise
    // deadlock.
    l = listener;
  }
  if (l) l(e);
}

}  // namespace

ReachabilityListener setReachabilityListener(ReachabilityListener l, WallClock now) {
  std::lock_guard lock(mu);
  std::swap(listener, l);
  clock = std::move(now);
  return l;
}

void reportReached() {
  ReachabilityEvent e;
  e.reached = true;
  {
    std::lock_guard lock(mu);
    e.recoveredAfter = failures;
    // Not cleared on recovery, so it has meaning only when recoveredAfter is above 0.
    e.recoveredSince = since;
    failures = 0;
  }
  notify(e);
}

int reportUnreachable(const Error& err) {
  ReachabilityEvent e;
  e.error = err.text();
  {
    std::lock_guard lock(mu);
    if (failures == 0) since = clock ? clock() : std::chrono::system_clock::now();
    e.failures = ++failures;
    e.failingSince = since;
  }
  notify(e);
  return e.failures;
}

void resetReachability() {
  std::lock_guard lock(mu);
  failures = 0;
}

}  // namespace mavrel::transport
