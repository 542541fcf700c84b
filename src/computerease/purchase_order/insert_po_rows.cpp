// The rows of a purchase order and the deletes that undo them.
#include <fmt/format.h>

#include "computerease/purchase_order/insert_po_writer.h"
#include "computerease/writer/attachments.h"
#include "computerease/writer/constants.h"
#include "computerease/writer/po_history.h"
#include "computerease/writer/values.h"
#include "core/log.h"

namespace mavrel::computerease {

// The line starts wholly open: outstanding takes the full quantity and received is 0. The order
// column counts from zero, so line number 3 is stored with itemid 3 and order 2. Both price
// columns take modifiedUnitCost, which on a lot order is 0 for a member and 1 for any other line,
// not the item's own price.
Expected<std::string> getIcPoItemSQL(const sqlb::Dialect& d, const std::string& poNum, const Item& item,
                                     const POLineValues& line, const POTaskValues& v) {
  return d.insertInto("icpoitem")
      .values({
          {"des", truncateString(item.Description, PendingPoSyncItemDetailDescriptionMaxlength)},
          {"expecteddate", formatDateSQL(v.createdAtTime)},
          {"itemid", item.LineNumber},
          {"itemnum", ""},
          {"lotsw", line.lotSW},
          {"order", item.LineNumber - 1},
          {"outstanding", item.Quantity},
          {"parentid", item.ParentLineNumber},
          {"ponum", poNum},
          {"received", 0},
          {"receiveprice", line.modifiedUnitCost},
          {"taxable", line.taxable},
          {"unitofmeasure", item.UnitsOfMeasure},
          {"unitprice", line.modifiedUnitCost},
      })
      .toSQL();
}

// Each line gets a single distribution, hence the fixed distid 1 and order 0; ponum and itemid
// match it to its icpoitem row. jobdetunique is the same number that writeLineRows passes to the
// jcdetail rows. taxnum is filled only with direct pay, and outstandingtax is then 0, so a row
// never carries both.
Expected<std::string> getIcPoDistSQL(const sqlb::Dialect& d, const std::string& poNum, const Item& item,
                                     const POLineValues& line, const POTaskValues& v) {
  return d.insertInto("icpodist")
      .values({
          {"catnum", item.CostCategory.Code},
          {"costtype", line.costTypeId},
          {"distid", 1},
          {"itemid", item.LineNumber},
          {"jobdetunique", line.jobCostNumber},
          {"jobnum", v.jobNum},
          {"locationnum", v.primaryLocation},
          {"order", 0},
          {"outstanding", item.Quantity},
          {"outstandingtax", line.icpodistOutstandingTax},
          {"phasenum", item.Phase.Code},
          {"ponum", poNum},
          {"received", 0},
          {"receivedtax", 0},
          {"taxnum", v.taxCode},
      })
      .toSQL();
}

// Needs the also-pay sum of all lines, so it can only be built after the last line is computed.
// With an amount of 1080.00, sales tax of 80.00 and also-pay taxes of 5.00, total is 1085.00 while
// outstandingtax and totaltax are both 85.00.
Expected<std::string> getIcPoSQL(const sqlb::Dialect& d, const Order& order, const VendorInfo& vendor,
                                 const std::vector<const Item*>& items, const POTaskValues& v, double alsoPayTaxValue) {
  const DeliveryLocation& ship = order.DeliveryLocation;
  // The separators are fixed, so an address without city, state and zip still gives ", , " here.
  const std::string cityStateZip = fmt::format("{}, {}, {}", ship.City, ship.State, ship.Zipcode);
  // The order's Notes go to blurb and its Title to notes. requireddate falls back to the creation
  // date when the order names no need-by day, because checkAndResolve sets needByDateTime that
  // way.
  return d.insertInto("icpo")
      .values({
          {"blurb", order.Notes},
          {"complexdistsw", getComplexPOValFromItems(items)},
          {"defaultcatnum", v.defaultCostCategory},
          {"defaultcosttype", 0},
          {"defaultjobnum", v.jobNum},
          {"defaultloc", v.primaryLocation},
          {"defaultphasenum", v.defaultPhaseCode},
          {"defaulttaxnum", v.taxCode},
          {"expecteddate", nullptr},
          {"notes", order.Title},
          {"outstandingtax", alsoPayTaxValue + v.salesTax},
          {"podate", formatDateSQL(v.createdAtTime)},
          {"ponum", order.PurchaseOrderNumber},
          {"requireddate", formatDateSQL(v.needByDateTime)},
          {"retentionpcnt", 0},
          {"salestaxcode", v.salesTaxCode},
          {"serialnum", v.nextSerialNumber},
          {"shipto1", truncateString(ship.AddressLine1, AddressMaxLength)},
          {"shipto2", truncateString(ship.AddressLine2, AddressMaxLength)},
          {"shipto3", truncateString(cityStateZip, AddressMaxLength)},
          {"shipto4", ""},
          {"total", alsoPayTaxValue + v.amount},
          {"totaltax", alsoPayTaxValue + v.salesTax},
          {"unapproved", 0},
          {"vennum", vendor.Vennum},
      })
      .toSQL();
}

Expected<std::string> getIcPoHistSQL(const sqlb::Dialect& d, const Order& order, const std::string& vendorCode,
                                     double total, const DateTime& createdAtTime) {
  // A rendering error is returned unlogged; the writer's run() then reports it under icpohist.
  auto text = d.insertInto("icpohist").values(icPoHistRow(order, vendorCode, total, createdAtTime)).toSQL();
  if (text) log::debugLine(*text);
  return text;
}

// Serves both the check before the first write and the revert, so the tables checked and the
// tables deleted from stay in step. A table that gets rows by PO number but is missing here would
// keep them after a failed order.
std::vector<DocumentKey> purchaseOrderRevertKeys(const std::string& purchaseOrderNumber) {
  std::vector<DocumentKey> out;
  for (const char* table : {"icpoitem", "icpodist", "jcdetail", "icpo", "icpohist"})
    out.push_back({table, {{"ponum", purchaseOrderNumber}}});
  return out;
}

// The writer calls this through a lambda when a revert is needed, so ownerKey and the serials are
// those registered up to that moment.
std::vector<RevertStatement> purchaseOrderRevert(const sqlb::Dialect& d, const std::string& purchaseOrderNumber,
                                                 int64_t ownerKey, const std::vector<int64_t>& attachmentSerials) {
  std::vector<RevertStatement> out;
  for (const DocumentKey& k : purchaseOrderRevertKeys(purchaseOrderNumber)) {
    // A text condition always renders.
    if (auto del = revertDelete(d, k.table, k.key)) out.push_back(*del);
  }
  // Attachment rows are matched by owner key and serial rather than PO number, so they can't be
  // part of the key list above.
  for (RevertStatement& del : attachmentRevert(d, "icpoattachment", {ownerKey, attachmentSerials}))
    out.push_back(std::move(del));
  return out;
}

}  // namespace mavrel::computerease
