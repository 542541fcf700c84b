#pragma once
// Value conversions of the ODBC drivers that need no driver to test.
#include <string>
#include <string_view>

#include "core/expected.h"
#include "sql/db.h"

namespace mavrel::sql {

// Decimal text as delivered by a driver ("12.5", ".5000", "-3") in the form
// with the column's scale: "12.5000" for scale 4, "0.5000", "-3". Digits are
// never dropped except trailing zeros beyond the scale; a negative scale keeps
// the fraction as given. Text that is not a plain decimal number is returned
// unchanged.
std::string normalizeDecimal(std::string_view text, int scale);

// A money amount as some drivers format it for display ("$1,234.50",
// "-$3.00"): currency signs and digit grouping removed, then as above.
std::string normalizeMoney(std::string_view text, int scale);

// A calendar date and wall time at `offsetSeconds` from UTC as a point in time.
// The zone is "UTC" at offset 0, else the offset itself ("+0130").
Time makeTime(int year, int month, int day, int hour, int minute, int second, int32_t nanos, int32_t offsetSeconds = 0);

// "hh:mm:ss[.fffffff]" (a time of day, placed on 0001-01-01 UTC) or
// "YYYY-MM-DD hh:mm:ss[.fffffff] [+-]hh:mm" (a point with its offset).
Expected<Time> parseTimeText(std::string_view text);

std::string utf16ToUtf8(const char16_t* s, size_t n);
// Appends the UTF-8 form of `n` UTF-16 units; a lone surrogate becomes U+FFFD.
void appendUtf16AsUtf8(std::string& out, const char16_t* s, size_t n);
std::u16string utf8ToUtf16(std::string_view s);

}  // namespace mavrel::sql
