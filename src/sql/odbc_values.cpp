/*
 * Converts database values between the forms drivers use and those kept here: decimal and money
 * text, dates and times, and UTF-8 and UTF-16 strings. Money text is filtered and then takes the
 * decimal path, while parsed date/time text ends in makeTime, where the instant and its zone name
 * are built. The parsing helpers share a cursor passed by reference and move it past what they
 * matched, so their order in a condition is the order of the text. Malformed decimals come back as
 * text, malformed times as an error, and malformed Unicode as U+FFFD.
 */
#include "sql/odbc_values.h"

#include <chrono>
#include <fmt/format.h>

namespace mavrel::sql {

std::string normalizeDecimal(std::string_view text, int scale) {
  std::string_view s = text;
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  bool negative = false;
  if (!s.empty() && (s.front() == '-' || s.front() == '+')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  size_t point = s.find('.');
  std::string_view whole = s.substr(0, point);
  std::string_view frac = point == std::string_view::npos ? std::string_view() : s.substr(point + 1);
  auto digitsOnly = [](std::string_view d) { return d.find_first_not_of("0123456789") == std::string_view::npos; };
  // A second point ends up in `frac` and fails the digit test; a lone sign or point leaves both
  // parts empty. "5." passes and counts as "5". The untrimmed input is returned, not `s`.
  if ((whole.empty() && frac.empty()) || !digitsOnly(whole) || !digitsOnly(frac)) return std::string(text);
  std::string f(frac);
  // With the scale set to the fraction's own length, neither loop below changes anything. For
  // scale 2, "1.5000" shrinks to "1.50", "1.2345" stays because it ends in a nonzero digit, and
  // "1" grows to "1.00".
  if (scale < 0) scale = static_cast<int>(f.size());
  while (static_cast<int>(f.size()) > scale && f.back() == '0') f.pop_back();
  while (static_cast<int>(f.size()) < scale) f += '0';
  std::string out = negative ? "-" : "";
  out += whole.empty() ? std::string_view("0") : whole;
  if (!f.empty()) {
    out += '.';
    out += f;
  }
  return out;
}

// "-$1,234.50" is filtered to "-1234.50", which scale 4 turns into "-1234.5000". If the filtered
// text is no decimal, that text is returned rather than the original.
std::string normalizeMoney(std::string_view text, int scale) {
  std::string plain;
  for (char c : text) {
    if ((c >= '0' && c <= '9') || c == '.' || c == '-' || c == '+') plain += c;
  }
  return normalizeDecimal(plain, scale);
}

Time makeTime(int year, int month, int day, int hour, int minute, int second, int32_t nanos, int32_t offsetSeconds) {
  using namespace std::chrono;
  sys_days days{std::chrono::year(year) / month / day};
  Time t;
  // The day count is widened before multiplying, as seconds since 1970 outgrow 32 bits.
  // Subtracting the offset turns wall time into UTC: 01:30 at offset 5400 is 00:00 UTC.
  t.unixSeconds = static_cast<int64_t>(days.time_since_epoch().count()) * 86400 + hour * 3600 + minute * 60 + second -
                  offsetSeconds;
  t.nanos = nanos;
  t.offsetSeconds = offsetSeconds;
  if (offsetSeconds == 0) {
    t.zone = "UTC";
  } else {
    // "+hhmm" with at least two digits each, written without a format string:
    // this runs once per value of a column with offsets.
    int a = offsetSeconds < 0 ? -offsetSeconds : offsetSeconds;
    t.zone.assign(1, offsetSeconds < 0 ? '-' : '+');
    // For -19800 the parts are 5 and 30, giving "-0530".
    for (int part : {a / 3600, a / 60 % 60}) {
      if (part < 10) t.zone += '0';
      t.zone += std::to_string(part);
    }
  }
  return t;
}

namespace {

// Reads exactly `n` digits at `i`.
bool digits(std::string_view s, size_t& i, size_t n, int& out) {
  if (i + n > s.size()) return false;
  out = 0;
  for (size_t k = 0; k < n; ++k) {
    char c = s[i + k];
    if (c < '0' || c > '9') return false;
    out = out * 10 + (c - '0');
  }
  // The cursor moves only on success, though `out` may already hold a partial number after a
  // failure.
  i += n;
  return true;
}

bool expect(std::string_view s, size_t& i, char c) {
  if (i >= s.size() || s[i] != c) return false;
  ++i;
  return true;
}

// "hh:mm:ss[.f...]" at `i`.
bool clock(std::string_view s, size_t& i, int& h, int& m, int& sec, int32_t& nanos) {
  if (!digits(s, i, 2, h) || !expect(s, i, ':') || !digits(s, i, 2, m) || !expect(s, i, ':') || !digits(s, i, 2, sec)) {
    return false;
  }
  nanos = 0;
  if (i < s.size() && s[i] == '.') {
    ++i;
    int n = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      // Digits past the ninth are consumed but cut off, not rounded, which keeps the value within
      // int32_t.
      if (n < 9) nanos = nanos * 10 + (s[i] - '0');
      ++n;
      ++i;
    }
    // Scales a short fraction up to nanoseconds: ".5" reads 5 and is multiplied by ten eight
    // times, to 500000000.
    for (; n < 9; ++n) nanos *= 10;
  }
  return true;
}

}  // namespace

Expected<Time> parseTimeText(std::string_view s) {
  auto bad = [&] { return Error::format("sql: unexpected date/time text {:?}", std::string(s)); };
  size_t i = 0;
  int y = 1, mo = 1, d = 1, h = 0, mi = 0, sec = 0;
  int32_t nanos = 0;
  // The fifth character tells the forms apart: a dash in "2024-05-01 ...", a minute digit in
  // "13:45:00".
  bool withDate = s.size() > 4 && s[4] == '-';
  if (withDate) {
    if (!digits(s, i, 4, y) || !expect(s, i, '-') || !digits(s, i, 2, mo) || !expect(s, i, '-') || !digits(s, i, 2, d) ||
        !expect(s, i, ' ')) {
      return bad();
    }
  }
  if (!clock(s, i, h, mi, sec, nanos)) return bad();
  int32_t offset = 0;
  while (i < s.size() && s[i] == ' ') ++i;
  // Text that ends after the clock keeps offset 0, with or without a date.
  if (i < s.size()) {
    char sign = s[i++];
    int oh = 0, om = 0;
    if ((sign != '+' && sign != '-') || !digits(s, i, 2, oh) || !expect(s, i, ':') || !digits(s, i, 2, om) ||
        i != s.size()) {
      return bad();
    }
    // The sign covers hours and minutes alike: "-05:30" gives -19800.
    offset = (oh * 3600 + om * 60) * (sign == '-' ? -1 : 1);
  }
  return makeTime(y, mo, d, h, mi, sec, nanos, offset);
}

void appendUtf16AsUtf8(std::string& out, const char16_t* s, size_t n) {
  // At most three bytes a unit (a surrogate pair is two units and four bytes):
  // room is made once and filled in place.
  const size_t start = out.size();
  out.resize(start + 3 * n);
  auto* p = reinterpret_cast<unsigned char*>(out.data() + start);
  for (size_t i = 0; i < n; ++i) {
    uint32_t c = s[i];
    if (c < 0x80) {
      *p++ = static_cast<unsigned char>(c);
      continue;
    }
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < n && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
      // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
      c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;  // a lone surrogate
    }
    if (c < 0x800) {
      *p++ = static_cast<unsigned char>(0xC0 | (c >> 6));
      *p++ = static_cast<unsigned char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      *p++ = static_cast<unsigned char>(0xE0 | (c >> 12));
      *p++ = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
      *p++ = static_cast<unsigned char>(0x80 | (c & 0x3F));
    } else {
      *p++ = static_cast<unsigned char>(0xF0 | (c >> 18));
      *p++ = static_cast<unsigned char>(0x80 | ((c >> 12) & 0x3F));
      *p++ = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
      *p++ = static_cast<unsigned char>(0x80 | (c & 0x3F));
    }
  }
  // Cuts the unused room; the length counted from data() includes what `out` held before.
  out.resize(static_cast<size_t>(reinterpret_cast<char*>(p) - out.data()));
}

