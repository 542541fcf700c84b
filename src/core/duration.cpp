/*
 * Formats a nanosecond count as text with integer arithmetic alone, so no digit is lost to
 * rounding.
 */
#include "core/duration.h"

#include <cstdint>

namespace mavrel {
namespace {

// Writes v / 10^prec with trailing fractional zeros (and a bare point) removed.
std::string fraction(uint64_t v, int prec) {
  std::string frac;
  bool print = false;
  // Digits come off the low end: 1500 with prec 3 drops two zeros, keeps the 5 and leaves v = 1,
  // giving "1.5".
  for (int i = 0; i < prec; ++i) {
    int digit = static_cast<int>(v % 10);
    print = print || digit != 0;
    if (print) frac.insert(frac.begin(), static_cast<char>('0' + digit));
    v /= 10;
  }
  std::string out = std::to_string(v);
  if (print) out += "." + frac;
  return out;
}

}  // namespace

std::string formatDuration(Duration d) {
  int64_t ns = d.count();
  bool neg = ns < 0;
  // Negating the smallest int64 would overflow, so 1 is added before the negation and again after
  // it, in unsigned arithmetic.
  uint64_t u = neg ? static_cast<uint64_t>(-(ns + 1)) + 1 : static_cast<uint64_t>(ns);
  std::string out;
  if (u == 0) return "0s";
  if (u < 1'000'000'000ULL) {
    if (u < 1'000ULL) {
      out = std::to_string(u) + "ns";
    } else if (u < 1'000'000ULL) {
      out = fraction(u, 3) + "µs";
    } else {
      out = fraction(u, 6) + "ms";
    }
  } else {
    uint64_t secondsPart = u % 60'000'000'000ULL;  // nanoseconds within the minute
    uint64_t minutes = u / 60'000'000'000ULL;
    out = fraction(secondsPart, 9) + "s";
    // 80 s splits into 1 minute and 20 s, "1m20s"; zero minutes stay visible once there are hours,
    // as in "1h0m0s".
    if (minutes > 0) {
      uint64_t hours = minutes / 60;
      out = std::to_string(minutes % 60) + "m" + out;
      if (hours > 0) out = std::to_string(hours) + "h" + out;
    }
  }
  return neg ? "-" + out : out;
}

}  // namespace mavrel
