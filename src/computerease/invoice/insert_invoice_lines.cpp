// One invoice line: its distribution, and either its posting rows and PO
// billing or its job-cost row.
#include "computerease/invoice/insert_invoice_writer.h"
#include "computerease/writer/constants.h"
#include "computerease/writer/lookups.h"
#include "computerease/writer/values.h"

namespace mavrel::computerease {

// The line's values come first because the statements below are built from them. A failing step
// returns its outcome at once, so later rows of the line are not attempted.
Outcome InvoiceWriter::writeLine(const InvoiceItem& line) {
  InvoiceLineValues lv;
  if (auto failed = computeLineValues(line, lv); failed.failed()) return failed;
  if (auto failed = s_.run("apvoucherdist", getApVoucherDistSQL(w_.dialect, line, lv, v_)); failed.failed())
    return failed;

  // A PO line posts its cost twice, under its own cost type and negated under the committed-paid
  // type: an item cost of 250 gives 250 and -250. The direct jcdetail row further down is for
  // lines without a PO.
  if (v_.poLinked) {
    if (auto failed = s_.run("appostjc", getAppostjcSQL(w_.dialect, invoice_, line, lv, v_, false)); failed.failed())
      return failed;
    if (auto failed = s_.run("appostjc", getAppostjcSQL(w_.dialect, invoice_, line, lv, v_, true)); failed.failed())
      return failed;
    // A lot PO is billed once all lines are in.
    if (!isLotPOs_) return billLine(line, lv);
    return {};
  }

  // InvoiceJCRow holds an integer quantity, so the shipped quantity is reduced before the row is
  // built; the distribution row keeps it as given.
  auto quantity = wholePart(line.ShipQuantity);
  if (!quantity) return s_.failAt("jcdetail", quantity.error().text());
  InvoiceJCRow row(line.PhaseCode, line.CostCategory, line.Description);
  // The cost is passed as computed, since getInsertRawJCReportSQL does its own rounding. The row's
  // nextValueUsed and subType stay 0.
  row.cost = lv.itemCost;
  row.quantity = *quantity;
  row.reportType = DefaultCostType;
  return s_.run("jcdetail", getInsertRawJCReportSQL(w_.dialect, v_, row));
}

// Fills lv in dependency order: the item cost feeds discount and retention, and the cost type id
// selects the department account. On failure lv is left partly filled and must not be used.
Outcome InvoiceWriter::computeLineValues(const InvoiceItem& line, InvoiceLineValues& lv) {
  lv.itemCost = getItemCost(line.ExtPriceFloat, line.ExtPriceFloatIncludingTax, v_.disableTaxCodeLinking,
                            v_.taxAsDirectPayCode);
  auto sanitized = sanitizeDecimal(lv.itemCost, 9, 2);
  if (!sanitized) return s_.fail("Unable to sanitize item cost:" + sanitized.error().text());
  lv.sanitizedItemCost = *sanitized;
  lv.calculatedItemUnitCost = calculateItemUnitCost(line.UnitPriceFloat, line.UnitsOfMeasure);

  auto costType = getCostTypeId(w_.db, w_.dialect, line.CostType.Code);
  if (!costType) return s_.fail("Unable to get cost type id:" + costType.error().text());
  lv.costTypeId = *costType;

  lv.glCode = line.GlCode.Code;
  // The account comes from the line, then the job's department, then the vendor. The vendor's
  // account is reached only when the department lookup succeeds with an empty text; a failed
  // lookup ends the line.
  if (lv.glCode.empty()) {
    auto department = getDepartmentGlCode(w_.db, w_.dialect, lv.costTypeId, v_.jobCode);
    if (!department) return s_.fail("Error when fetching GL Code from department:" + department.error().text());
    lv.glCode = *department;
  }
  if (lv.glCode.empty()) lv.glCode = v_.vendor.GlAccount;

  if (v_.poLinked)
    if (auto failed = resolvePOReferences(line, lv); failed.failed()) return failed;

  // Only the discount can be based on the pre-tax price; retention below uses the item cost. With
  // a price of 100, an item cost of 108 and 2 percent, the discount is 2.00 pre-tax and 2.16
  // otherwise.
  const double discountBase = v_.applyDiscountPreTax ? line.ExtPriceFloat : lv.itemCost;
  auto discount = sanitizeDecimal(discountBase * (v_.vendor.DiscountPercent / 100), 9, 2);
  if (!discount) return s_.fail("Unable to calculate discount item amount:" + discount.error().text());
  lv.discountItemAmount = *discount;
  auto retention = sanitizeDecimal(lv.itemCost * (v_.vendor.RetentionPercent / 100), 9, 2);
  if (!retention) return s_.fail("Unable to calculate retention item amount:" + retention.error().text());
  lv.retentionItemAmount = *retention;

  lv.taxCode = v_.taxAsDirectPayCode && !v_.disableTaxCodeLinking ? line.TaxCode : "";
  return {};
}

// Only the first order item is used, even if the line carries several. Its line number is the key
// for both lookups, so it has to be set before them.
Outcome InvoiceWriter::resolvePOReferences(const InvoiceItem& line, InvoiceLineValues& lv) {
  if (line.OrderItems.empty()) return s_.failAt("", "Cannot find PO item associated with given Invoice item.");
  lv.poItemLineNumber = line.OrderItems.front().LineNumber;
  auto jcUnique = getPOJcUniqueID(w_.db, w_.dialect, v_.poNumber, v_.jobCode, lv.poItemLineNumber);
  if (!jcUnique) return s_.fail("Unable to get PO JC Unique ID:" + jcUnique.error().text());
  lv.poJcUniqueID = *jcUnique;
  auto costType = getPOCostTypeID(w_.db, w_.dialect, v_.poNumber, v_.jobCode, lv.poItemLineNumber);
  if (!costType) return s_.fail("Unable to get PO Cost Type ID:" + costType.error().text());
  lv.poCostTypeID = *costType;
  lv.poDistId = 1;
  return {};
}

}  // namespace mavrel::computerease
