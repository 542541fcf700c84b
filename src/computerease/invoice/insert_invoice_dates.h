#pragma once
// The invoice's due and discount dates from the vendor's terms, and the
// accounting period the voucher is posted to. Every date is a calendar day in
// UTC, whatever the machine's time zone.
#include <cstdint>
#include <string_view>

#include "computerease/invoice/records.h"
#include "computerease/statement/datetime.h"
#include "computerease/statement/sql_builder.h"
#include "core/expected.h"
#include "sql/db.h"

namespace mavrel::computerease {

// The date the terms give: `TermsXDays` adds days (keeping the time of day);
// the day-of-month kinds land on day `ddays` of this, the next or the second
// month (capped at the month's last day); any other kind leaves the date.
DateTime getDaysDateByType(const DateTime& date, int32_t ddays, int8_t dtype);
DateTime GetDueDateByTermsType(const DateTime& date, int32_t termsDays, int8_t termsType);
DateTime GetDiscountDateByTermsType(const DateTime& date, int32_t discountDays, int8_t discountType);

// year * 100 + month of the date's calendar day (2024-03-15 gives 202403).
int64_t convertAccountingDateToAccountingPeriod(const DateTime& accountingDate);

// The first glinfo row ("glinfo not found in database" when there is none).
Expected<GlInfoData> getGlInfoData(sql::DB& db, const sqlb::Dialect& d);

struct AccountingWindow {
  DateTime start;  // excluded
  DateTime end;    // excluded
};
// The open periods: from the fiscal year's start moved back by PriorPeriods
// months to the current period moved forward by FuturePeriods months.
Expected<AccountingWindow> getAccountingPeriods(const GlInfoData& glinfo);

// The period of the accounting date when it lies inside the window (refused
// otherwise); without one, the invoice date's period when inside, else the
// database's default period.
Expected<int64_t> getAccountingPeriod(sql::DB& db, const sqlb::Dialect& d, std::string_view accountingDateStr,
                                      const DateTime& invoiceDate);

}  // namespace mavrel::computerease
