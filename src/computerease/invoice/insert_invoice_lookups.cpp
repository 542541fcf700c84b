// What the invoice writer reads from the database besides the shared lookups.
#include <fmt/format.h>

#include "computerease/invoice/insert_invoice_writer.h"
#include "computerease/writer/constants.h"
#include "computerease/writer/lookups.h"
#include "core/log.h"

namespace mavrel::computerease {
namespace {

// Takes the builder's result directly, so a statement that could not be built returns its error
// without reaching the database.
Expected<int64_t> loggedInt64(sql::DB& db, const Expected<std::string>& text) {
  if (!text) return text.error();
  log::debugLine(*text);
  return queryInt64(db, *text);
}

// The three columns together pick one line of a PO within a job. Both icpodist lookups share this
// condition and so aggregate over the same rows.
sqlb::Cond poLine(const std::string& purchaseOrderNumber, const std::string& jobCode, int itemLineNumber) {
  return sqlb::ex({{"itemid", itemLineNumber}, {"jobnum", jobCode}, {"ponum", purchaseOrderNumber}});
}

}  // namespace

// Only the no-rows case is turned into the vendor-not-found error; other database errors pass
// through unchanged.
Expected<VendorData> getVendorData(sql::DB& db, const sqlb::Dialect& d, const std::string& vennum) {
  auto text = d.from("vendor").select(selectColumns<VendorData>()).where(sqlb::eq("vennum", vennum)).toSQL();
  if (!text) return text.error();
  log::debugLine(*text);
  auto vendor = queryRecord<VendorData>(db, *text);
  if (!vendor && sql::isNoRows(vendor.error())) return vendorNotFound(vennum);
  return vendor;
}

// One above the highest number in use, so deleting the highest voucher frees its number: after 41
// the next is 42, and again 42 once that voucher is deleted. Over an empty table MAX is NULL and
// so is the sum, not 1.
Expected<int64_t> getNewVoucherNumber(sql::DB& db) {
  auto next = queryInt64(db, "SELECT MAX(vouchernum)+1 AS NewVoucherNum FROM apvoucher");
  if (!next) return Error::msg("unable to get latest voucher number");
  return next;
}

// The job's department is found by a subquery, and the cost type picks the column: type 3 reads
// type3_account. Build and query failures are both logged and replaced by one message asking for a
// GL code, so the cause appears only in the log.
Expected<std::string> getDepartmentGlCode(sql::DB& db, const sqlb::Dialect& d, int64_t costTypeId,
                                          const std::string& jobCode) {
  sqlb::Select jobDepartment = d.from("jcjob");
  jobDepartment.select({"deptnum"}).where(sqlb::eq("jobnum", jobCode));
  auto text = d.from("jcdept")
                  .select({fmt::format("type{}_account", costTypeId)})
                  .where(sqlb::eq("deptnum", jobDepartment))
                  .toSQL();
  const Error notFound = Error::msg("unable to get GL Code from department. Please provide GL Code");
  if (!text) {
    log::line(text.error());
    return notFound;
  }
  log::debugLine(*text);
  auto code = queryText(db, *text);
  if (!code) {
    log::line(code.error());
    return notFound;
  }
  return code;
}

// An aggregate without grouping returns one row even when nothing matches, so a PO line without
// icpodist rows, or with only NULL values, yields 1 rather than a no-rows error.
Expected<int64_t> getPOJcUniqueID(sql::DB& db, const sqlb::Dialect& d, const std::string& purchaseOrderNumber,
                                  const std::string& jobCode, int itemLineNumber) {
  return loggedInt64(db, d.from("icpodist")
                             .select({sqlb::Column::literal("IFNULL(MAX(jobdetunique), 1)").as("POJcUniqueID")})
                             .where(poLine(purchaseOrderNumber, jobCode, itemLineNumber))
                             .toSQL());
}

// Works like getPOJcUniqueID, but falls back to DefaultCostType, which is formatted into the SQL
// text as part of the literal expression.
Expected<int64_t> getPOCostTypeID(sql::DB& db, const sqlb::Dialect& d, const std::string& purchaseOrderNumber,
                                  const std::string& jobCode, int itemLineNumber) {
  return loggedInt64(
      db, d.from("icpodist")
              .select({sqlb::Column::literal(fmt::format("IFNULL(MAX(costtype), {})", DefaultCostType)).as("POCostTypeID")})
              .where(poLine(purchaseOrderNumber, jobCode, itemLineNumber))
              .toSQL());
}

// All six values must match. They are columns getInsertRawJCReportSQL also fills, with the
// vendor's name rather than its number in who, so the caller has to pass the name as stored there.
Expected<JcReport> getJCReportData(sql::DB& db, const sqlb::Dialect& d, const std::string& purchaseOrderNumber,
                                   const std::string& invoiceNumber, const std::string& vendorName, int64_t jcunique,
                                   int subtype, int reportType) {
  auto text = d.from("jcdetail")
                  .select(selectColumns<JcReport>())
                  .where(sqlb::ex({{"invnum", invoiceNumber},
                                   {"jcunique", jcunique},
                                   {"ponum", purchaseOrderNumber},
                                   {"subtype", subtype},
                                   {"type", reportType},
                                   {"who", vendorName}}))
                  .toSQL();
  if (!text) return text.error();
  log::debugLine(*text);
  auto row = queryRecord<JcReport>(db, *text);
  if (!row && sql::isNoRows(row.error())) return Error::msg("jcreport not found in database");
  return row;
}

}  // namespace mavrel::computerease
