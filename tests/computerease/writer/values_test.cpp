/*
 * Pins down how single values and whole order lines are prepared before they go into a statement:
 * rounding, digit limits, truncation, dates, unit costs, purchase order numbers and lump sums. The
 * scalar tests call one function with literal input and compare the exact result. The order tests
 * build their input through line(), which sets identity and codes, and priced(), which adds
 * amounts on top of it. Failures come back as values carrying a text, so those tests check the
 * wording too.
 */
#include "computerease/writer/values.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include <cmath>

#include "computerease/writer/constants.h"
#include "testing/capture.h"

namespace mavrel::computerease {
namespace {

TEST(Values, RoundToHalvesAwayFromZeroOnTheFloatingProduct) {
  struct Case {
    double n;
    int digits;
    double want;
  };
  // The value is scaled, rounded and scaled back, so the binary product decides. 0.125 * 100 is
  // exactly 12.5 and goes to 13, giving 0.13. 1.005 * 100 comes out just below 100.5 and goes to
  // 100, giving 1, while 12.345 * 100 comes out as 1234.5 and gives 12.35.
  const Case cases[] = {{0.125, 2, 0.13}, {-0.125, 2, -0.13}, {1.005, 2, 1}, {2.5, 0, 3}, {-2.5, 0, -3},
                        {12.345, 2, 12.35}, {12.344999, 2, 12.34}, {1.23456789, 5, 1.23457}, {7.5, 0, 8}};
  for (const Case& c : cases) EXPECT_EQ(roundTo(c.n, c.digits), c.want) << c.n << " to " << c.digits;
}

TEST(Values, SanitizeDecimalBounds) {
  struct Case {
    double in;
    int whole, frac;
    std::optional<double> want;  // none: refused
  };
  // With 9 whole digits the limit is 10^9 itself, refused with either sign. A value just under it
  // passes and may then round up to ten digits.
  const Case cases[] = {
      {-1000000000, 9, 2, std::nullopt},        {1000000000, 9, 2, std::nullopt},
      {999999999.994, 9, 2, 999999999.99},      {999999999.999, 9, 2, 1000000000},  // bound tested before rounding
      {12.345678, 9, 5, 12.34568},              {-0.005, 9, 2, -0.01},
      {0, 9, 2, 0},
  };
  for (const Case& c : cases) {
    auto r = sanitizeDecimal(c.in, c.whole, c.frac);
    if (!c.want) {
      ASSERT_FALSE(r) << c.in;
      EXPECT_EQ(r.error().text(), "input contains too many whole digits");
    } else {
      ASSERT_TRUE(r) << c.in;
      EXPECT_EQ(*r, *c.want) << c.in;
    }
  }
  // NaN compares false with every bound, so it is not refused but handed through. It also differs
  // from itself, which is why the check uses isnan and not equality.
  auto nan = sanitizeDecimal(std::nan(""), 9, 2);
  ASSERT_TRUE(nan);
  EXPECT_TRUE(std::isnan(*nan));
}

TEST(Values, WholePartIsRangeChecked) {
  EXPECT_EQ(*wholePart(2.9), 2);
  EXPECT_EQ(*wholePart(-2.9), -2);
  // -2^63 is exactly representable as a double and is the lowest 64-bit integer, so it is
  // accepted. Its positive counterpart 2^63 is one more than the highest and is refused below.
  EXPECT_EQ(*wholePart(-9223372036854775808.0), INT64_MIN);
  // Converting such a double to an integer is undefined in C++, so the range has to be tested
  // before the cast. -9.3e18 lies just below -2^63, about -9.22e18.
  for (double bad : {9223372036854775808.0, -9.3e18, 1e300, std::numeric_limits<double>::infinity(),
                     std::numeric_limits<double>::quiet_NaN()})
    EXPECT_FALSE(wholePart(bad)) << bad;
  EXPECT_EQ(wholePart(1e19).error().text(), "1e+19 has no whole part that fits a 64-bit integer");
}

TEST(Values, UnitCostByUnitOfMeasure) {
  struct Case {
    const char* unit;
    double want;
  };
  // The unit is trimmed and must match as a whole: C or 100 divides by 100 (250 becomes 2.5), m or
  // 1000 divides by 1000 (0.25). CWT and c1 only contain a C, so they keep the full price, as does
  // an empty unit.
  const Case cases[] = {{" c ", 2.5}, {"C", 2.5}, {"100", 2.5}, {"m", 0.25}, {"\t1000\n", 0.25},
                        {"CWT", 250}, {"EA", 250}, {"", 250}, {"c1", 250}};
  for (const Case& c : cases) EXPECT_EQ(calculateItemUnitCost(250, c.unit), c.want) << "'" << c.unit << "'";
}

TEST(Values, ItemCostChoosesThePriceWithoutTaxWhenNoTaxIsLinked) {
  // The second price is taken only when both flags are false; either flag alone is enough to
  // select the first.
  EXPECT_EQ(getItemCost(100, 108, false, false), 108);
  EXPECT_EQ(getItemCost(100, 108, true, false), 100);
  EXPECT_EQ(getItemCost(100, 108, false, true), 100);
}

TEST(Values, TruncationCountsCodePoints) {
  // The text has 40 characters but 41 bytes, since é takes two in UTF-8. A cut after 30 bytes
  // would split the é and leave an invalid sequence.
  std::string forty = std::string(29, 'a') + "é" + std::string(10, 'b');  // é is the 30th character
  EXPECT_EQ(truncateString(forty, 30), std::string(29, 'a') + "é");
  EXPECT_EQ(truncateString("short", 30), "short");
  EXPECT_EQ(truncateString("ééé", 2), "éé");
  EXPECT_EQ(truncateString("abc", 0), "");
  // The stray byte is replaced by U+FFFD, three bytes in UTF-8, yet uses up one place of the
  // three. The literals are split because b and c are hex digits and would otherwise be read as
  // part of the escape.
  EXPECT_EQ(truncateString(std::string("a\xff" "bc"), 3), "a\xEF\xBF\xBD" "b") << "invalid byte counts as one";
  EXPECT_EQ(truncateString(std::string(31, 'x'), JcreportdetailDescriptionMaxlength), std::string(30, 'x'));
}

TEST(Values, Capitalize) {
  EXPECT_EQ(capitalize("error while"), "Error while");
  // The first character is changed as a code point; a byte-wise toupper would not turn the
  // two-byte é into É.
  EXPECT_EQ(capitalize("élan"), "Élan");
  EXPECT_EQ(capitalize(""), "");
  EXPECT_EQ(capitalize("1abc"), "1abc");
}

TEST(Values, DateLiteralUsesTheTimesOwnZone) {
  std::string s;
  ASSERT_TRUE(formatDateSQL(*parseTimestamp("2024-05-01T23:59:59.999Z")).render(s).ok());
  EXPECT_EQ(s, "{d '2024-05-01'}");
  s.clear();
  ASSERT_TRUE(formatDateSQL(DateTime()).render(s).ok());
  EXPECT_EQ(s, "{d '0001-01-01'}") << "zero date";
  s.clear();
  ASSERT_TRUE(formatDateSQL(DateTime::make(2024, 5, 1, 23, 0, 0, 0, -5 * 3600, "EST")).render(s).ok());
  EXPECT_EQ(s, "{d '2024-05-01'}") << "04:00 UTC on May 2 is still May 1 in its zone";
  s.clear();
  ASSERT_TRUE(formatNullDateSQL(std::nullopt).render(s).ok());
  EXPECT_EQ(s, "NULL");
}

TEST(Values, PayloadTimestamps) {
  auto t = parseTimestamp("2024-05-01T13:45:00.000Z");
  ASSERT_TRUE(t);
  EXPECT_EQ(t->date(), (CivilDate{2024, 5, 1}));
  EXPECT_EQ(t->hour(), 13);
  EXPECT_EQ(t->zone(), "UTC");
  // Trailing zeros of the fraction are dropped on output, so .120 is written as .12 although the
  // parser insists on three digits.
  EXPECT_EQ(formatUTC(*parseTimestamp("2024-02-29T00:00:00.120Z")), "2024-02-29T00:00:00.12Z");
  // Accepted is just one shape: a T separator, exactly three fraction digits and a final Z, with a
  // day that exists and an hour below 24. The OrZero variant turns each of these failures into the
  // zero time, so its caller cannot tell bad input from a zero date.
  for (const char* bad : {"2024-05-01T13:45:00Z", "2024-05-01T13:45:00.00Z", "2024-05-01T13:45:00.0000Z",
                          "2024-05-01 13:45:00.000Z", "2024-02-30T00:00:00.000Z", "2023-02-29T00:00:00.000Z",
                          "2024-05-01T24:00:00.000Z", "2024-05-01T13:45:00.000+01:00", "", "2024-05-01"}) {
    EXPECT_FALSE(parseTimestamp(bad)) << bad;
    EXPECT_TRUE(parseTimestampOrZero(bad).isZero()) << bad;
  }
  // Out-of-range parts roll over: month 13 of 2024 is January 2025, and day 0 is the day before
  // its first.
  EXPECT_EQ(DateTime::make(2024, 13, 0).date(), (CivilDate{2024, 12, 31})) << "month 13, day 0";
  // 2024 is a leap year, so 29 days lead from January 31 to February 29 and the 30th to March 1.
  EXPECT_EQ(DateTime::make(2024, 1, 31).addDays(30).date(), (CivilDate{2024, 3, 1}));
  EXPECT_TRUE(DateTime::make(2024, 1, 1).before(DateTime::make(2024, 1, 1, 0, 0, 1)));
}

TEST(Values, PurchaseOrderNumberByBytes) {
  EXPECT_EQ(validatePurchaseOrderNumber("").text(), "PO number is required");
  EXPECT_TRUE(validatePurchaseOrderNumber(std::string(20, 'P')).ok());
  EXPECT_EQ(validatePurchaseOrderNumber(std::string(21, 'P')).text(), "PO number maximum length is 20");
  EXPECT_EQ(validatePurchaseOrderNumber("東京東京東京東").text(), "PO number maximum length is 20") << "7 chars, 21 bytes";
}

Item line(std::string id, int32_t number, std::string phase = "", std::string cat = "") {
  Item i;
  i.Id = std::move(id);
  i.LineNumber = number;
  i.Phase.Code = std::move(phase);
  i.CostCategory.Code = std::move(cat);
  return i;
}

TEST(Values, DefaultPhaseAndCategoryOrdering) {
  Order o;
  o.Items = {line("c", 3, "P3", "C3"), line("a", 1, "", ""), line("b", 2, "P2", "")};
  EXPECT_EQ(getDefaultPhaseCode(o), "P2") << "first line by number that has a phase";
  EXPECT_EQ(o.Items[0].Id, "c") << "the order's lines are left as they are";
  EXPECT_EQ(getDefaultCostCategory(o), "C3");
  // A code on the order itself takes precedence over those of its lines.
  o.Phase.Code = "OWN";
  o.CostCategory.Code = "OWNC";
  EXPECT_EQ(getDefaultPhaseCode(o), "OWN");
  EXPECT_EQ(getDefaultCostCategory(o), "OWNC");
  Order empty;
  EXPECT_EQ(getDefaultPhaseCode(empty), "");
  EXPECT_EQ(getDefaultCostCategory(empty), "");
}

// Quantity 2 and unit EA are fixed here so that the lump sum test can see which lines have them
// replaced.
Item priced(std::string id, int32_t number, double ext, double extTax, double unit) {
  Item i = line(std::move(id), number, "100", "20");
  i.ExtPrice = ext;
  i.ExtPriceIncludingTax = extTax;
  i.UnitPrice = unit;
  i.Quantity = 2;
  i.UnitsOfMeasure = "EA";
  return i;
}

TEST(Values, LumpSumPreparation) {
  testing::CaptureOutput out;
  // Line c sits between a and b but belongs to no group, so with lump sums on it drops out of the
  // result.
  const std::vector<Item> lines = {priced("a", 1, 10, 11, 5), priced("c", 2, 20, 22, 10), priced("b", 3, 30, 33, 15)};
  Item group = priced("g", 9, 250, 0, 250);
  group.LumpSumItemIds = {"a", "b"};

  auto one = prepareLumpSumItems(true, lines, {group});
  ASSERT_EQ(one.size(), 3u);
  EXPECT_EQ(one[0].Id, "g");
  EXPECT_EQ(one[0].LineNumber, 1);
  EXPECT_EQ(one[0].ExtPriceIncludingTax, 44) << "a + b";
  EXPECT_EQ(one[0].Quantity, 250) << "the group's own extPrice";
  EXPECT_EQ(one[0].UnitsOfMeasure, "");
  EXPECT_EQ(one[0].UnitPrice, 250);
  EXPECT_EQ(one[0].ExtPrice, 250);
  EXPECT_EQ(one[1].Id, "a");
  EXPECT_EQ(one[1].LineNumber, 2);
  EXPECT_EQ(one[1].ParentLineNumber, 1);
  // The members' amounts are cleared because the group line now carries the total; leaving them
  // would count the money twice.
  EXPECT_EQ(one[1].ExtPrice, 0);
  EXPECT_EQ(one[1].ExtPriceIncludingTax, 0);
  EXPECT_EQ(one[1].UnitPrice, 0);
  EXPECT_EQ(one[1].Quantity, 2) << "quantity and unit stay";
  EXPECT_EQ(one[1].UnitsOfMeasure, "EA");
  EXPECT_EQ(one[2].Id, "b");
  EXPECT_EQ(one[2].LineNumber, 3);
  EXPECT_EQ(out.outText(), "Lump sum items found, this PO is Lot PO\n");

  Item second = priced("h", 10, 20, 0, 20);
  // Naming c twice also yields two member lines, hence six results: g, a, b, h, c, c. The sum is
  // 22 + 22.
  second.LumpSumItemIds = {"c", "c"};
  auto two = prepareLumpSumItems(true, lines, {group, second});
  ASSERT_EQ(two.size(), 6u);
  EXPECT_EQ(two[3].Id, "h");
  EXPECT_EQ(two[3].LineNumber, 4) << "follows the first group's last member";
  EXPECT_EQ(two[3].ExtPriceIncludingTax, 44) << "a line named twice counts twice";
  EXPECT_EQ(two[4].LineNumber, 5);
  EXPECT_EQ(two[5].LineNumber, 6);
  EXPECT_EQ(two[5].ParentLineNumber, 4);

  // With the switch off the groups are ignored and the lines come back in their given order, c
  // included.
  auto plain = prepareLumpSumItems(false, lines, {group});
  ASSERT_EQ(plain.size(), 3u);
  EXPECT_EQ(plain[1].Id, "c");
}

TEST(Values, LotSwitchAndComplexDistribution) {
  Item unpriced = priced("m", 1, 0, 0, 0);
  // The tax-inclusive amount is zero here as well, so it cannot be what marks a line as the group.
  Item group = priced("g", 1, 250, 0, 250);
  EXPECT_EQ(getLotSW(false, group), POItem);
  EXPECT_EQ(getLotSW(true, group), POLotGroup);
  EXPECT_EQ(getLotSW(true, unpriced), POLotItem);

  EXPECT_EQ(getComplexPOValFromItems(std::vector<Item>{}), NonComplexPO);
  EXPECT_EQ(getComplexPOValFromItems({line("a", 1, "P", "C")}), NonComplexPO);
  EXPECT_EQ(getComplexPOValFromItems({line("a", 1, "P", "C"), line("b", 2, "P", "C")}), NonComplexPO);
  EXPECT_EQ(getComplexPOValFromItems({line("a", 1, "P", "C"), line("b", 2, "P", "D")}), ComplexPO);
  // Phase and category are compared as one text joined by a hyphen, so these two different pairs
  // count as the same distribution.
  EXPECT_EQ(getComplexPOValFromItems({line("a", 1, "A-", "B"), line("b", 2, "A", "-B")}), NonComplexPO)
      << "A--B twice";
  EXPECT_TRUE(shouldUseComplexPO({}));
}

TEST(Values, SortItemsByLineNumber) {
  std::vector<Item> items = {line("b", 2), line("c", 3), line("a", 1)};
  sortItems(items);
  EXPECT_EQ(items[0].Id + items[1].Id + items[2].Id, "abc");
}

}  // namespace
}  // namespace mavrel::computerease
