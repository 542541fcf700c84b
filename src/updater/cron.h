#pragma once
// Five-field cron expressions ("minute hour day-of-month month day-of-week")
// evaluated in the process's local time zone.
//
// Each field is "*" or a comma list of values and ranges ("a", "a-b"), each
// optionally stepped ("*/15", "10-50/20", "5/10" = from 5 to the end).
// Day of week: 0-7, Sunday being 0 or 7. When both day fields are restricted
// (neither starts with "*"), a day matches when either matches.
#include <bitset>
#include <chrono>
#include <optional>
#include <string_view>

#include "core/expected.h"

namespace mavrel::updater {

class CronSchedule {
 public:
  using TimePoint = std::chrono::system_clock::time_point;

  static Expected<CronSchedule> parse(std::string_view expr);

  // The first whole minute strictly after `after` whose local wall-clock time
  // matches; none when nothing matches within five years (e.g. "0 0 31 2 *").
  // Across a daylight-saving change the schedule follows the instants: a
  // local time that is skipped does not run, one that repeats runs twice.
  std::optional<TimePoint> next(TimePoint after) const;

 private:
  bool dayMatches(int mday, int wday) const;

  std::bitset<60> minutes_;
  std::bitset<24> hours_;
  std::bitset<32> days_;
  std::bitset<13> months_;
  std::bitset<7> weekdays_;
  bool anyDay_ = false;
  bool anyWeekday_ = false;
};

}  // namespace mavrel::updater
