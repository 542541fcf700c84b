/*
 * Converts between calendar dates and seconds since 1970 by integer arithmetic alone. make,
 * fromSQL and addDays all end in fromUnix, which brings the nanoseconds into range. The reading
 * methods add the zone offset back and split the local seconds into date and time of day, and the
 * formatters build on them. Parsing checks its text strictly before it calls make, while make
 * itself accepts out-of-range parts and carries them.
 */
#include "computerease/statement/datetime.h"

#include <fmt/format.h>

namespace mavrel::computerease {
namespace {

constexpr int64_t kSecondsPerDay = 86400;

// Rounds towards minus infinity, where C++ division rounds towards zero. Times before 1970 depend
// on it: floorDiv(-1, 86400) is -1, the day before, not 0. The remainder left after it is never
// negative for a positive b.
int64_t floorDiv(int64_t a, int64_t b) {
  int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// Days since 1970-01-01 of a proleptic Gregorian date (month 1..12).
int64_t daysFromCivil(int64_t y, int64_t m, int64_t d) {
  // Years run from March here, which puts the leap day last. 1970-01-01 thus counts in year 1969:
  // era 4, yoe 369, doy 306, doe 135080, and 4 * 146097 + 135080 - 719468 is 0.
  y -= m <= 2;
  const int64_t era = floorDiv(y, 400);
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// The inverse of daysFromCivil, using the same March-based year and 400-year eras of 146097 days.
CivilDate civilFromDays(int64_t z) {
  z += 719468;
  const int64_t era = floorDiv(z, 146097);
  const int64_t doe = z - era * 146097;
  // Takes out the leap days before dividing by 365, so the last day of a leap year does not spill
  // into the next one.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t d = doy - (153 * mp + 2) / 5 + 1;
  const int64_t m = mp < 10 ? mp + 3 : mp - 9;
  const int64_t y = yoe + era * 400 + (m <= 2);
  return {static_cast<int>(y), static_cast<int>(m), static_cast<int>(d)};
}

int daysIn(int year, int month) {
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month == 2 && (year % 4 == 0 && (year % 100 != 0 || year % 400 == 0))) return 29;
  return days[month - 1];
}

// Reads exactly n ASCII digits, with no sign or blank accepted. out is written only on success.
bool digits(std::string_view s, size_t pos, size_t n, int& out) {
  if (pos + n > s.size()) return false;
  int v = 0;
  for (size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
  }
  out = v;
  return true;
}

}  // namespace

DateTime DateTime::make(int64_t year, int64_t month, int64_t day, int64_t hour, int64_t minute, int64_t second,
                        int64_t nanos, int32_t offsetSeconds, std::string zone) {
  // Carry each part into the next larger one first, as calendars do.
  second += floorDiv(nanos, 1000000000);
  // Must follow the carry into second, which needs the unreduced value: nanos of -1 takes one
  // second off and leaves 999999999 here.
  nanos -= floorDiv(nanos, 1000000000) * 1000000000;
  int64_t m0 = month - 1;
  year += floorDiv(m0, 12);
  m0 -= floorDiv(m0, 12) * 12;
  // Only the month has to be in range for daysFromCivil. Day, hour, minute and second are simply
  // summed, so day 0 or hour 25 carries by itself.
  const int64_t days = daysFromCivil(year, m0 + 1, 1) + (day - 1);
  const int64_t local = days * kSecondsPerDay + hour * 3600 + minute * 60 + second;
  return fromUnix(local - offsetSeconds, static_cast<int32_t>(nanos), offsetSeconds, std::move(zone));
}

// Keeps nanos_ within 0..999999999, for negative input too. before() and sameInstant() compare the
// fields directly and rely on this.
DateTime DateTime::fromUnix(int64_t unixSeconds, int32_t nanos, int32_t offsetSeconds, std::string zone) {
  DateTime t;
  t.unix_ = unixSeconds + floorDiv(nanos, 1000000000);
  t.nanos_ = static_cast<int32_t>(nanos - floorDiv(nanos, 1000000000) * 1000000000);
  t.offset_ = offsetSeconds;
  t.zone_ = std::move(zone);
  return t;
}

DateTime DateTime::fromSQL(const sql::Time& t) { return fromUnix(t.unixSeconds, t.nanos, t.offsetSeconds, t.zone); }

CivilDate DateTime::date() const { return civilFromDays(floorDiv(unix_ + offset_, kSecondsPerDay)); }

int DateTime::hour() const {
  // With local at -1, the day starts at -86400, which leaves 86399 seconds and hour 23.
  const int64_t local = unix_ + offset_;
  return static_cast<int>((local - floorDiv(local, kSecondsPerDay) * kSecondsPerDay) / 3600);
}
int DateTime::minute() const {
  const int64_t local = unix_ + offset_;
  return static_cast<int>((local - floorDiv(local, 3600) * 3600) / 60);
}
int DateTime::second() const {
  const int64_t local = unix_ + offset_;
  return static_cast<int>(local - floorDiv(local, 60) * 60);
}

// The offset is fixed, so a day is exactly 86400 seconds and the time of day stays the same.
DateTime DateTime::addDays(int64_t days) const {
  return fromUnix(unix_ + days * kSecondsPerDay, nanos_, offset_, zone_);
}

bool DateTime::isZero() const { return sameInstant(DateTime()); }

std::optional<DateTime> parseTimestamp(std::string_view s) {
  // 2024-05-01T13:45:00.000Z
  if (s.size() != 24) return std::nullopt;
  int y, mo, d, h, mi, se, ms;
  if (!digits(s, 0, 4, y) || s[4] != '-' || !digits(s, 5, 2, mo) || s[7] != '-' || !digits(s, 8, 2, d) ||
      s[10] != 'T' || !digits(s, 11, 2, h) || s[13] != ':' || !digits(s, 14, 2, mi) || s[16] != ':' ||
      !digits(s, 17, 2, se) || s[19] != '.' || !digits(s, 20, 3, ms) || s[23] != 'Z')
    return std::nullopt;
  // The month is checked before daysIn, which uses it as an array index. A leap second (60) is
  // refused.
  if (mo < 1 || mo > 12 || d < 1 || d > daysIn(y, mo) || h > 23 || mi > 59 || se > 59) return std::nullopt;
  return DateTime::make(y, mo, d, h, mi, se, static_cast<int64_t>(ms) * 1000000);
}

DateTime parseTimestampOrZero(std::string_view text) {
  auto t = parseTimestamp(text);
  return t ? *t : DateTime();
}

std::string formatDate(const DateTime& t) {
  CivilDate c = t.date();
  return fmt::format("{:04d}-{:02d}-{:02d}", c.year, c.month, c.day);
}

// Converts to UTC first, so the date can differ from formatDate(t) when the offset crosses
// midnight.
std::string formatUTC(const DateTime& t) {
  DateTime u = t.inUTC();
  std::string s = fmt::format("{}T{:02d}:{:02d}:{:02d}", formatDate(u), u.hour(), u.minute(), u.second());
  if (u.nanos() != 0) {
    // Padding to nine digits keeps leading zeros: 5000000 nanoseconds become 005000000, then .005
    // once the trailing zeros are gone.
    std::string frac = fmt::format("{:09d}", u.nanos());
    while (!frac.empty() && frac.back() == '0') frac.pop_back();
    s += "." + frac;
  }
  return s + "Z";
}

}  // namespace mavrel::computerease
