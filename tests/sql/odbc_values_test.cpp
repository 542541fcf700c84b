/*
 * Checks the conversions between ODBC's texts and the program's values, with no database involved:
 * decimal and money text, times, UTF-16 and the escapes in SQL. Text that a decimal or escape
 * conversion does not recognise comes back unchanged, an unreadable time gives an empty result,
 * and broken UTF-8 or UTF-16 turns into replacement characters.
 */
#include "sql/odbc_values.h"

#include <gtest/gtest.h>

#include "sql/odbc_escapes.h"

namespace mavrel::sql {
namespace {

TEST(NormalizeDecimal, GivesTheColumnsScale) {
  struct Case {
    const char* in;
    // Missing digits are filled with zeros. Surplus zeros are cut but other digits are kept, so
    // "3.100" at scale 0 gives "3.1" and not "3". With -1 the text keeps its digits.
    int scale;
    const char* want;
  } cases[] = {
      {"12.5", 4, "12.5000"},     {".5000", 4, "0.5000"},   {"-.5", 2, "-0.50"},     {"12.5000", 4, "12.5000"},
      {"3", 0, "3"},              {"3.000", 0, "3"},        {"3.100", 0, "3.1"},     {"3.14159", -1, "3.14159"},
      {" 7 ", 2, "7.00"},         {"1.5E+3", 2, "1.5E+3"},  {"abc", 2, "abc"},       {"", 2, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(normalizeDecimal(c.in, c.scale), c.want) << c.in << " scale " << c.scale;
  EXPECT_EQ(normalizeMoney("$1,234.50", -1), "1234.50");
  // The sign survives while the "$" is removed, and then the scale pads 3.00 to 3.0000.
  EXPECT_EQ(normalizeMoney("-$3.00", 4), "-3.0000");
}

TEST(ParseTimeText, TimesOfDayAndOffsets) {
  auto t = parseTimeText("13:45:01.1234567");
  ASSERT_TRUE(t);
  EXPECT_EQ(t->unixSeconds, -62135596800 + 13 * 3600 + 45 * 60 + 1);
  // Seven fraction digits are filled up to nine: .1234567 becomes 123456700.
  EXPECT_EQ(t->nanos, 123456700);
  EXPECT_EQ(t->zone, "UTC");
  auto o = parseTimeText("2024-03-05 14:30:00.25 +01:30");
  ASSERT_TRUE(o);
  // The offset +01:30 is 5400 seconds and is subtracted to reach UTC.
  EXPECT_EQ(o->unixSeconds, 1709649000 - 5400);
  EXPECT_EQ(o->offsetSeconds, 5400);
  EXPECT_EQ(o->zone, "+0130");
  auto w = parseTimeText("2024-03-05 14:30:00 -10:05");
  ASSERT_TRUE(w);
  // The minus covers the minutes too: 36000 + 300 gives -36300.
  EXPECT_EQ(w->offsetSeconds, -(10 * 3600 + 5 * 60));
  EXPECT_EQ(w->zone, "-1005");
  EXPECT_EQ(makeTime(2024, 3, 5, 0, 0, 0, 0, 14 * 3600).zone, "+1400");
  EXPECT_FALSE(parseTimeText("yesterday"));
}

TEST(Utf16, RoundTripsIncludingSurrogatePairs) {
  std::string s = "caf\xc3\xa9 \xf0\x9f\x98\x80 \xe2\x82\xac";
  std::u16string w = utf8ToUtf16(s);
  // Nine units: five for "café" and its space, two for the emoji's surrogate pair, then a space
  // and the euro sign.
  EXPECT_EQ(w.size(), 9u);
  EXPECT_EQ(utf16ToUtf8(w.data(), w.size()), s);
  EXPECT_EQ(utf8ToUtf16("\xff"), u"\xfffd");
  const char16_t lone[] = {u'a', 0xD800, u'b', 0xDC00};
  // Each lone surrogate becomes one U+FFFD. The literal is split because "b" is a hex digit and
  // would be read into the escape before it.
  EXPECT_EQ(utf16ToUtf8(lone, 4), "a\xef\xbf\xbd" "b\xef\xbf\xbd");
  std::string appended = "x";
  appendUtf16AsUtf8(appended, w.data(), w.size());
  EXPECT_EQ(appended, "x" + s);
}

TEST(OdbcEscapes, RewrittenOutsideLiteralsOnly) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"VALUES ({d '2024-05-01'})", "VALUES ('2024-05-01')"},
      {"x = {ts '2024-05-01 13:45:00'} AND y = {t '13:45:00'}", "x = '2024-05-01 13:45:00' AND y = '13:45:00'"},
      {"{ D  '2024-05-01' }", "'2024-05-01'"},
      {"'{d ''2024-05-01''}'", "'{d ''2024-05-01''}'"},
      {"\"{d '1'}\"", "\"{d '1'}\""},
      {"-- {d '1'}\n{d '2'}", "-- {d '1'}\n'2'"},
      {"/* {d '1'} */", "/* {d '1'} */"},
      {"{fn NOW()}", "{fn NOW()}"},
      {"{d '2024-05-01'", "{d '2024-05-01'"},
      {"'it''s' {d 'x'}", "'it''s' 'x'"},
  };
  // Escapes inside quotes or comments, other kinds such as {fn ...} and unclosed ones must come
  // back untouched.
  for (const auto& c : cases) EXPECT_EQ(rewriteOdbcEscapes(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace mavrel::sql
