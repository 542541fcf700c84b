#include "core/time_format.h"

#include <fmt/format.h>

namespace mavrel {
namespace {

constexpr const char* kUtcIso = "%Y-%m-%dT%H:%M:%SZ";

std::string formatted(const std::tm& tm, const char* format) {
  char buf[32];
  std::strftime(buf, sizeof buf, format, &tm);
  return buf;
}

std::tm localPartsAt(SystemTime t) { return localParts(std::chrono::system_clock::to_time_t(t)); }

}  // namespace

std::tm localParts(std::time_t t) {
  std::tm tm{};
  localtime_r(&t, &tm);
  return tm;
}

std::tm utcParts(std::time_t t) {
  std::tm tm{};
  gmtime_r(&t, &tm);
  return tm;
}

std::string logStamp(std::time_t t) { return formatted(localParts(t), "%Y/%m/%d %H:%M:%S"); }

std::string localClock(SystemTime t) { return formatted(localPartsAt(t), "%H:%M:%S"); }

std::string localMinute(SystemTime t, SystemTime now) {
  const std::tm tm = localPartsAt(t), today = localPartsAt(now);
  const bool sameDay = tm.tm_year == today.tm_year && tm.tm_yday == today.tm_yday;
  return formatted(tm, sameDay ? "%H:%M" : "%Y-%m-%d %H:%M");
}

std::string localRfc3339(SystemTime t) {
  const std::tm tm = localPartsAt(t);
  std::string s = formatted(tm, "%Y-%m-%dT%H:%M:%S");
  long off = tm.tm_gmtoff;
  if (off == 0) return s + "Z";
  char sign = off < 0 ? '-' : '+';
  if (off < 0) off = -off;
  return s + fmt::format("{}{:02}:{:02}", sign, off / 3600, off / 60 % 60);
}

std::string utcIso(SystemTime t) { return formatted(utcParts(std::chrono::system_clock::to_time_t(t)), kUtcIso); }

Expected<SystemTime> parseUtcIso(const std::string& text) {
  std::tm tm{};
  const char* end = strptime(text.c_str(), kUtcIso, &tm);
  if (!end || *end) return Error::format("time \"{}\" is not of the form 2024-05-01T12:03:04Z", text);
  return std::chrono::system_clock::from_time_t(timegm(&tm));
}

std::string utcDateTime(int64_t unixMs) {
  const std::tm tm = utcParts(static_cast<std::time_t>(unixMs / 1000));
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02} UTC", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                     tm.tm_hour, tm.tm_min, tm.tm_sec);
}

std::string localDateTime(int64_t unixMs) {
  return formatted(localParts(static_cast<std::time_t>(unixMs / 1000)), "%Y-%m-%d %H:%M:%S %Z");
}

}  // namespace mavrel
