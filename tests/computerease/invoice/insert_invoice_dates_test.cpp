// Due and discount dates from the vendor's terms and the accounting period
// window, under the zones farthest from UTC.
#include "computerease/invoice/insert_invoice_dates.h"

#include "computerease/invoice/insert_invoice_tasks.h"
#include "computerease/writer/values.h"

namespace mavrel::computerease::testing {
namespace {

// For the table entries that must parse, all of them full UTC time stamps. The malformed
// accounting date further down is passed on as a string and does not go through here.
DateTime at(const char* timestamp) { return parseTimestampOrZero(timestamp); }

// The day of the month is compared before it is capped. Day 30 from 29 February is still ahead,
// stays in February and is then cut to the 29th; day 29 is already reached and moves on to 29
// March. Two months after December is month 14, which has to become February of the next year,
// where day 31 is cut to 28.
TEST(InvoiceTermsDates, EachTermsRuleAtMonthAndYearEnds) {
  struct Case {
    const char* name;
    const char* from;
    int32_t days;
    int8_t type;
    const char* expected;
  } cases[] = {
      {"30 days across a leap February", "2024-01-31T00:00:00.000Z", 30, TermsXDays, "2024-03-01"},
      {"days keep a late UTC hour on its UTC day", "2024-12-31T23:30:00.000Z", 1, TermsXDays, "2025-01-01"},
      {"day of month still ahead", "2024-01-05T00:00:00.000Z", 10, TermsXDaysOfMonth, "2024-01-10"},
      {"day of month reached moves on", "2024-01-10T00:00:00.000Z", 10, TermsXDaysOfMonth, "2024-02-10"},
      {"day of month passed moves on", "2024-01-31T00:00:00.000Z", 10, TermsXDaysOfMonth, "2024-02-10"},
      {"day 31 in a leap February is the 29th", "2024-01-31T00:00:00.000Z", 31, TermsXDaysOfMonth, "2024-02-29"},
      {"day 31 in a common February is the 28th", "2023-01-31T00:00:00.000Z", 31, TermsXDaysOfMonth, "2023-02-28"},
      {"day 30 from 29 February is the month's last day", "2024-02-29T00:00:00.000Z", 30, TermsXDaysOfMonth,
       "2024-02-29"},
      {"day 29 from 29 February moves on", "2024-02-29T00:00:00.000Z", 29, TermsXDaysOfMonth, "2024-03-29"},
      {"day of month across the year end", "2024-12-31T00:00:00.000Z", 5, TermsXDaysOfMonth, "2025-01-05"},
      {"next month across the year end", "2024-12-20T00:00:00.000Z", 15, TermsXDaysOfNextMonth, "2025-01-15"},
      {"next month capped at a leap February", "2024-01-31T00:00:00.000Z", 31, TermsXDaysOfNextMonth, "2024-02-29"},
      {"second month across the year end (month 14)", "2024-12-20T00:00:00.000Z", 31, TermsXDaysOfSecondMonth,
       "2025-02-28"},
      {"second month from November (month 13)", "2024-11-30T00:00:00.000Z", 31, TermsXDaysOfSecondMonth, "2025-01-31"},
      {"terms type 0 leaves the date", "2024-05-10T00:00:00.000Z", 30, 0, "2024-05-10"},
      {"terms type 5 leaves the date", "2024-05-10T00:00:00.000Z", 30, 5, "2024-05-10"},
  };
  // A calculation in local time would pass under UTC and fail here. 23:30 UTC on 31 December is
  // already 1 January in a zone ahead of UTC, and midnight UTC is still the day before in a zone
  // behind it.
  for (const char* zone : {"UTC", kFarZones[0], kFarZones[1]}) {
    mavrel::testing::ScopedTimeZone tz(zone);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(zone) + ": " + c.name);
      const DateTime due = GetDueDateByTermsType(at(c.from), c.days, c.type);
      EXPECT_EQ(formatDate(due), c.expected);
      EXPECT_EQ(formatDate(GetDiscountDateByTermsType(at(c.from), c.days, c.type)), c.expected);
      // The date also has to survive the way into a statement, where it is written as a {d '...'}
      // literal and could shift by a day on its own.
      std::string literal;
      ASSERT_TRUE(formatDateSQL(due).render(literal).ok());
      EXPECT_EQ(literal, std::string("{d '") + c.expected + "'}");
    }
  }
}

// glPeriod is the year times 100 plus the month, so 202405 is May 2024. The defaults give the
// window of twelve months back and three ahead.
GlInfoData glinfo(int32_t glPeriod, int8_t startMonth, int8_t priorPeriods = 12, int8_t futurePeriods = 3) {
  GlInfoData g;
  g.GlPeriod = glPeriod;
  g.StartMonth = startMonth;
  g.StartDay = 1;
  g.PriorPeriods = priorPeriods;
  g.FuturePeriods = futurePeriods;
  return g;
}

