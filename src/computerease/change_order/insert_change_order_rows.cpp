// The change order's statements, each with the statement that undoes it, and
// the conversions of the payload's order versions.
#include <fmt/format.h>

#include <cmath>

#include "computerease/change_order/insert_change_order.h"
#include "computerease/writer/constants.h"
#include "computerease/writer/po_history.h"
#include "computerease/writer/values.h"
#include "core/log.h"

namespace mavrel::computerease {
namespace {

// One PO line: ponum and itemid.
sqlb::Cond poLine(const std::string& poNum, int lineNumber) {
  // The updates, reverts and deletes of a line share this condition, so an undo reaches the same
  // rows as its change.
  return sqlb::ex({{"itemid", lineNumber}, {"ponum", poNum}});
}


}  // namespace

// Makes an Order out of one version of the purchase order: the fields common to both types come
// from the snapshot, the creation time and job from the current order, and the two totals from the
// caller.
Order castOrderSnapshotToOrder(const OrderSnapshot& snapshot, const Order& order, double orderTotal, double orderTax) {
  Order out;
  // Assigning through the base references copies just the BaseOrder part. Fields that belong to
  // Order alone keep their defaults unless they are set below.
  static_cast<BaseOrder&>(out) = static_cast<const BaseOrder&>(snapshot);
  out.CreatedAt = order.CreatedAt;
  out.Job = order.Job;
  out.Total = orderTotal;
  out.SalesTax = orderTax;
  return out;
}

int8_t getComplexPOValFromItemSnapshots(const std::vector<ItemSnapshot>& itemSnapshots) {
  // Without lines there are no codes to compare, so the PO counts as non-complex. Otherwise the
  // phase and cost category codes of the lines decide.
  if (itemSnapshots.empty()) return NonComplexPO;
  std::vector<LineItemCodes> codes;
  codes.reserve(itemSnapshots.size());
  for (const ItemSnapshot& s : itemSnapshots)
    codes.push_back({s.IntegrationData.ComputerEaseDirect.PhaseCodeCode,
                     s.IntegrationData.ComputerEaseDirect.CostCategoryCode});
  return shouldUseComplexPO(codes) ? ComplexPO : NonComplexPO;
}

Expected<std::string> getDeleteIcPOItemSQL(const sqlb::Dialect& d, const std::string& poNum, int lineNumber) {
  return d.deleteFrom("icpoitem").where(poLine(poNum, lineNumber)).toSQL();
}

// No distid in the condition: all distributions of the line go. That fits its use as the undo of
// an added line, which has only the one written with it.
Expected<std::string> getDeleteIcPODistSQL(const sqlb::Dialect& d, const std::string& poNum, int lineNumber) {
  return d.deleteFrom("icpodist").where(poLine(poNum, lineNumber)).toSQL();
}

// The serial number pins the delete to one row. Job-cost number and type are not enough, because
// each change to a line adds another type 22 row under the same number.
Expected<std::string> getDeleteJcDetailSQL(const sqlb::Dialect& d, const JCDetailData& jcDetail) {
  return d.deleteFrom("jcdetail")
      .where(sqlb::ex({{"jcunique", jcDetail.JcUnique},
                       {"ponum", jcDetail.PoNum},
                       {"serialnum", jcDetail.SerialNum},
                       {"type", jcDetail.Type}}))
      .toSQL();
}

namespace {
// The empty text for a change that writes nothing.
Expected<std::string> updateOrNothing(const sqlb::Dialect& d, const RowChange& c) {
  if (c.written.empty()) return std::string();
  return updateOf(d, c);
}
}  // namespace

// Only what the change carries is written. A change with just a quantity of 7 sets outstanding to
// 7 and leaves both prices alone; one with neither price nor quantity gives an empty record, which
// callers take as nothing to run. The price comes from the caller's computed unit cost, and the
// change's own UnitPrice only tells that it changed.
RowChange icPOItemChange(const ChangeOrderItemChanges& modifiedItem, const std::string& poNum,
                         double modifiedUnitCost) {
  sqlb::Record set;
  if (modifiedItem.UnitPrice) {
    set["unitprice"] = modifiedUnitCost;
    set["receiveprice"] = modifiedUnitCost;
  }
  if (modifiedItem.Quantity) set["outstanding"] = *modifiedItem.Quantity;
  return {"icpoitem", std::move(set), poLine(poNum, modifiedItem.LineNumber)};
}

Expected<std::string> getUpdateIcPOItemSQL(const sqlb::Dialect& d, const ChangeOrderItemChanges& modifiedItem,
                                           const std::string& poNum, double modifiedUnitCost) {
  return updateOrNothing(d, icPOItemChange(modifiedItem, poNum, modifiedUnitCost));
}

// Restores all three columns, whichever of them the update wrote; those it left alone just get the
// value they had when the line was read.
Expected<std::string> getRevertIcPOItemSQL(const sqlb::Dialect& d, const POItemData& poItemData,
                                           const std::string& poNum, int lineNumber) {
  return d.update("icpoitem")
      .set({{"outstanding", poItemData.Outstanding},
            {"receiveprice", poItemData.ReceivePrice},
            {"unitprice", poItemData.UnitPrice}})
      .where(poLine(poNum, lineNumber))
      .toSQL();
}

// The distribution follows the quantity and the price with tax, each only when the change carries
// it. With new prices of 1000 and 1080.50 with tax, outstandingtax becomes 80.50; rounding to two
// places removes the remainder a floating-point subtraction can leave.
RowChange icPODistChange(const ChangeOrderItemChanges& modifiedItem, const ItemSnapshot& zervItemSnapshot,
                         const std::string& poNum) {
  sqlb::Record set;
  if (modifiedItem.Quantity) set["outstanding"] = *modifiedItem.Quantity;
  // The tax comes from the new version's two prices, not from the change's own value.
  if (modifiedItem.ExtPriceIncludingTax)
    set["outstandingtax"] = roundTo(zervItemSnapshot.ExtPriceIncludingTax - zervItemSnapshot.ExtPrice, 2);
  return {"icpodist", std::move(set), poLine(poNum, modifiedItem.LineNumber)};
}

Expected<std::string> getUpdateIcPODistSQL(const sqlb::Dialect& d, const ChangeOrderItemChanges& modifiedItem,
                                           const ItemSnapshot& zervItemSnapshot, const std::string& poNum) {
  return updateOrNothing(d, icPODistChange(modifiedItem, zervItemSnapshot, poNum));
}

// Puts back both columns icPODistChange can set, from the distribution as it was read before the
// change.
Expected<std::string> getRevertIcPODistSQL(const sqlb::Dialect& d, const POItemDistrubutionData& poDistData,
                                           const std::string& poNum, int lineNumber) {
  return d.update("icpodist")
      .set({{"outstanding", poDistData.Outstanding}, {"outstandingtax", poDistData.OutstandingTax}})
      .where(poLine(poNum, lineNumber))
      .toSQL();
}

Expected<RowChange> committedJCDetailChange(const JCDetailData& prevJCDetail, const ItemSnapshot& zervItemSnapshot,
                                            const POItemDistrubutionData& cePODist, const std::string& poNum) {
  // The row was looked up by job-cost number and type alone, so this is where a row of another
  // purchase order is caught, before its cost could be overwritten.
  if (prevJCDetail.PoNum != poNum)
    return Error::format("po number of jcdetail entry ({}) did not match expected value ({})", prevJCDetail.PoNum,
                         poNum);
  auto roundedCost = sanitizeDecimal(zervItemSnapshot.ExtPriceIncludingTax, 9, 2);
  if (!roundedCost) return Error::msg("unable to calculate roundedCost for jcdetail update");
  // Cost and quantity are the new version's full amounts, not differences. The condition has no
  // serial number and would match each type 20 row with this job-cost number, which is why
  // writeModifiedLine insists on a count of one first.
  return RowChange{"jcdetail",
                   {{"cost", *roundedCost}, {"quantity", zervItemSnapshot.Quantity}},
                   sqlb::ex({{"jcunique", cePODist.JobDetUnique}, {"type", DefaultCommittedReportType}})};
}

Expected<std::string> getUpdateCommittedJCDetailSQL(const sqlb::Dialect& d, const JCDetailData& prevJCDetail,
                                                    const ItemSnapshot& zervItemSnapshot,
                                                    const POItemDistrubutionData& cePODist, const std::string& poNum) {
  auto change = committedJCDetailChange(prevJCDetail, zervItemSnapshot, cePODist, poNum);
  if (!change) return change.error();
  return updateOf(d, *change);
}

// Narrower than the update it undoes: the serial number limits it to the row whose old values are
// held here, so no other row can receive them.
Expected<std::string> getRevertCommittedJCDetailSQL(const sqlb::Dialect& d, const JCDetailData& prevJCDetail) {
  return d.update("jcdetail")
      .set({{"cost", prevJCDetail.Cost}, {"quantity", prevJCDetail.Quantity}})
      .where(sqlb::ex({{"jcunique", prevJCDetail.JcUnique},
                       {"serialnum", prevJCDetail.SerialNum},
                       {"type", DefaultCommittedReportType}}))
      .toSQL();
}

// The order's tax goes into two columns, the total tax and the outstanding tax. For a total of
// 1080.50 with 80.50 tax, both tax columns become 80.50.
RowChange icPOChange(const std::string& poNum, double total, double orderTax, int8_t complexPO) {
  return {"icpo",
          {{"complexdistsw", complexPO}, {"outstandingtax", orderTax}, {"total", total}, {"totaltax", orderTax}},
          sqlb::eq("ponum", poNum)};
}

Expected<std::string> getUpdateIcPOSQL(const sqlb::Dialect& d, const std::string& poNum, double total,
                                       double orderTax, int8_t complexPO) {
  return updateOf(d, icPOChange(poNum, total, orderTax, complexPO));
}

// Takes the two earlier tax values separately, because they need not have been equal before the
// update wrote the same amount into both.
Expected<std::string> getRevertIcPOSQL(const sqlb::Dialect& d, const std::string& poNum, double prevTotal,
                                       double prevTotalTax, double prevOutstandingTax, int8_t prevComplexPO) {
  return d.update("icpo")
      .set({{"complexdistsw", prevComplexPO},
            {"outstandingtax", prevOutstandingTax},
            {"total", prevTotal},
            {"totaltax", prevTotalTax}})
      .where(sqlb::eq("ponum", poNum))
      .toSQL();
}

Expected<std::string> getInsertIcPOHistSQL(const sqlb::Dialect& d, const Order& order, const std::string& vendorCode,
                                           const DateTime& createdAtTime, double totalChange) {
  // The row's values come from icPoHistRow, which the lookup and the delete below also use.
  // Calling them with the same arguments is what makes them find the row written here.
  return d.insertInto("icpohist").values(icPoHistRow(order, vendorCode, totalChange, createdAtTime)).toSQL();
}

Expected<IcPOHist> getMostRecentIcPOHist(const Writer& w, const Order& order, const std::string& vendorCode,
                                         const DateTime& createdAtTime, double totalChange) {
  // History rows are searched by their full contents, since the _tempid is not among the values
  // inserted. Identical rows may exist from before; the highest _tempid picks the newest.
  auto text = w.dialect.from("icpohist")
                  .select(selectColumns<IcPOHist>())
                  .where(sqlb::ex(icPoHistRow(order, vendorCode, totalChange, createdAtTime)))
                  .orderBy("_tempid", sqlb::Direction::Desc)
                  .toSQL();
  if (!text) return text.error();
  log::debugLine(*text);
  auto row = queryRecord<IcPOHist>(w.db, *text);
  // Only the no-row case gets its own message; other errors are returned unchanged.
  if (!row && sql::isNoRows(row.error())) return Error::msg("error fetching most recent icpohist entry");
  return row;
}

// Must run after the history insert, because it reads the written row to learn its _tempid. Run
// earlier, it would find nothing or an older row with the same contents.
Expected<std::string> getRevertIcPOHistSQL(const Writer& w, const Order& order, const std::string& vendorCode,
                                           const DateTime& createdAtTime, double totalChange) {
  auto found = getMostRecentIcPOHist(w, order, vendorCode, createdAtTime, totalChange);
  if (!found) {
    log::line("revertIcPOHist failed:" + found.error().text());
    return found.error();
  }
  sqlb::Record conditions = icPoHistRow(order, vendorCode, totalChange, createdAtTime);
  // Added to the content conditions so that only the newest of several identical history rows is
  // deleted and the earlier ones stay.
  conditions["_tempid"] = found->TempId;
  return w.dialect.deleteFrom("icpohist").where(sqlb::ex(conditions)).toSQL();
}

}  // namespace mavrel::computerease
