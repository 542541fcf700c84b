/*
 * Checks the parsing of five-field cron expressions, the search for the next run time, and the
 * loop that runs a job at those times. Expected times are mostly written as local text with the
 * zone's abbreviation, so those tests set the process's time zone before they convert anything.
 * The scheduler tests replace the clock and the sleep with hooks, so hours of schedule pass
 * without real waiting.
 */
#include <gmock/gmock.h>

#include <ctime>

#include "testing/scoped_time_zone.h"
#include "update_fixture.h"
#include "updater/cron.h"
#include "updater/scheduler.h"

namespace mavrel::updater {
namespace {

using TimePoint = CronSchedule::TimePoint;

// A local wall-clock time "YYYY-MM-DD HH:MM:SS" in the current time zone.
TimePoint local(const char* text) {
  std::tm tm{};
  strptime(text, "%Y-%m-%d %H:%M:%S", &tm);
  // With -1, mktime finds out whether daylight saving time applies. Left at 0, a summer time would
  // be read as standard time: 10:15:20 in Berlin in May would become 11:15:20 CEST.
  tm.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&tm));
}

std::string show(std::optional<TimePoint> t) {
  if (!t) return "none";
  std::time_t tt = std::chrono::system_clock::to_time_t(*t);
  std::tm tm{};
  localtime_r(&tt, &tm);
  char buf[40];
  // The zone name tells apart times that otherwise read the same, such as 01:30 EDT and 01:30 EST
  // on the day the clocks go back.
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S %Z", &tm);
  return buf;
}

// Names an instant by epoch seconds, which stays unambiguous where a local time occurs twice.
TimePoint utc(std::time_t epoch) { return std::chrono::system_clock::from_time_t(epoch); }

TEST(CronParse, RejectsMalformedExpressions) {
  struct Case {
    const char* expr;
    const char* error;
  };
  // A single number is checked as a range of itself, so 60 is reported as 60-60, and a reversed
  // range such as 5-1 gets the same error. Day of week reaches to 7 because 7 also means Sunday.
  for (const Case& c : std::vector<Case>{
           {"30 * * *", "cron: expected exactly 5 fields, found 4: \"30 * * *\""},
           {"30 * * * * *", "cron: expected exactly 5 fields, found 6: \"30 * * * * *\""},
           {"60 * * * *", "cron: bad minute field \"60\": 60-60 is outside 0-59"},
           {"* 24 * * *", "cron: bad hour field \"24\": 24-24 is outside 0-23"},
           {"* * 0 * *", "cron: bad day-of-month field \"0\": 0-0 is outside 1-31"},
           {"* * * 13 *", "cron: bad month field \"13\": 13-13 is outside 1-12"},
           {"* * * * 8", "cron: bad day-of-week field \"8\": 8-8 is outside 0-7"},
           {"5-1 * * * *", "cron: bad minute field \"5-1\": 5-1 is outside 0-59"},
           {"*/0 * * * *", "cron: bad minute field \"*/0\": step must be at least 1"},
           {"x * * * *", "cron: bad minute field \"x\": \"x\" is not a number"},
           {"1,,2 * * * *", "cron: bad minute field \"1,,2\": \"\" is not a number"},
       }) {
    auto s = CronSchedule::parse(c.expr);
    ASSERT_FALSE(s) << c.expr;
    EXPECT_EQ(s.error().text(), c.error);
  }
  EXPECT_TRUE(CronSchedule::parse("  0,15,30-45/5  */2 1-31 1-12/3 0-7 "));
}

TEST(CronNext, AcrossHourDayMonthAndYearBoundaries) {
  testing::ScopedTimeZone tz("Europe/Berlin");
  struct Case {
    const char* expr;
    const char* after;
    const char* next;
  };
  for (const Case& c : std::vector<Case>{
           {"30 * * * *", "2024-05-01 10:15:20", "2024-05-01 10:30:00 CEST"},
           {"30 * * * *", "2024-05-01 10:29:59", "2024-05-01 10:30:00 CEST"},
           {"30 * * * *", "2024-05-01 10:30:00", "2024-05-01 11:30:00 CEST"},  // strictly after
           {"30 * * * *", "2024-05-01 10:30:59", "2024-05-01 11:30:00 CEST"},
           {"30 * * * *", "2024-05-01 23:31:00", "2024-05-02 00:30:00 CEST"},
           {"30 * * * *", "2024-02-28 23:40:00", "2024-02-29 00:30:00 CET"},
           {"30 * * * *", "2023-12-31 23:59:59", "2024-01-01 00:30:00 CET"},
           {"*/15 * * * *", "2024-05-01 10:46:00", "2024-05-01 11:00:00 CEST"},
           {"0 0 1 * *", "2024-01-31 12:00:00", "2024-02-01 00:00:00 CET"},
           {"0 9 * * 1", "2024-09-01 10:00:00", "2024-09-02 09:00:00 CEST"},         // Sunday -> Monday
           {"0 9 * * 7", "2024-09-01 08:00:00", "2024-09-01 09:00:00 CEST"},         // 7 is Sunday
           {"0 12 13 * 5", "2024-09-01 00:00:00", "2024-09-06 12:00:00 CEST"},       // the 13th or a Friday
           {"0 12 13 * 5", "2024-10-11 13:00:00", "2024-10-13 12:00:00 CEST"},      // a Sunday the 13th
           {"0 12 */10 * *", "2024-09-21 12:00:00", "2024-10-01 12:00:00 CEST"},    // a star day field: days only
           {"0 0 29 2 *", "2023-03-01 00:00:00", "2024-02-29 00:00:00 CET"},
           {"0 0 31 2 *", "2024-01-01 00:00:00", "none"},
       }) {
    auto s = CronSchedule::parse(c.expr);
    ASSERT_TRUE(s) << c.expr;
    EXPECT_EQ(show(s->next(local(c.after))), c.next) << c.expr << " after " << c.after;
  }
}

