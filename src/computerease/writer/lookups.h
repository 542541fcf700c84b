#pragma once
// Codes resolved against the customer's database before a writer writes, the
// job-cost counter, and the committed-cost row builder. Each lookup logs its
// SELECT, reads the first row only and turns "no row" into its own text
// ("given job not found in database"); other errors come back unchanged.
//
// Counter use by the PO and change order writers, per line:
//   auto last = getJcLastUsedValue(w.db, w.dialect);     // read
//   int64_t next = *last + 1;                             // rows of the line use `next`
//   ... write the line's rows ...
//   updateNextValueUsed(w.db, w.dialect, hasEquipmentModule, next);  // write back, unlogged
#include <cstdint>
#include <string>
#include <string_view>

#include "computerease/statement/datetime.h"
#include "computerease/statement/sql_builder.h"
#include "core/expected.h"
#include "sql/db.h"

namespace mavrel::computerease {

// "no row" is vendorNotFound(vennum).
Expected<std::string> getVendorName(sql::DB& db, const sqlb::Dialect& d, std::string_view vennum);
// What every writer says of a vendor number the database does not hold:
// "vendor not found in database: V100" ("...: (no vendor number given)" for
// an empty one). The text before the colon is what results said before they
// named the number, so that a reader matching it still finds it.
Error vendorNotFound(std::string_view vennum);
Expected<std::string> getJobNumber(sql::DB& db, const sqlb::Dialect& d, std::string_view jobnum);
// Empty: the database's main location as stored. Otherwise the code in upper
// case once it is known to exist.
Expected<std::string> getPrimaryLocation(sql::DB& db, const sqlb::Dialect& d, std::string_view primaryLocation);
Error validateLocation(sql::DB& db, const sqlb::Dialect& d, std::string_view locationCode);
Expected<std::string> getDefaultPrimaryLocation(sql::DB& db, const sqlb::Dialect& d);
// "cost type code not provided" for an empty code, without a query.
Expected<int64_t> getCostTypeId(sql::DB& db, const sqlb::Dialect& d, std::string_view costcode);
Expected<int64_t> getDefaultAccountingPeriod(sql::DB& db, const sqlb::Dialect& d);

// The counters' last used numbers; the no-rows error comes back unchanged.
Expected<int64_t> getJcLastUsedValue(sql::DB& db, const sqlb::Dialect& d);
Expected<int64_t> getEcLastUsedValue(sql::DB& db, const sqlb::Dialect& d);
// Stores `nextValueUsed` in jcunique (and ecunique with the equipment module).
// Not logged, never reverted.
Error updateNextValueUsed(sql::DB& db, const sqlb::Dialect& d, bool hasEquipmentModule, int64_t nextValueUsed);

// The values of one committed-cost row of a purchase or change order.
struct JCDetailArgs {
  DateTime date{};
  std::string poNum{};
  std::string jobCode{};
  int8_t lotSW = 0;
  double quantity = 0;
  std::string phaseCodeCode{};
  std::string costCategoryCode{};
  std::string description{};
  double cost = 0;
  std::string vendorName{};
  int64_t accountingPeriod = 0;
  int64_t nextValueUsed = 0;
  int64_t costTypeId = 0;
  int reportType = 0;
};

// The columns of one committed-cost row, as the insert below writes them.
// "unable to calculate roundedCost for jcdetail" when the cost is out of range.
Expected<sqlb::Record> jcDetailRow(const JCDetailArgs& a);
// INSERT INTO "jcdetail" of one committed-cost row (built, not run or logged).
// "unable to calculate roundedCost for jcdetail" when the cost is out of range.
Expected<std::string> getInsertJCDetailSQL(const sqlb::Dialect& d, const JCDetailArgs& a);

}  // namespace mavrel::computerease
