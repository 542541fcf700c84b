// The purchase order side of an invoice: what each billed line or lot group
// writes, and the inverse of every PO update that took effect.
#include "computerease/invoice/insert_invoice_writer.h"
#include "computerease/writer/constants.h"
#include "computerease/writer/tax.h"
#include "computerease/writer/undo_in_doubt.h"
#include "computerease/writer/values.h"
#include "core/log.h"

namespace mavrel::computerease {
namespace {
constexpr const char* kPORevertPrefix = "unable to revert icpo query:";
}  // namespace

const std::string* InvoiceWriter::orderItemId(int invoiceLineNumber) const {
  auto it = orderItemIds_.find(invoiceLineNumber);
  return it == orderItemIds_.end() ? nullptr : &it->second;
}

Outcome InvoiceWriter::updatePO(const RowChange& change, const Expected<std::string>& inverse) {
  const std::string& table = change.table;
  const Expected<std::string> update = updateOf(w_.dialect, change);
  if (auto failed = s_.built(table, inverse); failed.failed()) return failed;
  if (auto failed = s_.built(table, update); failed.failed()) return failed;
  // Not the inverse: run after a stop while the update ran, it would change a
  // row the update may never have changed, and run twice it moves the row
  // twice. The compare-and-set restore is right in every case, and leaves a
  // row another program changed meanwhile alone.
  if (Error e = poRestores_.before(s_, change, kPORevertPrefix); e.failed()) return s_.failAt(table, e.text());
  auto changed = s_.runCounted(update);
  if (!changed) return s_.failAt(table, changed.error().text());
  if (*changed == 0) {
    // Nothing changed, so there is nothing to put back; the PO row may have
    // been removed or renumbered by another program.
    log::line("PO update matched no row:", *update);
    return {};
  }
  poRestores_.after(s_, {*inverse, kPORevertPrefix, true, /*relative=*/true});
  return {};
}

Expected<double> InvoiceWriter::getOutstandingTax(const std::string& salesTaxCode, const InvoiceItem& line) {
  const bool taxExempt = data_.Order.TaxExempt;
  if (!taxExempt && !salesTaxCode.empty()) {
    std::vector<TaxRow> chain = GetTaxes(w_.db, w_.dialect, salesTaxCode);
    if (!chain.empty()) chain.erase(chain.begin());
    if (!ApplyTaxes(chain, line.ExtPriceFloat)) return Error::msg("unsupported tax type");
  }
  if (taxExempt) return 0.0;
  auto tax = sanitizeDecimal(line.ExtPriceFloat * line.TaxRate, 9, 2);
  if (!tax) return Error::wrap("unable to count outstanding tax:", tax.error());
  return tax;
}

Outcome InvoiceWriter::reduceCommittedTaxable(int64_t poJcUniqueID, double amount) {
  auto committed = getJCReportData(w_.db, w_.dialect, v_.poNumber, "", v_.vendor.Name, poJcUniqueID, DefaultCostType,
                                   DefaultCommittedReportType);
  if (!committed) {
    log::line("Unable to find committed jcreport for PO");
    return {};
  }
  if (committed->SerialNum == 0) return {};
  return updatePO(jcdetailTaxableReduction(committed->SerialNum, amount),
                  getRevertUpdateJcdetailTaxableBySerialNumSQL(w_.dialect, committed->SerialNum, amount));
}

Outcome InvoiceWriter::movePOLine(int lineNumber, double quantity, double outstandingTax) {
  if (auto failed = updatePO(icpodistBilling(v_.poNumber, v_.jobCode, lineNumber, quantity, outstandingTax),
                             getRevertUpdateIcpodistSQL(w_.dialect, v_.poNumber, v_.jobCode, lineNumber, quantity,
                                                        outstandingTax));
      failed.failed())
    return failed;
  return updatePO(icpoitemBilling(v_.poNumber, lineNumber, quantity),
                  getRevertUpdateIcpoitemSQL(w_.dialect, v_.poNumber, lineNumber, quantity));
}

// The cost row, then the committed-to-bill and committed-paid reversals.
Outcome InvoiceWriter::writeJobCostRows(InvoiceJCRow row, int64_t poJcUniqueID, double cost, int64_t quantity,
                                        int64_t negatedQuantity, int64_t poCostTypeID) {
  row.cost = cost;
  row.quantity = quantity;
  row.nextValueUsed = 0;
  row.subType = 0;
  row.reportType = poCostTypeID;
  if (auto failed = s_.run("jcdetail", getInsertRawJCReportSQL(w_.dialect, v_, row)); failed.failed()) return failed;
  row.cost = -cost;
  row.quantity = negatedQuantity;
  row.nextValueUsed = poJcUniqueID;
  for (int type : {DefaultCommittedToBillReportType, DefaultCommittedPaidReportType}) {
    row.reportType = type;
    if (auto failed = s_.run("jcdetail", getInsertRawJCReportSQL(w_.dialect, v_, row)); failed.failed()) return failed;
  }
  return {};
}

// One invoice line against a PO that is not a lot PO.
Outcome InvoiceWriter::billLine(const InvoiceItem& line, const InvoiceLineValues& lv) {
  if (auto failed = s_.run("appodist", getAppodistSQL(w_.dialect, v_.newVoucherNumber, 1, lv.poItemLineNumber, 1,
                                                      line.ShipQuantity, lv.calculatedItemUnitCost));
      failed.failed())
    return failed;
  if (auto failed = reduceCommittedTaxable(lv.poJcUniqueID, lv.itemCost); failed.failed()) return failed;

  // A quantity outside the 64-bit range fails the row instead of overflowing.
  auto quantity = wholePart(line.ShipQuantity);
  if (!quantity) return s_.failAt("jcdetail", quantity.error().text());
  auto negated = wholePart(-line.ShipQuantity);
  if (!negated) return s_.failAt("jcdetail", negated.error().text());
  const InvoiceJCRow row(line.PhaseCode, line.CostCategory, line.Description);
  if (auto failed = writeJobCostRows(row, lv.poJcUniqueID, lv.itemCost, *quantity, *negated, lv.poCostTypeID);
      failed.failed())
    return failed;

  auto outstandingTax = getOutstandingTax(line.TaxCode, line);
  if (!outstandingTax) return s_.failAt("jcdetail", outstandingTax.error().text());
  return movePOLine(lv.poItemLineNumber, line.ShipQuantity, *outstandingTax);
}

// A lot PO, after all lines: each group billed by amount, each member by the
// first invoice line that bills it.
Outcome InvoiceWriter::billLots() {
  std::map<int, std::vector<std::string>> groupedItems;
  for (const Item& item : poItems_) groupedItems[item.ParentLineNumber].push_back(item.Id);
  for (const Item& item : poItems_) {
    const bool isGroup = item.UnitPrice != 0;
    if (auto failed = isGroup ? billLotGroup(item, groupedItems) : billLotMember(item); failed.failed()) return failed;
  }
  return {};
}

Outcome InvoiceWriter::billLotGroup(const Item& group, const std::map<int, std::vector<std::string>>& groupedItems) {
  double groupItemPrice = 0;
  double groupOutstandingTax = 0;
  InvoiceItem firstIItem;
  auto members = groupedItems.find(group.LineNumber);
  for (const InvoiceItem& line : lines_) {
    // A line that bills no PO line matches no member, not even one without an id.
    const std::string* billed = orderItemId(line.LineNumber);
    if (!billed || members == groupedItems.end()) continue;
    for (const std::string& memberId : members->second) {
      if (memberId != *billed) continue;
      firstIItem = line;
      groupItemPrice += line.ExtPriceFloat;
      auto tax = getOutstandingTax(group.TaxCode.Code, line);
      if (!tax) return s_.failAt("jcdetail", tax.error().text());
      groupOutstandingTax += *tax;
    }
  }

  auto jcUnique = getPOJcUniqueID(w_.db, w_.dialect, v_.poNumber, v_.jobCode, group.LineNumber);
  if (!jcUnique) return s_.fail("Unable to get PO JC Unique ID:" + jcUnique.error().text());
  auto costType = getPOCostTypeID(w_.db, w_.dialect, v_.poNumber, v_.jobCode, group.LineNumber);
  if (!costType) return s_.fail("Unable to get PO Cost Type ID:" + costType.error().text());

  if (auto failed = s_.run("appodist",
                           getAppodistSQL(w_.dialect, v_.newVoucherNumber, 1, group.LineNumber, 1, groupItemPrice, 1));
      failed.failed())
    return failed;
  if (auto failed = movePOLine(group.LineNumber, groupItemPrice, groupOutstandingTax); failed.failed()) return failed;
  if (auto failed = reduceCommittedTaxable(*jcUnique, groupItemPrice); failed.failed()) return failed;
  const InvoiceJCRow row(firstIItem.PhaseCode, firstIItem.CostCategory, group.Description);
  return writeJobCostRows(row, *jcUnique, groupItemPrice, 1, -1, *costType);
}

Outcome InvoiceWriter::billLotMember(const Item& member) {
  for (const InvoiceItem& line : lines_) {
    const std::string* billed = orderItemId(line.LineNumber);
    if (!billed || *billed != member.Id) continue;
    const double unitCost = calculateItemUnitCost(line.UnitPriceFloat, line.UnitsOfMeasure);
    if (auto failed = s_.run("appodist", getAppodistSQL(w_.dialect, v_.newVoucherNumber, member.LineNumber + 1,
                                                        member.LineNumber, 0, line.ShipQuantity, unitCost));
        failed.failed())
      return failed;
    return movePOLine(member.LineNumber, line.ShipQuantity, 0);
  }
  return {};
}

}  // namespace mavrel::computerease