std::string utf16ToUtf8(const char16_t* s, size_t n) {
  std::string out;
  appendUtf16AsUtf8(out, s, n);
  return out;
}

std::u16string utf8ToUtf16(std::string_view s) {
  std::u16string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    auto b = static_cast<unsigned char>(s[i]);
    // A bad lead byte or missing continuation keeps these defaults: one U+FFFD, then decoding
    // resumes at the very next byte.
    uint32_t c = 0xFFFD;
    size_t len = 1;
    auto cont = [&](size_t k) { return i + k < s.size() && (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80; };
    if (b < 0x80) {
      c = b;
    } else if ((b & 0xE0) == 0xC0 && cont(1)) {
      c = ((b & 0x1F) << 6) | (s[i + 1] & 0x3F);
      len = 2;
      // Overlong forms are refused, so C0 80 yields a single U+FFFD for both bytes, not a NUL.
      if (c < 0x80) c = 0xFFFD;
    } else if ((b & 0xF0) == 0xE0 && cont(1) && cont(2)) {
      c = ((b & 0x0F) << 12) | ((s[i + 1] & 0x3F) << 6) | (s[i + 2] & 0x3F);
      len = 3;
      // Surrogates encoded as three bytes are refused too, since they would come out as unpaired
      // or falsely paired units.
      if (c < 0x800 || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
    } else if ((b & 0xF8) == 0xF0 && cont(1) && cont(2) && cont(3)) {
      c = ((b & 0x07) << 18) | ((s[i + 1] & 0x3F) << 12) | ((s[i + 2] & 0x3F) << 6) | (s[i + 3] & 0x3F);
      len = 4;
      if (c < 0x10000 || c > 0x10FFFF) c = 0xFFFD;
    }
    i += len;
    // Splits into a surrogate pair: 0x1F600 leaves 0xF600, whose upper bits 0x3D and lower ten
    // bits 0x200 give D83D DE00.
    if (c >= 0x10000) {
      c -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (c >> 10));
      out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    } else {
      out += static_cast<char16_t>(c);
    }
  }
  return out;
}

}  // namespace mavrel::sql
