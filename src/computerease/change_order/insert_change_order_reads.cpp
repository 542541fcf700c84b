// What the change order reads of the purchase order it changes.
#include "computerease/change_order/insert_change_order.h"
#include "computerease/writer/constants.h"
#include "computerease/writer/revert_scope.h"
#include "core/log.h"

namespace mavrel::computerease {
namespace {

// The existence checks log their query with its (always empty) argument list.
Expected<bool> hasRowWithPONum(const Writer& w, const char* table, const std::string& purchaseOrderNumber) {
  // Shared by both existence checks. Only the ponum column is read, since the answer needs nothing
  // else of the row.
  auto text = w.dialect.from(table).select({"ponum"}).where(sqlb::eq("ponum", purchaseOrderNumber)).toSQL();
  if (!text) return text.error();
  log::debugLine(*text, "[]");
  auto ponum = queryText(w.db, *text);
  // No row is the ordinary answer false; any other error is passed on, and each caller decides
  // what it means.
  if (!ponum) return sql::isNoRows(ponum.error()) ? Expected<bool>(false) : ponum.error();
  return !ponum->empty();
}

}  // namespace

bool checkIfPurchaseOrderExists(const Writer& w, const std::string& purchaseOrderNumber) {
  auto exists = hasRowWithPONum(w, "icpo", purchaseOrderNumber);
  return exists && *exists;
}

Expected<bool> checkIfInvoiceLinkedToPurchaseOrderExists(const Writer& w, const std::string& purchaseOrderNumber) {
  // The error is passed on as it is, unlike in the check above: reading it as false would let a
  // change order through on a PO that may already be invoiced.
  return hasRowWithPONum(w, "apvoucher", purchaseOrderNumber);
}

Expected<int64_t> countCommittedJCDetails(const Writer& w, int64_t jobDetUnique) {
  // The same condition as the update's, which does not name the PO.
  return countRows(w.db, w.dialect, "jcdetail",
                   sqlb::ex({{"jcunique", jobDetUnique}, {"type", DefaultCommittedReportType}}));
}

Expected<std::map<int, POItemData>> getCEItemMapFromPO(const Writer& w, const std::string& poNum) {
  // All columns: each is found by its name, not by its place in the table.
  auto text = w.dialect.from("icpoitem").where(sqlb::eq("ponum", poNum)).orderBy("itemid").toSQL();
  if (!text) return text.error();
  log::debugLine(*text);
  auto rows = queryRecords<POItemData>(w.db, *text);
  if (!rows) return rows.error();
  std::map<int, POItemData> out;
  // Should two rows share an itemid, the later one replaces the earlier. The map is used to look
  // up a modified line and to build its revert.
  for (POItemData& row : *rows) out[row.ItemId] = std::move(row);
  return out;
}

Expected<CEItemDistributions> getCEItemDistributionMapFromPO(const Writer& w, const std::string& poNum) {
  auto text = w.dialect.from("icpodist")
                  .select(selectColumns<POItemDistrubutionData>())
                  .where(sqlb::eq("ponum", poNum))
                  .orderBy("itemid")
                  .toSQL();
  if (!text) return text.error();
  log::debugLine(*text);
  auto rows = queryRecords<POItemDistrubutionData>(w.db, *text);
  if (!rows) return rows.error();
  CEItemDistributions out;
  for (POItemDistrubutionData& row : *rows) {
    // byItem keeps a single row per line, so the count is the only trace of the others. A line
    // with three distributions ends up with one entry in byItem and a count of 3.
    ++out.count[row.ItemId];
    out.byItem[row.ItemId] = std::move(row);
  }
  return out;
}

Expected<JCDetailData> getMostRecentJCDetail(const Writer& w, const std::string&, int jcDetailType,
                                             int64_t jobDetUnique) {
  // The PO number is not part of the condition, so the row found may belong to another order;
  // committedJCDetailChange compares its PoNum for the type 20 row. Descending serial numbers put
  // the newest row first, which is what lets a caller read back a row it has just inserted.
  auto text = w.dialect.from("jcdetail")
                  .select(selectColumns<JCDetailData>())
                  .where(sqlb::ex({{"jcunique", jobDetUnique}, {"type", jcDetailType}}))
                  .orderBy("serialnum", sqlb::Direction::Desc)
                  .toSQL();
  if (!text) return text.error();
  log::debugLine(*text);
  return queryRecord<JCDetailData>(w.db, *text);
}

Expected<IcPO> getIcPO(const Writer& w, const std::string& poNum) {
  auto text = w.dialect.from("icpo").select(selectColumns<IcPO>()).where(sqlb::eq("ponum", poNum)).toSQL();
  if (!text) return text.error();
  log::debugLine(*text);
  auto rows = queryRecords<IcPO>(w.db, *text);
  if (!rows) return rows.error();
  // None and several are told apart so that the caller never works on an arbitrary header when the
  // number is not unique.
  if (rows->empty()) return Error::msg("error fetching icpo entry");
  if (rows->size() > 1) return Error::msg("multiple records found for the given icpo - expected only one");
  return rows->front();
}

}  // namespace mavrel::computerease
