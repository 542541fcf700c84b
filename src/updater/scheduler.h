#pragma once
// Runs a job at the times of a cron expression, one run after another, on the
// calling thread. The clock and the wait are injectable so that tests can
// drive the loop without waiting.
#include <chrono>
#include <functional>
#include <string_view>

#include "core/error.h"

namespace mavrel::updater {

struct SchedulerHooks {
  using TimePoint = std::chrono::system_clock::time_point;
  std::function<TimePoint()> now = [] { return std::chrono::system_clock::now(); };
  // Waits until the given time; false ends the loop.
  std::function<bool(TimePoint)> sleepUntil = waitUntil;

  // Sleeps in short slices and looks at the clock after each, so that clock
  // changes and a suspended machine do not delay a run by much.
  static bool waitUntil(TimePoint t);
};

// Runs `job` at every time of `expr`, the next time being computed after each
// run ends (a run never overlaps the next). Returns an error when the
// expression is invalid or has no next time, and an empty error when
// `sleepUntil` ends the loop.
Error runSchedule(std::string_view expr, const std::function<void()>& job, const SchedulerHooks& hooks);

}  // namespace mavrel::updater