TEST(CronNext, FollowsInstantsAcrossDaylightSavingChanges) {
  testing::ScopedTimeZone tz("America/New_York");
  auto hourly = CronSchedule::parse("30 * * * *");
  ASSERT_TRUE(hourly);
  // Spring forward: 02:30 does not exist; the run after 01:30 EST is 03:30 EDT, one hour later.
  EXPECT_EQ(hourly->next(utc(1710052200)), utc(1710055800));
  EXPECT_EQ(show(utc(1710055800)), "2024-03-10 03:30:00 EDT");
  // Fall back: 01:30 happens twice and runs twice, an hour apart.
  EXPECT_EQ(hourly->next(utc(1730608200)), utc(1730611800));  // 00:30 EDT -> 01:30 EDT
  EXPECT_EQ(hourly->next(utc(1730611800)), utc(1730615400));  // -> 01:30 EST
  EXPECT_EQ(hourly->next(utc(1730615400)), utc(1730619000));  // -> 02:30 EST
  // A daily job at a skipped time waits for the next day.
  auto daily = CronSchedule::parse("0 2 * * *");
  ASSERT_TRUE(daily);
  // The start is 9 March 03:00 EST, past that day's 02:00. On the 10th the clocks jump from 02:00
  // to 03:00, so the first match is on the 11th.
  EXPECT_EQ(show(daily->next(utc(1709971200))), "2024-03-11 02:00:00 EDT");
}

TEST(Scheduler, RunsAtEachScheduledTimeOneAfterAnother) {
  testing::ScopedTimeZone tz("UTC");
  TimePoint now = local("2024-05-01 10:15:20");
  std::vector<std::string> sleeps, runs;
  SchedulerHooks hooks;
  hooks.now = [&] { return now; };
  // Moves the clock instead of waiting. The fourth call returns false, which ends runSchedule
  // without an error and without another run, hence four sleeps but three runs.
  hooks.sleepUntil = [&](TimePoint t) {
    sleeps.push_back(show(t));
    now = t;
    return sleeps.size() <= 3;
  };
  int n = 0;
  Error e = runSchedule("30 * * * *", [&] {
    runs.push_back(show(now));
    // The second run takes 70 minutes: the 12:30 slot has passed when it ends.
    now += ++n == 2 ? std::chrono::minutes(70) : std::chrono::seconds(5);
  }, hooks);
  EXPECT_TRUE(e.ok());
  EXPECT_THAT(sleeps, ::testing::ElementsAre("2024-05-01 10:30:00 UTC", "2024-05-01 11:30:00 UTC",
                                             "2024-05-01 13:30:00 UTC", "2024-05-01 14:30:00 UTC"));
  EXPECT_THAT(runs, ::testing::ElementsAre("2024-05-01 10:30:00 UTC", "2024-05-01 11:30:00 UTC",
                                           "2024-05-01 13:30:00 UTC"));
}

TEST(Scheduler, ReportsBadOrImpossibleExpressions) {
  SchedulerHooks hooks;
  // If an expression were accepted by mistake, this would end the loop at its first sleep instead
  // of hanging the test.
  hooks.sleepUntil = [](TimePoint) { return false; };
  EXPECT_EQ(runSchedule("30 * *", [] {}, hooks).text(), "cron: expected exactly 5 fields, found 3: \"30 * *\"");
  // This one parses, since 30 is a valid day of the month, and fails only when the next time is
  // sought.
  EXPECT_EQ(runSchedule("0 0 30 2 *", [] {}, hooks).text(), "cron: \"0 0 30 2 *\" has no next run time");
}

}  // namespace
}  // namespace mavrel::updater
