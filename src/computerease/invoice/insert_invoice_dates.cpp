/*
 * Works out an invoice's due and discount dates from day-count terms, and picks the year-month
 * period a voucher is posted to. The terms half is pure date arithmetic that leans on
 * DateTime::make to carry out-of-range days and months. The period half runs through
 * getAccountingPeriod: it reads the default period, loads the glinfo row, has getAccountingPeriods
 * turn that row into a window, and tests a date against it. Nothing is kept between calls, and
 * database or window failures come back as wrapped errors.
 */
#include "computerease/invoice/insert_invoice_dates.h"

#include <algorithm>
#include <string>

#include <fmt/format.h>

#include "computerease/writer/constants.h"
#include "computerease/writer/lookups.h"
#include "core/log.h"

namespace mavrel::computerease {
namespace {

// Day 0 of the following month is the last day of this one: for February 2024 it asks for
// 2024-03-00 and gets the 29th.
int daysIn(int64_t year, int64_t month) { return DateTime::make(year, month + 1, 0).date().day; }

// Day `ddays` of the given month (months past 12 roll into the next year),
// never past the month's last day.
DateTime dayOfMonth(int64_t year, int64_t month, int32_t ddays) {
  // Normalizing on day 1 first brings year and month into range before the month's length is
  // looked up. Month 14 of 2024 becomes February 2025, so day 31 is cut to 28.
  const DateTime first = DateTime::make(year, month, 1);
  const CivilDate c = first.date();
  return DateTime::make(c.year, c.month, std::min<int64_t>(ddays, daysIn(c.year, c.month)));
}

bool isEmpty(const GlInfoData& g) {
  return g.Retained.empty() && g.Prior.empty() && g.Format.empty() && g.Periods == 0 && g.GlPeriod == 0 &&
         g.StartMonth == 0 && g.StartDay == 0 && g.Suspense.empty() && g.PriorPeriods == 0 && g.FuturePeriods == 0 &&
         g.PriorYearSw == 0 && g.PeriodCalc == 0 && g.TargetStartMonth == 0 && g.TargetStartDay == 0;
}

// A single non-digit, a sign included, makes the whole text 0. There is no overflow check, so it
// suits the short pieces getAccountingPeriods passes.
int numberOr0(const std::string& s) {
  if (s.empty()) return 0;
  int v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return 0;
    v = v * 10 + (c - '0');
  }
  return v;
}

// Both tests are strict, so a time exactly equal to either end is outside.
bool inside(const DateTime& t, const AccountingWindow& w) { return t.after(w.start) && t.before(w.end); }

}  // namespace

DateTime getDaysDateByType(const DateTime& date, int32_t ddays, int8_t dtype) {
  const CivilDate c = date.date();
  switch (dtype) {
    case TermsXDays:
      return date.addDays(ddays);
    case TermsXDaysOfMonth:
      // Reaching the day already counts as past it: with 15, an invoice of the 10th is due this
      // month and one of the 15th next month. The comparison uses the uncapped number, so 30 April
      // with 31 stays on 30 April.
      return dayOfMonth(c.year, c.day >= ddays ? c.month + 1 : c.month, ddays);
    case TermsXDaysOfNextMonth:
      return dayOfMonth(c.year, c.month + 1, ddays);
    case TermsXDaysOfSecondMonth:
      return dayOfMonth(c.year, c.month + 2, ddays);
    default:
      return date;
  }
}

DateTime GetDueDateByTermsType(const DateTime& date, int32_t termsDays, int8_t termsType) {
  return getDaysDateByType(date, termsDays, termsType);
}

DateTime GetDiscountDateByTermsType(const DateTime& date, int32_t discountDays, int8_t discountType) {
  return getDaysDateByType(date, discountDays, discountType);
}

int64_t convertAccountingDateToAccountingPeriod(const DateTime& accountingDate) {
  const CivilDate c = accountingDate.date();
  return static_cast<int64_t>(c.year) * 100 + c.month;
}

Expected<GlInfoData> getGlInfoData(sql::DB& db, const sqlb::Dialect& d) {
  auto text = d.from("glinfo").select(selectColumns<GlInfoData>()).toSQL();
  if (!text) return text.error();
  log::debugLine(*text);
  auto row = queryRecord<GlInfoData>(db, *text);
  if (!row && sql::isNoRows(row.error())) return Error::msg("glinfo not found in database");
  return row;
}

Expected<AccountingWindow> getAccountingPeriods(const GlInfoData& glinfo) {
  if (isEmpty(glinfo)) return Error::msg("gl info is empty");
  const std::string glPeriodString = std::to_string(glinfo.GlPeriod);
  log::debugOut(glinfo.GlPeriod, glPeriodString);
  // The text is cut by position below, four digits of year and two of month, so 202403 gives 2024
  // and 3. A GlPeriod of 0 is one character long and stops here.
  if (glPeriodString.size() != 6) return Error::msg("invalid accounting period, does not have 6 chars");
  const int periodYear = numberOr0(glPeriodString.substr(0, 4));
  const int periodMonth = numberOr0(glPeriodString.substr(4, 2));
  // Both ends start from the year of GlPeriod, and months below 1 or above 12 are left to
  // DateTime::make. With GlPeriod 202403, StartMonth 1, StartDay 1, PriorPeriods 2 and
  // FuturePeriods 1, the months are -1 and 4: 1 November 2023 to 1 April 2024.
  return AccountingWindow{
      DateTime::make(periodYear, int64_t{glinfo.StartMonth} - glinfo.PriorPeriods, glinfo.StartDay),
      DateTime::make(periodYear, int64_t{periodMonth} + glinfo.FuturePeriods, glinfo.StartDay),
  };
}

Expected<int64_t> getAccountingPeriod(sql::DB& db, const sqlb::Dialect& d, std::string_view accountingDateStr,
                                      const DateTime& invoiceDate) {
  // Read before anything else, so a failure here ends the call even when an accounting date is
  // given and the default would not be used.
  auto defaultAccountingPeriod = getDefaultAccountingPeriod(db, d);
  if (!defaultAccountingPeriod)
    return Error::wrap("error while getting default accounting period: ", defaultAccountingPeriod.error());

  if (!accountingDateStr.empty()) {
    const DateTime accountingDate = parseTimestampOrZero(accountingDateStr);
    auto glinfo = getGlInfoData(db, d);
    if (!glinfo) return Error::wrap("unable to get GL info data: ", glinfo.error());
    auto window = getAccountingPeriods(*glinfo);
    if (!window) return Error::wrap("unable to get accounting periods: ", window.error());
    if (inside(accountingDate, *window)) return convertAccountingDateToAccountingPeriod(accountingDate);
    return Error::msg("accounting date is not within CE accounting period. The accounting period should be between " +
                      formatDate(window->start) + " and " + formatDate(window->end));
  }

  // Without an accounting date a missing glinfo row is reported by the
  // emptiness test of the window.
  auto glinfo = getGlInfoData(db, d);
  auto window = getAccountingPeriods(glinfo ? *glinfo : GlInfoData{});
  if (!window) return Error::wrap("unable to get accounting periods: ", window.error());
  if (inside(invoiceDate, *window)) return convertAccountingDateToAccountingPeriod(invoiceDate);
  // Unlike an explicit accounting date, an invoice date outside the window is no error.
  return *defaultAccountingPeriod;
}

}  // namespace mavrel::computerease
