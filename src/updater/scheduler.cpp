/*
 * Alternates between waiting for the next time of a cron expression and running the job, on the
 * calling thread.
 */
#include "updater/scheduler.h"

#include <algorithm>
#include <thread>

#include "updater/cron.h"

namespace mavrel::updater {

bool SchedulerHooks::waitUntil(TimePoint t) {
  constexpr auto slice = std::chrono::seconds(30);
  for (auto now = std::chrono::system_clock::now(); now < t; now = std::chrono::system_clock::now())
    std::this_thread::sleep_for(std::min<std::chrono::system_clock::duration>(t - now, slice));
  return true;
}

Error runSchedule(std::string_view expr, const std::function<void()>& job, const SchedulerHooks& hooks) {
  auto schedule = CronSchedule::parse(expr);
  if (!schedule) return schedule.error();
  for (;;) {
    // The clock is read after the job ends, so times missed meanwhile are dropped: an every-minute
    // job ending at 10:02:30 next runs at 10:03.
    auto at = schedule->next(hooks.now());
    if (!at) return Error::format("cron: \"{}\" has no next run time", expr);
    if (!hooks.sleepUntil(*at)) return {};
    job();
  }
}

}  // namespace mavrel::updater
