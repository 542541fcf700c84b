/*
 * Keeps one process-wide steady-clock tick count that mark() overwrites and last() turns back into
 * a time point.
 */
#include "core/activity.h"

#include <atomic>

namespace mavrel::activity {
namespace {
std::atomic<std::chrono::steady_clock::rep> lastMark{0};
}  // namespace

// Relaxed order suffices because the tick count publishes no other data.
void mark() { lastMark.store(std::chrono::steady_clock::now().time_since_epoch().count(), std::memory_order_relaxed); }

std::chrono::steady_clock::time_point last() {
  return std::chrono::steady_clock::time_point(
      std::chrono::steady_clock::duration(lastMark.load(std::memory_order_relaxed)));
}

}  // namespace mavrel::activity
