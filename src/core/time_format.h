#pragma once
// Every way the agent prints a moment, so that one kind of stamp reads the
// same wherever it turns up. Two zone rules: what an operator reads beside
// the machine's own clock (log lines, the live status, the update
// procedure's check time, `mavrel tasks` and `task`) is in local time, as TZ
// or /etc/localtime sets it; what is compared across machines or kept in
// records (the status file, a recorded time a log line quotes) is in UTC.
// Whole seconds throughout: nothing printed carries a fraction, and a
// fraction is dropped, never rounded.
//
// Thread-safe: the conversions are the reentrant ones (localtime_r,
// gmtime_r), which read the zone the process has when they run.
#include <chrono>
#include <cstdint>
#include <ctime>
#include <string>

#include "core/expected.h"

namespace mavrel {

using SystemTime = std::chrono::system_clock::time_point;

// The calendar parts of `t` in local time and in UTC (for date arithmetic as
// well as for printing; tm_zone and tm_gmtoff are filled).
std::tm localParts(std::time_t t);
std::tm utcParts(std::time_t t);

// "2026/12/17 13:01:05", local time: the stamp that opens each log line.
std::string logStamp(std::time_t t);

// "13:01:05", local time.
std::string localClock(SystemTime t);

// "13:01" when `t` falls on the same local day as `now`, else
// "2026-12-17 13:01": a time of another day says which.
std::string localMinute(SystemTime t, SystemTime now);

// RFC 3339 in local time with its offset: "2024-01-01T05:30:00+05:30";
// "Z" in place of a zero offset ("2024-01-01T00:00:00Z").
std::string localRfc3339(SystemTime t);

// "2026-12-17T12:01:05Z", UTC.
std::string utcIso(SystemTime t);
// The reverse of utcIso. Any other text fails with
// `time "<text>" is not of the form 2024-05-01T12:03:04Z`.
Expected<SystemTime> parseUtcIso(const std::string& text);

// "2026-12-17 12:01:05 UTC" from milliseconds since the Unix epoch.
std::string utcDateTime(int64_t unixMs);
// The same moment in local time with the zone's abbreviation:
// "2026-12-17 13:01:05 CET".
std::string localDateTime(int64_t unixMs);

}  // namespace mavrel
