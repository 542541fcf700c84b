#pragma once
// Points in time as the ComputerEase writers use them: an instant with the
// zone it was given in. Payload time stamps are UTC ("2024-05-01T13:45:00.000Z");
// times read from the database keep the driver's zone. Calendar dates are
// always taken in the time's own zone, never in the machine's.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "sql/db.h"

namespace mavrel::computerease {

struct CivilDate {
  int year = 1;
  int month = 1;
  int day = 1;
  bool operator==(const CivilDate&) const = default;
};

class DateTime {
 public:
  // The zero time: 0001-01-01 00:00:00 UTC.
  DateTime() = default;

  // Normalises out-of-range parts (month 13 is January of the next year, day 0
  // the last day of the month before, and so on), in the given fixed zone.
  static DateTime make(int64_t year, int64_t month, int64_t day, int64_t hour = 0, int64_t minute = 0,
                       int64_t second = 0, int64_t nanos = 0, int32_t offsetSeconds = 0, std::string zone = "UTC");
  static DateTime fromUnix(int64_t unixSeconds, int32_t nanos = 0, int32_t offsetSeconds = 0, std::string zone = "UTC");
  static DateTime fromSQL(const sql::Time& t);

  int64_t unixSeconds() const { return unix_; }
  int32_t nanos() const { return nanos_; }
  int32_t offsetSeconds() const { return offset_; }
  const std::string& zone() const { return zone_; }

  // Calendar date and time of day in the time's own zone.
  CivilDate date() const;
  int hour() const;
  int minute() const;
  int second() const;

  // Same zone and time of day, `days` calendar days later (or earlier).
  DateTime addDays(int64_t days) const;
  DateTime inUTC() const { return fromUnix(unix_, nanos_); }

  bool isZero() const;
  // Comparisons of the instants, whatever the zones.
  bool before(const DateTime& o) const { return unix_ < o.unix_ || (unix_ == o.unix_ && nanos_ < o.nanos_); }
  bool after(const DateTime& o) const { return o.before(*this); }
  bool sameInstant(const DateTime& o) const { return unix_ == o.unix_ && nanos_ == o.nanos_; }

 private:
  int64_t unix_ = -62135596800;  // 0001-01-01T00:00:00Z
  int32_t nanos_ = 0;
  int32_t offset_ = 0;
  std::string zone_ = "UTC";
};

// Reads the payload's time stamp form: four-digit year, two-digit month and
// day joined by hyphens, T, hours, minutes and seconds joined by colons, a
// point, exactly three fraction digits and Z. Read as UTC. Nothing for any
// other form (including dates that do not exist).
std::optional<DateTime> parseTimestamp(std::string_view text);
// The same, with the zero time for a text of another form.
DateTime parseTimestampOrZero(std::string_view text);

// "YYYY-MM-DD" of the time's own calendar date.
std::string formatDate(const DateTime& t);
// The instant in UTC: "2024-05-01T13:45:00Z", fraction digits only as needed.
std::string formatUTC(const DateTime& t);

}  // namespace mavrel::computerease
