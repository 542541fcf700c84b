// Each stamp the agent prints, in the zones that tell its rule apart.
#include "core/time_format.h"

#include <gtest/gtest.h>

#include <array>

#include "testing/scoped_time_zone.h"

namespace mavrel {
namespace {

using std::chrono::system_clock;

const system_clock::time_point kNewYear = system_clock::from_time_t(1704067200);  // 2024-01-01 00:00:00 UTC

TEST(TimeFormat, Rfc3339UsesTheLocalOffset) {
  auto t = kNewYear;
  {
    testing::ScopedTimeZone tz("UTC");
    EXPECT_EQ(localRfc3339(t), "2024-01-01T00:00:00Z");
  }
  {
    testing::ScopedTimeZone tz("America/New_York");
    EXPECT_EQ(localRfc3339(t), "2023-12-31T19:00:00-05:00");
  }
  {
    testing::ScopedTimeZone tz("Asia/Kolkata");
    EXPECT_EQ(localRfc3339(t), "2024-01-01T05:30:00+05:30");
  }
}

// One moment, every form: local ones follow the zone, UTC ones never do.
TEST(TimeFormat, EachFormInEachZone) {
  const std::array<std::array<const char*, 4>, 3> zones = {{
      // zone, log stamp, local clock, local minute seen on another day
      {"UTC", "2024/01/01 00:00:00", "00:00:00", "2024-01-01 00:00"},
      {"America/New_York", "2023/12/31 19:00:00", "19:00:00", "2023-12-31 19:00"},
      {"Asia/Kolkata", "2024/01/01 05:30:00", "05:30:00", "2024-01-01 05:30"},
  }};
  const auto t = kNewYear + std::chrono::milliseconds(999);  // a fraction is dropped, not rounded
  for (const auto& [zone, stamp, clock, otherDay] : zones) {
    testing::ScopedTimeZone tz(zone);
    EXPECT_EQ(logStamp(system_clock::to_time_t(t)), stamp) << zone;
    EXPECT_EQ(localClock(t), clock) << zone;
    EXPECT_EQ(localMinute(t, t + std::chrono::hours(24)), otherDay) << zone;
    EXPECT_EQ(localMinute(t, t), std::string(clock).substr(0, 5)) << zone;
    EXPECT_EQ(utcIso(t), "2024-01-01T00:00:00Z") << zone;
    EXPECT_EQ(utcDateTime(1704067200999), "2024-01-01 00:00:00 UTC") << zone;
  }
}

// What `mavrel tasks` shows: the machine's own time, with the zone it is in.
TEST(TimeFormat, LocalDateTimeNamesItsZone) {
  const std::array<std::array<const char*, 2>, 4> zones = {{
      {"UTC", "2024-01-01 00:00:00 UTC"},
      {"Europe/Berlin", "2024-01-01 01:00:00 CET"},
      {"America/New_York", "2023-12-31 19:00:00 EST"},
      {"Asia/Kolkata", "2024-01-01 05:30:00 IST"},
  }};
  for (const auto& [zone, want] : zones) {
    testing::ScopedTimeZone tz(zone);
    EXPECT_EQ(localDateTime(1704067200999), want) << zone;  // the fraction dropped
  }
  testing::ScopedTimeZone summer("Europe/Berlin");
  EXPECT_EQ(localDateTime(1719835200000), "2024-07-01 14:00:00 CEST");
}

TEST(TimeFormat, UtcIsoReadsBackWhatItWrites) {
  auto back = parseUtcIso(utcIso(kNewYear));
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, kNewYear);
  for (const char* bad : {"2024-01-01 00:00:00", "2024-01-01T00:00:00+01:00", "2024-01-01T00:00:00Zx", ""}) {
    auto r = parseUtcIso(bad);
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_EQ(r.error().text(), fmt::format("time \"{}\" is not of the form 2024-05-01T12:03:04Z", bad));
  }
}

}  // namespace
}  // namespace mavrel