// The start is the first of StartMonth in the period's year, less the prior periods: January 2024
// less 12 months is 2023-01-01. The end is the period's month plus the future periods: May plus 3
// is 2024-08-01, and November plus 3 is month 14, 2025-02-01.
TEST(InvoiceAccountingWindow, EdgesFollowTheSettings) {
  struct Case {
    const char* name;
    GlInfoData g;
    const char* start;
    const char* end;
    const char* error;
  } cases[] = {
      {"twelve months back, three ahead", glinfo(202405, 1), "2023-01-01", "2024-08-01", ""},
      {"fiscal year starting in October stays in the period's year", glinfo(202405, 10), "2023-10-01", "2024-08-01", ""},
      {"future periods across the year end", glinfo(202411, 1, 0, 3), "2024-01-01", "2025-02-01", ""},
      {"empty settings", GlInfoData{}, "", "", "gl info is empty"},
      {"five-digit period", glinfo(20245, 1), "", "", "invalid accounting period, does not have 6 chars"},
  };
  for (const char* zone : {"UTC", kFarZones[0], kFarZones[1]}) {
    mavrel::testing::ScopedTimeZone tz(zone);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(zone) + ": " + c.name);
      mavrel::testing::CaptureOutput out;
      auto w = getAccountingPeriods(c.g);
      // An empty message marks a case that must succeed. The others stop after the error check, as
      // they have no window to read.
      if (*c.error) {
        ASSERT_FALSE(w);
        EXPECT_EQ(w.error().text(), c.error);
        continue;
      }
      ASSERT_TRUE(w) << w.error().text();
      EXPECT_EQ(formatDate(w->start), c.start);
      EXPECT_EQ(formatDate(w->end), c.end);
    }
  }
}

// Adds nothing to the fixture; it gives these tests a suite name of their own, which is then
// instantiated at the end of the file.
class InvoiceAccountingPeriod : public InvoiceWriterTest {};

// Both edges are exclusive: midnight on 1 January 2023 is refused and a minute later is accepted.
// A given accounting date decides alone and is refused when outside or unreadable. Without one the
// invoice date decides, and if that is outside, the default period 202405 is used instead of an
// error.
TEST_P(InvoiceAccountingPeriod, AccountingDateInsideTheWindowOrRefused) {
  struct Case {
    const char* name;
    const char* accountingDate;
    const char* invoiceDate;
    Expected<int64_t> expected;
  } cases[] = {
      {"inside", "2024-03-15T00:00:00.000Z", "2024-05-10T00:00:00.000Z", int64_t{202403}},
      {"a minute after the start", "2023-01-01T00:01:00.000Z", "2024-05-10T00:00:00.000Z", int64_t{202301}},
      {"late on the last open day", "2024-07-31T23:59:00.000Z", "2024-05-10T00:00:00.000Z", int64_t{202407}},
      {"start itself is closed", "2023-01-01T00:00:00.000Z", "2024-05-10T00:00:00.000Z",
       Error::msg("accounting date is not within CE accounting period. The accounting period should be between "
                  "2023-01-01 and 2024-08-01")},
      {"end itself is closed", "2024-08-01T00:00:00.000Z", "2024-05-10T00:00:00.000Z",
       Error::msg("accounting date is not within CE accounting period. The accounting period should be between "
                  "2023-01-01 and 2024-08-01")},
      {"not a time stamp", "2024-03-15", "2024-05-10T00:00:00.000Z",
       Error::msg("accounting date is not within CE accounting period. The accounting period should be between "
                  "2023-01-01 and 2024-08-01")},
      {"no accounting date: the invoice date's period", "", "2024-02-29T00:00:00.000Z", int64_t{202402}},
      {"no accounting date, invoice date outside: the default period", "", "2022-12-31T00:00:00.000Z",
       int64_t{202405}},
  };
  // The entries a minute from an edge are the sensitive ones: 23:59 UTC on 31 July is already
  // August in a zone ahead of UTC.
  for (const char* zone : {"UTC", kFarZones[0], kFarZones[1]}) {
    mavrel::testing::ScopedTimeZone tz(zone);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(zone) + ": " + c.name);
      auto period = getAccountingPeriod(*db, dialect, c.accountingDate, at(c.invoiceDate));
      // Must be an ASSERT: if the two disagreed, the lines below would read a value or an error
      // that is not there.
      ASSERT_EQ(bool(period), bool(c.expected)) << (period ? "" : period.error().text());
      if (period) EXPECT_EQ(*period, *c.expected);
      else EXPECT_EQ(period.error().text(), c.expected.error().text());
    }
  }
}

// The settings are checked even when no accounting date is given: a five-digit period is an error
// there too, not a default to fall back on.
TEST_P(InvoiceAccountingPeriod, MissingOrBrokenSettings) {
  struct Case {
    const char* name;
    const char* setup;
    const char* accountingDate;
    const char* error;
  } cases[] = {
      {"no glinfo row", "DELETE FROM glinfo;", "2024-03-15T00:00:00.000Z",
       "error while getting default accounting period: default accounting period not found in database"},
      {"five-digit period", "UPDATE glinfo SET glperiod = 20245;", "2024-03-15T00:00:00.000Z",
       "unable to get accounting periods: invalid accounting period, does not have 6 chars"},
      {"five-digit period without an accounting date", "UPDATE glinfo SET glperiod = 20245;", "",
       "unable to get accounting periods: invalid accounting period, does not have 6 chars"},
      {"glinfo that cannot be read", "UPDATE glinfo SET startmonth = 'x';", "2024-03-15T00:00:00.000Z",
       "unable to get GL info data: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The reset has to come before the setup. The first case deletes the glinfo row, and without a
    // reset the later UPDATEs would match nothing and end in the missing-row error.
    reset();
    ce.exec(c.setup);
    auto period = getAccountingPeriod(*db, dialect, c.accountingDate, at("2024-05-10T00:00:00.000Z"));
    ASSERT_FALSE(period);
    // Just the start is compared, so an entry may leave off the detail that follows, as the one
    // for unreadable settings does.
    EXPECT_TRUE(startsWith(period.error().text(), c.error)) << period.error().text();
  }
}

// Without a name function, googletest numbers the drivers by their position in kDrivers.
INSTANTIATE_TEST_SUITE_P(Drivers, InvoiceAccountingPeriod, ::testing::ValuesIn(kDrivers));

}  // namespace
}  // namespace mavrel::computerease::testing
