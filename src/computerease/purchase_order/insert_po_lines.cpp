// Step 5 of the purchase order writer: one prepared line's values and rows.
#include "computerease/purchase_order/insert_po_writer.h"
#include "computerease/writer/constants.h"
#include "computerease/writer/lookups.h"
#include "computerease/writer/tax.h"
#include "computerease/writer/values.h"
#include "core/log.h"

namespace mavrel::computerease {

Outcome PurchaseOrderWriter::writeLine(size_t index) {
  const Item& item = *items_[index];
  POLineValues line;
  if (auto failed = computeLineValues(item, line); failed.failed()) return failed;
  return writeLineRows(item, line);
}

// Steps 5.1 to 5.8. Lookups that fail after earlier lines were written undo
// those lines first; a failed also-pay computation is reported through the
// taxcode frame.
Outcome PurchaseOrderWriter::computeLineValues(const Item& item, POLineValues& line) {
  auto lineFailure = [&](std::string message) { return s_.fail(std::move(message)); };

  line.itemCost = getItemCost(item.ExtPrice, item.ExtPriceIncludingTax, v_.disableTaxCodeLinking, v_.taxAsDirectPayCode);

  auto unitCost = sanitizeDecimal(calculateItemUnitCost(item.UnitPrice, item.UnitsOfMeasure), 9, 5);
  if (!unitCost) return lineFailure("Unable to count modified unit cost:" + unitCost.error().text());
  line.modifiedUnitCost = *unitCost;

  // The line's price with tax holds the order's own tax only; the taxes it
  // also pays further down the chain are added here.
  if (!v_.taxExempt && !v_.salesTaxCode.empty()) {
    std::vector<TaxRow> chain = GetTaxes(po_.db, po_.dialect, v_.salesTaxCode);
    if (!chain.empty()) chain.erase(chain.begin());
    auto alsoPay = ApplyTaxes(chain, item.ExtPrice);
    if (!alsoPay) return failAt("taxcode", "Unsupported tax type.");
    line.itemTaxValue = *alsoPay;
    taxable_ = 1;
  }

  alsoPayTaxValue_ += line.itemTaxValue;
  line.committedCost = line.itemCost + line.itemTaxValue;

  if (!v_.taxExempt) {
    // The line's own tax percent comes as a plain factor of the price.
    auto ownTax = sanitizeDecimal(item.ExtPrice * item.TaxCode.TaxPercent, 9, 2);
    if (!ownTax) return lineFailure("Unable to count outstanding tax:" + ownTax.error().text());
    line.outstandingTax = line.itemTaxValue + *ownTax;
  }
  line.icpodistOutstandingTax = v_.taxAsDirectPayCode ? 0 : line.outstandingTax;

  if (isTaxLine(item)) {
    line.costTypeId = DefaultCostType;
  } else {
    auto costType = getCostTypeId(po_.db, po_.dialect, item.CostType.Code);
    if (!costType) return lineFailure("Unable to get cost type id:" + costType.error().text());
    line.costTypeId = *costType;
  }

  auto lastUsed = getJcLastUsedValue(po_.db, po_.dialect);
  if (!lastUsed) return lineFailure("Unable to get Job Cost last used value:" + lastUsed.error().text());
  line.jobCostNumber = *lastUsed + 1;

  line.lotSW = getLotSW(v_.isLotPOs, item);
  if (v_.isLotPOs) {
    // Lot members are priced through their group: untaxed, at no unit cost.
    if (taxable_ == 1 && line.lotSW == POLotItem) taxable_ = 0;
    line.modifiedUnitCost = line.lotSW == POLotItem ? 0 : 1;
  }
  line.taxable = taxable_;
  return {};
}

// Steps 5.9 to 5.12: committed cost (type 20, then 22), distribution, line,
// then the counter.
Outcome PurchaseOrderWriter::writeLineRows(const Item& item, const POLineValues& line) {
  auto itemSQL = getIcPoItemSQL(po_.dialect, poNum_, item, line, v_);
  if (!itemSQL) return failAt("icpoitem", itemSQL.error().text());
  log::debugLine(*itemSQL);
  auto distSQL = getIcPoDistSQL(po_.dialect, poNum_, item, line, v_);
  if (!distSQL) return failAt("icpodist", distSQL.error().text());
  log::debugLine(*distSQL);

  // Lot members are costed through their group.
  if (!v_.isLotPOs || line.lotSW == POLotGroup) {
    JCDetailArgs jc{
        .date = v_.createdAtTime,
        .poNum = poNum_,
        .jobCode = order_.Job.Code,
        .lotSW = line.lotSW,
        .quantity = item.Quantity,
        .phaseCodeCode = item.Phase.Code,
        .costCategoryCode = item.CostCategory.Code,
        .description = item.Description,
        .cost = line.committedCost,
        .vendorName = v_.vendorName,
        .accountingPeriod = v_.defaultAccountingPeriod,
        .nextValueUsed = line.jobCostNumber,
        .costTypeId = line.costTypeId,
        .reportType = DefaultCommittedReportType,
    };
    auto committed = getInsertJCDetailSQL(po_.dialect, jc);
    if (!committed) return failAt("jcdetail", committed.error().text());
    jc.reportType = DefaultCommittedToBillReportType;
    auto committedToBill = getInsertJCDetailSQL(po_.dialect, jc);
    if (!committedToBill) return failAt("jcdetail", committedToBill.error().text());
    log::debugLine(*committed);
    log::debugLine(*committedToBill);
    if (auto failed = run("jcdetail", committed, Logging::Quiet); failed.failed()) return failed;
    if (auto failed = run("jcdetail", committedToBill, Logging::Quiet); failed.failed()) return failed;
  }

  if (auto failed = run("icpodist", distSQL, Logging::Quiet); failed.failed()) return failed;
  if (auto failed = run("icpoitem", itemSQL, Logging::Quiet); failed.failed()) return failed;

  // The counter is advanced outside the session: it is never reverted.
  if (Error e = updateNextValueUsed(po_.db, po_.dialect, hasEquipmentModule_, line.jobCostNumber); e.failed())
    return failAt("jcunique", e.text());
  return {};
}

// The tax line of the "LINE_ITEM" tax method has no cost type of its own; it
// is written with the default cost type rather than refusing every such order.
// Every other line of an ordinary order has passed the cost type check, so on
// those orders the one line without a code is the tax line. Lot orders keep
// only the lines their groups name, which never include the tax line.
bool PurchaseOrderWriter::isTaxLine(const Item& item) const {
  return v_.shouldCreateTaxLine && !v_.isLotPOs && item.CostType.Code.empty();
}

}  // namespace mavrel::computerease
