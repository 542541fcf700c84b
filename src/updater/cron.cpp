/*
 * Turns a five-field cron expression into one bitset per field and finds the next local minute
 * that matches them. parse() splits the text on blanks and has parseField() fill the bitsets,
 * where a bit's index is the calendar value itself, so bit 0 of days and months stays clear.
 * next() breaks a candidate time into local parts and tests month, day, hour and minute in that
 * order, leaping ahead to the next month, day or hour when one fails.
 */
#include "updater/cron.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <ctime>
#include <string>
#include <vector>

#include "core/time_format.h"

namespace mavrel::updater {
namespace {

using std::chrono::minutes;

// Empty parts are kept, so "1,,2" gives three parts and number() rejects the middle one.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (;;) {
    size_t at = s.find(sep, start);
    parts.push_back(s.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return parts;
    start = at + 1;
  }
}

std::vector<std::string_view> fields(std::string_view s) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    size_t start = i;
    while (i < s.size() && s[i] != ' ' && s[i] != '\t') ++i;
    if (i > start) out.push_back(s.substr(start, i - start));
  }
  return out;
}

// The whole text must be consumed, so "5x" fails although from_chars reads the 5. A minus sign
// gets through here; parseField() refuses it as a step below 1.
Expected<int> number(std::string_view s) {
  int v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (s.empty() || ec != std::errc() || end != s.data() + s.size()) return Error::format("\"{}\" is not a number", s);
  return v;
}

struct FieldSpec {
  const char* name;
  int min;
  int max;
};

// Sets the bits of the values that `text` selects; `star` tells whether it
// starts with "*" (an unrestricted field, for the day-of-month/day-of-week rule).
template <size_t N>
Error parseField(std::string_view text, const FieldSpec& spec, std::bitset<N>& bits, bool& star) {
  auto bad = [&](const Error& why) { return Error::format("cron: bad {} field \"{}\": {}", spec.name, text, why.text()); };
  star = !text.empty() && text.front() == '*';
  for (std::string_view item : split(text, ',')) {
    auto stepParts = split(item, '/');
    if (stepParts.size() > 2) return bad(Error::msg("more than one step"));
    std::string_view range = stepParts[0];
    int lo = spec.min, hi = spec.max, step = 1;
    if (stepParts.size() == 2) {
      auto s = number(stepParts[1]);
      if (!s) return bad(s.error());
      if (*s < 1) return bad(Error::msg("step must be at least 1"));
      step = *s;
    }
    if (range != "*") {
      auto bounds = split(range, '-');
      if (bounds.size() > 2) return bad(Error::format("bad range \"{}\"", range));
      auto a = number(bounds[0]);
      if (!a) return bad(a.error());
      lo = *a;
      if (bounds.size() == 2) {
        auto b = number(bounds[1]);
        if (!b) return bad(b.error());
        hi = *b;
      } else if (stepParts.size() == 1) {
        // A lone value selects only itself. "5/10" skips this and keeps hi at the maximum: minutes
        // 5, 15, 25, 35, 45, 55.
        hi = lo;
      }
    }
    // Checked before any bit is set, as bitset::set throws for an index past its size. Reversed
    // ranges such as "50-10" fail here too.
    if (lo < spec.min || hi > spec.max || lo > hi)
      return bad(Error::format("{}-{} is outside {}-{}", lo, hi, spec.min, spec.max));
    for (int v = lo; v <= hi; v += step) bits.set(static_cast<size_t>(v));
  }
  return {};
}

// The instant of a local date's midnight; month and day may overflow (mktime normalises them).
CronSchedule::TimePoint localMidnight(int year, int month, int mday) {
  std::tm tm{};
  tm.tm_year = year;
  tm.tm_mon = month;
  tm.tm_mday = mday;
  tm.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&tm));
}

}  // namespace

Expected<CronSchedule> CronSchedule::parse(std::string_view expr) {
  auto f = fields(expr);
  if (f.size() != 5) return Error::format("cron: expected exactly 5 fields, found {}: \"{}\"", f.size(), expr);
  CronSchedule s;
  bool star = false;
  std::bitset<8> weekdays;
  if (Error e = parseField(f[0], {"minute", 0, 59}, s.minutes_, star); e.failed()) return e;
  if (Error e = parseField(f[1], {"hour", 0, 23}, s.hours_, star); e.failed()) return e;
  if (Error e = parseField(f[2], {"day-of-month", 1, 31}, s.days_, s.anyDay_); e.failed()) return e;
  if (Error e = parseField(f[3], {"month", 1, 12}, s.months_, star); e.failed()) return e;
  if (Error e = parseField(f[4], {"day-of-week", 0, 7}, weekdays, s.anyWeekday_); e.failed()) return e;
  // Bit 7 is a second Sunday: "5-7" sets 5, 6 and 7, and 7 folds onto 0.
  for (size_t d = 0; d < 7; ++d) s.weekdays_[d] = weekdays[d];
  if (weekdays[7]) s.weekdays_.set(0);
  return s;
}

bool CronSchedule::dayMatches(int mday, int wday) const {
  bool d = days_[static_cast<size_t>(mday)];
  bool w = weekdays_[static_cast<size_t>(wday)];
  // With "13 * 5" both day fields are restricted, so the 13th or a Friday will do; with "13 * *"
  // each weekday bit is set and the 13th decides.
  return (anyDay_ || anyWeekday_) ? (d && w) : (d || w);
}

std::optional<CronSchedule::TimePoint> CronSchedule::next(TimePoint after) const {
  TimePoint t = std::chrono::floor<minutes>(after) + minutes(1);
  const TimePoint limit = after + std::chrono::days(5 * 366);
  // Each step either returns or moves t forward to the next candidate; the
  // skips never pass a matching minute.
  while (t <= limit) {
    std::tm tm = localParts(std::chrono::system_clock::to_time_t(t));
    TimePoint skipTo;
    if (!months_[static_cast<size_t>(tm.tm_mon + 1)]) {
      // tm_mon counts from 0, so tm_mon + 1 is this month's bit in months_ but the next month
      // here; December passes 12, which becomes January.
      skipTo = localMidnight(tm.tm_year, tm.tm_mon + 1, 1);
    } else if (!dayMatches(tm.tm_mday, tm.tm_wday)) {
      skipTo = localMidnight(tm.tm_year, tm.tm_mon, tm.tm_mday + 1);
    } else if (!hours_[static_cast<size_t>(tm.tm_hour)]) {
      // Added to the instant, not rebuilt from local parts, so an hour repeated by a clock change
      // is visited twice.
      skipTo = t + minutes(60 - tm.tm_min);
    } else if (!minutes_[static_cast<size_t>(tm.tm_min)]) {
      int m = tm.tm_min + 1;
      while (m < 60 && !minutes_[static_cast<size_t>(m)]) ++m;
      skipTo = t + minutes(m - tm.tm_min);
    } else {
      return t;
    }
    // Forces progress of at least a minute, even if mktime yields a time at or before t.
    t = std::max<TimePoint>(std::chrono::floor<minutes>(skipTo), t + minutes(1));
  }
  return std::nullopt;
}

}  // namespace mavrel::updater
