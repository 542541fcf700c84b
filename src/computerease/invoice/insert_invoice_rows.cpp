// The rows of an invoice, the PO updates with their inverses, and the deletes
// that undo one call.
#include "computerease/invoice/insert_invoice_writer.h"
#include "computerease/writer/constants.h"
#include "computerease/writer/values.h"

namespace mavrel::computerease {

// The new voucher number fills both serialnum and vouchernum. Name, department, percentages and
// retention account come from v.vendor, while the address lines come from the payload's vendor.
// The receipt date repeats the invoice date, and ponum is empty for an invoice without a PO.
// invoiceRevertKeys finds this row again by invnum and vennum, so those two must be written
// exactly as they stand in v.
Expected<std::string> getApVoucherSQL(const sqlb::Dialect& d, const Data& data, const InvoiceValues& v) {
  return d.insertInto("apvoucher")
      .values({
          {"amount", v.amount},
          {"deptnum", v.vendor.APDepartment},
          {"des", truncateString(data.Invoice.Title, ApvoucherDescriptionMaxlength)},
          {"discacct", v.discountGlCode},
          {"discamt", v.discountAmount},
          {"disccalcamt", v.discountTotal},
          {"discdate", formatDateSQL(v.discountDate)},
          {"discpcnt", v.vendor.DiscountPercent},
          {"duedate", formatDateSQL(v.dueDate)},
          {"ecpostedsw", 1},
          {"entryfrom", v.entryFrom},
          {"glperiod", v.accountingPeriod},
          {"invdate", formatDateSQL(v.date)},
          {"invnum", v.invoiceNumber},
          {"jcpostedsw", 1},
          {"memo", ""},
          {"ponum", v.poNumber},
          {"poreceiptdate", formatDateSQL(v.date)},
          {"retacct", v.vendor.RetentionAccount},
          {"retamt", v.retentionAmount},
          {"retpcnt", v.vendor.RetentionPercent},
          {"serialnum", v.newVoucherNumber},
          {"status", 1},
          {"userid", ""},
          {"venaddress1", data.Vendor.Address1},
          {"venaddress2", data.Vendor.Address2},
          {"venaddress3", data.Vendor.Address3},
          {"venname", v.vendor.Name},
          {"vennum", v.vendorNumber},
          {"vouchernum", v.newVoucherNumber},
      })
      .toSQL();
}

// One row per invoice line, tied to its voucher by vouchernum, which is also the key the undo
// deletes by. The line number serves as both distid and sequence. For a line without a PO,
// podistid and poitemid keep their initial 0. The amount is the sanitized item cost, so
// computeLineValues must have succeeded before this is built.
Expected<std::string> getApVoucherDistSQL(const sqlb::Dialect& d, const InvoiceItem& line, const InvoiceLineValues& lv,
                                          const InvoiceValues& v) {
  return d.insertInto("apvoucherdist")
      .values({
          {"amount", lv.sanitizedItemCost},
          {"catnum", line.CostCategory},
          {"costtype", lv.costTypeId},
          {"date", formatDateSQL(v.date)},
          {"des", truncateString(line.Description, PendingPoSyncItemDetailDescriptionMaxlength)},
          {"discamt", lv.discountItemAmount},
          {"distid", line.LineNumber},
          {"ecunique", v.ecLastUsedValue},
          {"entryfrom", v.entryFrom},
          {"glacct", lv.glCode},
          {"isopen", 1},
          {"jcunique", v.jcLastUsedValue},
          {"jobnum", v.jobCode},
          {"phasenum", line.PhaseCode},
          {"podistid", lv.poDistId},
          {"poitemid", lv.poItemLineNumber},
          {"quantity", line.ShipQuantity},
          {"retamt", lv.retentionItemAmount},
          {"salestax", 0},
          {"sequence", line.LineNumber},
          {"taxnum", lv.taxCode},
          {"vennum", v.vendorNumber},
          {"vouchernum", v.newVoucherNumber},
          {"voided", 0},
      })
      .toSQL();
}

// The two variants differ only in the sign of the amount and in the cost type, so an item cost of
// 80 is written as 80 and as -80 and the pair sums to zero. The amount is the item cost before
// sanitizing, unlike the one in apvoucherdist. Both rows carry the same invnum and ponum, so a
// single delete in the undo covers them.
Expected<std::string> getAppostjcSQL(const sqlb::Dialect& d, const Invoice& invoice, const InvoiceItem& line,
                                     const InvoiceLineValues& lv, const InvoiceValues& v, bool committedPaid) {
  // The braces widen the constant to int64_t without narrowing, giving both arms of the cost type
  // choice the same type.
  return d.insertInto("appostjc")
      .values({
          {"amount", committedPaid ? -lv.itemCost : lv.itemCost},
          {"billat", 0},
          {"catnum", line.CostCategory},
          {"costtype", committedPaid ? int64_t{DefaultCommittedPaidReportType} : lv.costTypeId},
          {"date", formatDateSQL(v.date)},
          {"des1", truncateString(line.Description, PendingPoSyncItemDetailDescriptionMaxlength)},
          {"des2", truncateString(invoice.Title, PendingPoSyncItemDetailDescriptionMaxlength)},
          {"glperiod", v.accountingPeriod},
          {"hours", 0},
          {"invnum", v.invoiceNumber},
          {"jcunique", v.jcLastUsedValue},
          {"jobnum", v.jobCode},
          {"phasenum", line.PhaseCode},
          {"ponum", v.poNumber},
          {"postflag", 0},
          {"quantity", line.ShipQuantity},
      })
      .toSQL();
}

// Quantity and price arrive as sqlb::Value, which leaves their SQL form to the caller. The voucher
// number is what ties the row to the invoice and what invoiceRevertKeys deletes it by.
Expected<std::string> getAppodistSQL(const sqlb::Dialect& d, int64_t voucherNumber, int64_t id, int64_t itemId,
                                     int64_t distId, const sqlb::Value& qty, const sqlb::Value& price) {
  return d.insertInto("appodist")
      .values({
          {"distid", distId},
          {"id", id},
          {"itemid", itemId},
          {"price", price},
          {"qty", qty},
          {"serialnum", ""},
          {"tax", 0},
          {"vouchernum", voucherNumber},
      })
      .toSQL();
}

// Builds a jcdetail row from invoice-wide values in v and the line-specific ones in row. The
// invoice date is used both as the date and as the posting date. invnum and who, the vendor's
// name, are the pair the undo matches.
Expected<std::string> getInsertRawJCReportSQL(const sqlb::Dialect& d, const InvoiceValues& v, const InvoiceJCRow& row) {
  // The cost is sanitized here because callers hand it over as computed; if that fails no
  // statement is built.
  auto roundedCost = sanitizeDecimal(row.cost, 9, 2);
  if (!roundedCost) return Error::msg("unable to calculate roundedCost for jcdetail");
  return d.insertInto("jcdetail")
      .values({
          {"catnum", row.costCategory},
          {"cost", *roundedCost},
          {"date", formatDateSQL(v.date)},
          {"dateposted", formatDateSQL(v.date)},
          {"des1", truncateString(row.description, JcreportdetailDescriptionMaxlength)},
          {"glperiod", v.accountingPeriod},
          {"invnum", v.invoiceNumber},
          {"jcunique", row.nextValueUsed},
          {"jobnum", v.jobCode},
          {"phasenum", row.phaseCode},
          {"ponum", v.poNumber},
          {"quantity", row.quantity},
          {"subtype", row.subType},
          {"type", row.reportType},
          {"who", v.vendor.Name},
      })
      .toSQL();
}

// The history entry covers the whole invoice, with its total amount, but takes its description
// from the order's title instead of the invoice's. The undo finds it by invnum and vennum.
Expected<std::string> getInvoiceIcPoHistSQL(const sqlb::Dialect& d, const Data& data, const InvoiceValues& v) {
  return d.insertInto("icpohist")
      .values({
          {"amount", v.amount},
          {"date", formatDateSQL(v.date)},
          {"des", truncateString(data.Order.Title, IcpohistDescriptionMaxlength)},
          {"invnum", v.invoiceNumber},
          {"ponum", v.poNumber},
          {"type", IcPoHistTypeInvoice},
          {"vennum", v.vendorNumber},
      })
      .toSQL();
}

// The new value is an expression the database evaluates on the row as it stands, so a taxable of
// 500 reduced by 120 becomes 380 without the caller supplying the 500. A NULL column stays NULL.
RowChange jcdetailTaxableReduction(int64_t serialNum, double taxable) {
  return {"jcdetail", {{"taxable", sqlb::lit("taxable - ?", taxable)}}, sqlb::eq("serialnum", serialNum)};
}

// Renders the same RowChange that describes the update, so statement and description cannot drift
// apart; the icpodist and icpoitem updates follow the same pattern.
Expected<std::string> getUpdateJcdetailTaxableBySerialNumSQL(const sqlb::Dialect& d, int64_t serialNum, double taxable) {
  return updateOf(d, jcdetailTaxableReduction(serialNum, taxable));
}

// Undoes the reduction only when given the same serial number and amount: 380 plus 120 is 500
// again. Being relative, it adds back this call's share and keeps other changes made to the column
// meanwhile.
Expected<std::string> getRevertUpdateJcdetailTaxableBySerialNumSQL(const sqlb::Dialect& d, int64_t serialNum,
                                                                   double taxable) {
  return d.update("jcdetail")
      .set({{"taxable", sqlb::lit("taxable + ?", taxable)}})
      .where(sqlb::eq("serialnum", serialNum))
      .toSQL();
}

// The shipped quantity moves from outstanding to received, so their sum stays the same: 10 and 0
// with 4 shipped become 6 and 4. Outstanding tax drops by its own amount. Nothing stops
// outstanding at zero, so a shipment larger than what is left makes it negative. The job number is
// part of the key because the distribution is held per job.
RowChange icpodistBilling(const std::string& purchaseOrderNumber, const std::string& jobCode, int itemLineNumber,
                          double itemShipQuantity, double outstandingTax) {
  return {"icpodist",
          {{"outstanding", sqlb::lit("outstanding - ?", itemShipQuantity)},
           {"outstandingtax", sqlb::lit("outstandingtax - ?", outstandingTax)},
           {"received", sqlb::lit("received + ?", itemShipQuantity)}},
          sqlb::all({sqlb::eq("ponum", purchaseOrderNumber), sqlb::eq("jobnum", jobCode),
                     sqlb::eq("itemid", itemLineNumber)})};
}

Expected<std::string> getUpdateIcpodistSQL(const sqlb::Dialect& d, const std::string& purchaseOrderNumber,
                                           const std::string& jobCode, int itemLineNumber, double itemShipQuantity,
                                           double outstandingTax) {
  return updateOf(d, icpodistBilling(purchaseOrderNumber, jobCode, itemLineNumber, itemShipQuantity, outstandingTax));
}

// Mirrors icpodistBilling with each sign turned round and the same three keys. It is written out
// separately, so a column added to the billing change needs its opposite here, or the undo leaves
// that column altered.
Expected<std::string> getRevertUpdateIcpodistSQL(const sqlb::Dialect& d, const std::string& purchaseOrderNumber,
                                                 const std::string& jobCode, int itemLineNumber,
                                                 double itemShipQuantity, double outstandingTax) {
  return d.update("icpodist")
      .set({{"outstanding", sqlb::lit("outstanding + ?", itemShipQuantity)},
            {"outstandingtax", sqlb::lit("outstandingtax + ?", outstandingTax)},
            {"received", sqlb::lit("received - ?", itemShipQuantity)}})
      .where(sqlb::eq("ponum", purchaseOrderNumber), sqlb::eq("jobnum", jobCode), sqlb::eq("itemid", itemLineNumber))
      .toSQL();
}

RowChange icpoitemBilling(const std::string& purchaseOrderNumber, int itemLineNumber, double itemShipQuantity) {
  return {"icpoitem",
          {{"outstanding", sqlb::lit("outstanding - ?", itemShipQuantity)},
           {"received", sqlb::lit("received + ?", itemShipQuantity)}},
          sqlb::all({sqlb::eq("ponum", purchaseOrderNumber), sqlb::eq("order", itemLineNumber - 1)})};
}

Expected<std::string> getUpdateIcpoitemSQL(const sqlb::Dialect& d, const std::string& purchaseOrderNumber,
                                           int itemLineNumber, double itemShipQuantity) {
  return updateOf(d, icpoitemBilling(purchaseOrderNumber, itemLineNumber, itemShipQuantity));
}

// Takes the line number, not the order value, and subtracts 1 itself just as icpoitemBilling does;
// passing an already reduced number would restore the neighbouring item.
Expected<std::string> getRevertUpdateIcpoitemSQL(const sqlb::Dialect& d, const std::string& purchaseOrderNumber,
                                                 int itemLineNumber, double itemShipQuantity) {
  return d.update("icpoitem")
      .set({{"outstanding", sqlb::lit("outstanding + ?", itemShipQuantity)},
            {"received", sqlb::lit("received - ?", itemShipQuantity)}})
      .where(sqlb::eq("ponum", purchaseOrderNumber), sqlb::eq("order", itemLineNumber - 1))
      .toSQL();
}

// Every value used as a key must be final in v before this is called, the new voucher number
// included. The distribution rows come before the voucher they belong to. Where a table is not
// matched by voucher number, the invoice number is paired with the PO number, the vendor number or
// the vendor's name, since an invoice number alone may occur with several vendors.
std::vector<DocumentKey> invoiceRevertKeys(const InvoiceValues& v) {
  std::vector<DocumentKey> out = {{"apvoucherdist", {{"vouchernum", v.newVoucherNumber}}}};
  // Only PO-linked lines write appostjc rows, so the delete is left out for other invoices, whose
  // ponum is empty.
  if (v.poLinked) out.push_back({"appostjc", {{"invnum", v.invoiceNumber}, {"ponum", v.poNumber}}});
  out.push_back({"appodist", {{"vouchernum", v.newVoucherNumber}}});
  out.push_back({"apvoucher", {{"invnum", v.invoiceNumber}, {"vennum", v.vendorNumber}}});
  out.push_back({"icpohist", {{"invnum", v.invoiceNumber}, {"vennum", v.vendorNumber}}});
  out.push_back({"jcdetail", {{"invnum", v.invoiceNumber}, {"who", v.vendor.Name}}});
  return out;
}

// Turns the keys into deletes in the order given, then adds those for the attachments. The PO
// updates are not covered here, as they change existing rows instead of inserting new ones.
std::vector<RevertStatement> invoiceRevert(const sqlb::Dialect& d, const InvoiceValues& v,
                                           const AttachmentRows& attachments) {
  std::vector<RevertStatement> out;
  for (const DocumentKey& k : invoiceRevertKeys(v)) {
    // A key that cannot be rendered still takes its place in the list, as an entry with empty SQL
    // and an error text naming the table, so the plan keeps its length and order.
    auto statement = revertDelete(d, k.table, k.key);
    // Texts and integers always render; a failed build still stops the revert.
    out.push_back(statement ? *statement : RevertStatement{"", "unable to revert " + k.table + " query:"});
  }
  // The attachment rows point at the voucher number, which the next voucher
  // takes again.
  auto attachmentDeletes = attachmentRevert(d, "apvoucherattachment", attachments);
  out.insert(out.end(), attachmentDeletes.begin(), attachmentDeletes.end());
  return out;
}

}  // namespace mavrel::computerease
