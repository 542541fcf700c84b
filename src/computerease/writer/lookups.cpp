/*
 * Reads single values for the writers, stores the last-used counters and builds the jcdetail
 * insert. Lookups that go through the lookup template replace a no-rows error with their own
 * message and pass other errors on unchanged. The counters are read by two plain queries and
 * stored by a separate call, updateNextValueUsed, so the caller carries the number from one to the
 * other.
 */
#include "computerease/writer/lookups.h"

#include "computerease/statement/text.h"
#include "computerease/writer/constants.h"
#include "computerease/writer/rows.h"
#include "computerease/writer/values.h"
#include "core/log.h"

namespace mavrel::computerease {
namespace {

// Builds, logs and runs a one-column lookup; `notFound` replaces the no-rows error.
template <typename T>
Expected<T> lookup(sql::DB& db, const Expected<std::string>& text, const std::string& notFound) {
  // Takes build errors here, so callers can pass the result of toSQL() on unchecked.
  if (!text) return text.error();
  log::debugLine(*text);
  auto row = queryFirstRow(db, *text);
  if (!row) return sql::isNoRows(row.error()) ? Error::msg(notFound) : row.error();
  T value{};
  RowReader r(*row);
  if constexpr (std::is_same_v<T, std::string>) r.text(0, value);
  else r.int64(0, value);
  // The reader keeps a conversion error to itself until asked; without this check the initial T{}
  // would pass for a stored value.
  if (r.error().failed()) return r.error();
  return value;
}

}  // namespace

Error vendorNotFound(std::string_view vennum) {
  return Error::format("vendor not found in database: {}", vennum.empty() ? "(no vendor number given)" : vennum);
}

Expected<std::string> getVendorName(sql::DB& db, const sqlb::Dialect& d, std::string_view vennum) {
  return lookup<std::string>(db, d.from("vendor").select({"name"}).where(sqlb::eq("vennum", vennum)).toSQL(),
                             vendorNotFound(vennum).text());
}

// Returns the column's content, not the argument.
Expected<std::string> getJobNumber(sql::DB& db, const sqlb::Dialect& d, std::string_view jobnum) {
  return lookup<std::string>(db, d.from("jcjob").select({"jobnum"}).where(sqlb::eq("jobnum", jobnum)).toSQL(),
                             "given job not found in database");
}

// Only existence matters: the value found is dropped and the error, empty on success, is the
// answer.
Error validateLocation(sql::DB& db, const sqlb::Dialect& d, std::string_view locationCode) {
  return lookup<std::string>(
             db, d.from("iclocation").select({"locationnum"}).where(sqlb::eq("locationnum", locationCode)).toSQL(),
             "selected location not found in ComputerEase")
      .error();
}

Expected<std::string> getDefaultPrimaryLocation(sql::DB& db, const sqlb::Dialect& d) {
  return lookup<std::string>(db, d.from("icinfo").select({"mainlocation"}).toSQL(),
                             "main location not found in database");
}

// With no code given, icinfo.mainlocation is returned as stored, without a check against
// iclocation. A given code is upper-cased before the check, and that form is returned: "main" is
// looked up and handed back as "MAIN".
Expected<std::string> getPrimaryLocation(sql::DB& db, const sqlb::Dialect& d, std::string_view primaryLocation) {
  if (primaryLocation.empty()) return getDefaultPrimaryLocation(db, d);
  std::string code = text::toUpper(primaryLocation);
  if (Error e = validateLocation(db, d, code); e.failed()) return e;
  return code;
}

Expected<int64_t> getCostTypeId(sql::DB& db, const sqlb::Dialect& d, std::string_view costcode) {
  // Refused before the query, so a missing code and an unknown one give different messages.
  if (costcode.empty()) return Error::msg("cost type code not provided");
  return lookup<int64_t>(db, d.from("jccosttype").select({"id"}).where(sqlb::eq("code", costcode)).toSQL(),
                         "cost type not found in database");
}

Expected<int64_t> getDefaultAccountingPeriod(sql::DB& db, const sqlb::Dialect& d) {
  return lookup<int64_t>(db, d.from("glinfo").select({"glperiod"}).toSQL(),
                         "default accounting period not found in database");
}

// Does not use lookup, so an empty table surfaces as the plain no-rows error.
Expected<int64_t> getJcLastUsedValue(sql::DB& db, const sqlb::Dialect& d) {
  auto text = d.from("jcunique").select({"lastused"}).toSQL();
  if (!text) return text.error();
  log::debugLine(*text);
  return queryInt64(db, *text);
}

Expected<int64_t> getEcLastUsedValue(sql::DB& db, const sqlb::Dialect& d) {
  auto text = d.from("ecunique").select({"lastused"}).toSQL();
  if (!text) return text.error();
  log::debugLine(*text);
  return queryInt64(db, *text);
}

// Writes the same number to both counters, jcunique first. The updates have no condition and so
// set every row of their table. If the second one fails, the first is not undone here.
Error updateNextValueUsed(sql::DB& db, const sqlb::Dialect& d, bool hasEquipmentModule, int64_t nextValueUsed) {
  auto jc = d.update("jcunique").set({{"lastused", nextValueUsed}}).toSQL();
  if (!jc) return jc.error();
  if (auto r = db.exec(*jc); !r) return r.error();
  if (!hasEquipmentModule) return {};
  auto ec = d.update("ecunique").set({{"lastused", nextValueUsed}}).toSQL();
  if (!ec) return ec.error();
  return db.exec(*ec).error();
}

Expected<sqlb::Record> jcDetailRow(const JCDetailArgs& a) {
  // A lot group line counts as one whatever quantity was passed: 12 is written as 1.
  const double quantity = a.lotSW == POLotGroup ? 1 : a.quantity;
  auto roundedCost = sanitizeDecimal(a.cost, 9, 2);
  if (!roundedCost) return Error::msg("unable to calculate roundedCost for jcdetail");
  // One date fills both date columns. The description is the only text shortened here; the other
  // texts go in as the caller gave them.
  return sqlb::Record{
      {"catnum", a.costCategoryCode},
      {"cost", *roundedCost},
      {"date", formatDateSQL(a.date)},
      {"dateposted", formatDateSQL(a.date)},
      {"des1", truncateString(a.description, JcreportdetailDescriptionMaxlength)},
      {"glperiod", a.accountingPeriod},
      {"invnum", ""},
      {"jcunique", a.nextValueUsed},
      {"jobnum", a.jobCode},
      {"phasenum", a.phaseCodeCode},
      {"ponum", a.poNum},
      {"quantity", quantity},
      {"subtype", a.costTypeId},
      {"type", a.reportType},
      {"who", a.vendorName},
  };
}

// Builds the text without running it; a cost that cannot be rounded comes back as the error of
// jcDetailRow.
Expected<std::string> getInsertJCDetailSQL(const sqlb::Dialect& d, const JCDetailArgs& a) {
  auto row = jcDetailRow(a);
  if (!row) return row.error();
  return d.insertInto("jcdetail").values(std::move(*row)).toSQL();
}

}  // namespace mavrel::computerease
