/*
 * Applies a change order to a purchase order that already exists in ComputerEase. run checks the
 * payload, reads and resolves everything, and only then writes the added lines, the modified lines
 * and finally the header with its history row; the first failure ends it. The steps share v_,
 * which checkPayload and prepare fill and the later steps read, so their order matters. Changes
 * that could not be undone exactly are refused at the end of prepare, before the first write.
 */
#include "computerease/change_order/insert_change_order.h"

#include <fmt/format.h>

#include <algorithm>
#include <set>

#include "computerease/change_order/insert_change_order_writer.h"
#include "computerease/writer/constants.h"
#include "computerease/writer/lookups.h"
#include "computerease/writer/po_history.h"
#include "computerease/writer/undo_in_doubt.h"
#include "computerease/writer/values.h"
#include "core/log.h"

namespace mavrel::computerease {

namespace {
constexpr const char* kLineItemTaxMethod = "LINE_ITEM";

// Line number -> snapshot; with two snapshots of one line the later wins.
std::map<int, ItemSnapshot> createZervItemSnapshotMap(const std::vector<ItemSnapshot>& snapshots) {
  std::map<int, ItemSnapshot> out;
  for (const ItemSnapshot& s : snapshots) out[s.LineNumber] = s;
  return out;
}

// Refusals of lines the revert could not undo exactly: a line changed twice
// would be restored to its first change, a split line to one distribution's
// values, and an added line that already exists would be deleted with the
// original.
void refuseAmbiguousLines(const ChangeOrder& changeOrder, const std::map<int, POItemData>& cePOItems,
                          const CEItemDistributions& distributions, std::vector<std::string>& refusals) {
  // insert().second is false when the number is already in the set, so a line modified three times
  // yields two refusals.
  std::set<int> seen;
  for (const ChangeOrderItemChanges& m : changeOrder.ModifiedItems) {
    if (!seen.insert(m.LineNumber).second)
      refusals.push_back(fmt::format("Line {} is modified more than once in this change order", m.LineNumber));
    // A line without an entry in the count map is not refused here; only a count above one is.
    auto count = distributions.count.find(m.LineNumber);
    if (count != distributions.count.end() && count->second > 1)
      refusals.push_back(fmt::format(
          "Line {} has {} distributions in ComputerEase. Change orders cannot be synced for lines split across "
          "several distributions.",
          m.LineNumber, count->second));
  }
  // Added and modified lines are checked for repeats separately, so a number that appears once in
  // each list is not a repeat.
  seen.clear();
  for (const ChangeOrderItemChanges& a : changeOrder.AddedItems) {
    if (!seen.insert(a.LineNumber).second) {
      refusals.push_back(fmt::format("Line {} is added more than once in this change order", a.LineNumber));
      continue;
    }
    // Either trace is enough to refuse: an item row, or a distribution left without one. A
    // repeated number does not get here, as its first occurrence was already tested.
    if (cePOItems.count(a.LineNumber) || distributions.byItem.count(a.LineNumber))
      refusals.push_back(
          fmt::format("Added line {} already exists on the purchase order in ComputerEase", a.LineNumber));
  }
}

// The committed-cost update matches its row by job-cost number and type
// alone, and its revert restores one row: a line whose number carries several
// committed rows (another order's among them) could not be put back.
void refuseSharedCommittedCost(const Writer& w, const ChangeOrder& changeOrder,
                               const CEItemDistributions& distributions, std::vector<std::string>& refusals) {
  for (const ChangeOrderItemChanges& m : changeOrder.ModifiedItems) {
    auto dist = distributions.byItem.find(m.LineNumber);
    // Lines whose change leaves the committed cost alone need no count, and without a distribution
    // there is no job-cost number to count by.
    if (!changesCommittedCost(m) || dist == distributions.byItem.end()) continue;
    // A count that cannot be read is a refusal too, so a database error does not pass as a single
    // row.
    auto rows = countCommittedJCDetails(w, dist->second.JobDetUnique);
    if (!rows)
      refusals.push_back(fmt::format("Unable to check the committed cost of line {}:", m.LineNumber) +
                         rows.error().text());
    else if (*rows > 1)  // none: the line fails where it reads that row
      refusals.push_back(committedCostRefusal(m.LineNumber, *rows, dist->second.JobDetUnique));
  }
}

}  // namespace

// Decides which lines refuseSharedCommittedCost looks at; one of the three is enough. Another
// field that comes to affect the committed cost must be added here, or its lines skip that check.
bool changesCommittedCost(const ChangeOrderItemChanges& modified) {
  return modified.Quantity || modified.UnitPrice || modified.ExtPriceIncludingTax;
}

std::string committedCostRefusal(int lineNumber, int64_t rows, int64_t jobDetUnique) {
  return fmt::format(
      "Line {} has {} committed cost rows in jcdetail (jcunique {}). Change orders can only update a line whose "
      "committed cost is exactly one row.",
      lineNumber, rows, jobDetUnique);
}

Result insertChangeOrder(const CEDChangeOrder& changeOrder, bool hasEquipmentModule) {
  ChangeOrderWriter writer(changeOrder, hasEquipmentModule);
  return writer.run();
}

// Collects the refusals instead of stopping at the first, so that the user sees all of them in one
// answer. It relies on the item and distribution maps having been read from ComputerEase
// beforehand.
Error checkIfChangeOrderCanBeCreated(const Writer& w, const std::string& poNum, const ChangeOrder& changeOrder,
                                     const std::map<int, POItemData>& cePOItems,
                                     const CEItemDistributions& distributions) {
  // Returned on its own, because the remaining checks mean nothing without an order.
  if (!checkIfPurchaseOrderExists(w, poNum)) return Error::msg("purchase order does not exist");
  const Data& data = w.task.Data;
  std::vector<std::string> refusals;
  // A check that cannot run must not pass as "no invoice".
  auto invoiced = checkIfInvoiceLinkedToPurchaseOrderExists(w, poNum);
  if (!invoiced)
    refusals.push_back("Unable to check for an invoice linked to this Purchase Order:" + invoiced.error().text());
  else if (*invoiced)
    refusals.push_back(
        "An invoice is already linked to this Purchase Order. Change Orders for Invoiced Purchase Orders is not "
        "currently supported.");
  if (!data.Order.LumpSumItems.empty()) refusals.push_back("Change Orders are not supported for Lot POs");
  // A tax-exempt order passes even with this tax method.
  if (data.IntegrationData.ComputerEaseDirect.POTaxMethod == kLineItemTaxMethod && !data.Order.TaxExempt)
    refusals.push_back("Change Orders are not supported for POs with Tax as Line Item");
  // Only the counts are compared: 3 base snapshots against 4 lines in ComputerEase are refused,
  // while 3 against 3 pass whatever their line numbers.
  if (changeOrder.BaseVersion.ItemSnapshots.size() < cePOItems.size())
    refusals.push_back(
        "The PO in ComputerEase has more line items than the Zerv PO. Change orders cannot be synced for POs that "
        "have had line item additions directly in ComputerEase.");
  refuseAmbiguousLines(changeOrder, cePOItems, distributions, refusals);
  refuseSharedCommittedCost(w, changeOrder, distributions, refusals);

  if (refusals.empty()) return {};
  // A single refusal is returned as it stands; several are listed below a heading in the order of
  // the checks above.
  if (refusals.size() == 1) return Error::msg(refusals.front());
  std::string text = "Multiple validation errors:";
  for (const std::string& r : refusals) text += "\n- " + r;
  return Error::msg(text);
}

ChangeOrderWriter::ChangeOrderWriter(const CEDChangeOrder& co, bool hasEquipmentModule)
    : co_(co), s_(co, FailureFrame::Bare), data_(co.task.Data), hasEquipmentModule_(hasEquipmentModule) {}

Result ChangeOrderWriter::run() {
  // Must come first: it sets changeOrder_, which prepare and the loop over the modified lines
  // dereference.
  if (auto failed = checkPayload(); failed.failed()) return failed.result();
  if (auto failed = prepare(); failed.failed()) return failed.result();
  // Added lines are written in ascending line number, as prepare sorted them into added_.
  for (const ChangeOrderItemChanges& added : added_)
    if (auto failed = writeAddedLine(added); failed.failed()) return failed.result();
  // Modified lines keep the payload's order.
  for (const ChangeOrderItemChanges& modified : changeOrder_->ModifiedItems)
    if (auto failed = writeModifiedLine(modified); failed.failed()) return failed.result();
  if (auto failed = writeHeaderAndHistory(); failed.failed()) return failed.result();
  return co_.task.NewSuccess();
}

// Before anything is read: a change order to apply, and one order it belongs
// to. Added lines are written under the task order's number while everything
// else (and the revert) uses the change order's, so the two must agree.
Outcome ChangeOrderWriter::checkPayload() {
  if (!data_.ChangeOrder) return s_.fail("change order data is missing from the task");
  // Points into data_ and is not a copy. It is set only once the change order is known to be
  // present.
  changeOrder_ = &*data_.ChangeOrder;
  const std::string& poNum = changeOrder_->CompareVersion.OrderSnapshot.PurchaseOrderNumber;
  if (poNum.empty()) return s_.fail("change order purchase order number is required");
  if (poNum != data_.Order.PurchaseOrderNumber)
    return s_.fail(fmt::format("change order purchase order number \"{}\" does not match the order's \"{}\"", poNum,
                               data_.Order.PurchaseOrderNumber));
  v_.poNum = poNum;
  return {};
}

// Step 1: read and resolve everything; nothing is written here.
Outcome ChangeOrderWriter::prepare() {
  const ChangeOrder& co = *changeOrder_;
  const OrderSnapshot& snapshot = co.CompareVersion.OrderSnapshot;
  // The exemption is taken from the compare version's snapshot, not from the task's order.
  // fixTaxValues relies on it, so it has to be set before that call.
  v_.taxExempt = snapshot.TaxExempt;

  added_ = co.AddedItems;
  std::stable_sort(added_.begin(), added_.end(),
                   [](const auto& a, const auto& b) { return a.LineNumber < b.LineNumber; });
  compareItems_ = co.CompareVersion.ItemSnapshots;
  // The sort must be stable: createZervItemSnapshotMap lets the later of two snapshots of one line
  // win, and a plain sort could swap them.
  std::stable_sort(compareItems_.begin(), compareItems_.end(),
                   [](const auto& a, const auto& b) { return a.LineNumber < b.LineNumber; });

  v_.createdAtTime = parseTimestampOrZero(data_.Order.CreatedAt);

  auto vendorName = getVendorName(co_.db, co_.dialect, data_.Vendor.Vennum);
  if (!vendorName) return s_.fail("Error when fetching vendor:" + vendorName.error().text());
  v_.vendorName = *vendorName;

  auto location = getPrimaryLocation(co_.db, co_.dialect, data_.Order.PrimaryLocation);
  if (!location) return s_.fail("Error when fetching primary location: " + location.error().text());
  v_.primaryLocation = *location;

  const ModifiedOrderValues& values = co.ModifiedOrderValues;
  if (!values.Total) return s_.fail("OrderTotal does not exist");
  auto total = sanitizeDecimal(*values.Total, 9, 2);
  if (!total) return s_.fail("Unable to parse amount:" + total.error().text());
  v_.orderTotal = *total;

  // The sales tax is demanded only when the order is taxed at a rate other than zero. It is stored
  // as sent; fixTaxValues cleans it later.
  if (!v_.taxExempt && snapshot.TaxCode.TaxPercent != 0) {
    if (!values.SalesTax) return s_.fail("orderSalesTax does not exist");
    v_.orderSalesTax = *values.SalesTax;
  }

  // Needs the total and sales tax set above. resolveJob and fixTaxValues then read v_.order, so it
  // cannot move below them.
  v_.order = castOrderSnapshotToOrder(snapshot, data_.Order, v_.orderTotal, v_.orderSalesTax);
  v_.compare = createZervItemSnapshotMap(compareItems_);
  v_.base = createZervItemSnapshotMap(co.BaseVersion.ItemSnapshots);

  if (auto failed = resolveJob(); failed.failed()) return failed;
  // Fills the item and distribution maps that the validation at the end compares with the change
  // order.
  if (auto failed = readPurchaseOrder(); failed.failed()) return failed;

  auto period = getDefaultAccountingPeriod(co_.db, co_.dialect);
  if (!period) return s_.fail("Error while getting default accounting period:" + period.error().text());
  v_.defaultAccountingPeriod = *period;

  fixTaxValues();

  // Comes last because it needs the maps read above, yet still before any write, so a refusal
  // leaves nothing to undo.
  if (Error e = checkIfChangeOrderCanBeCreated(co_, v_.poNum, co, v_.cePOItems, v_.cePOItemDistributions); e.failed())
    return s_.fail("mavrel validation failed for change order insert: " + e.text());
  return {};
}

Outcome ChangeOrderWriter::resolveJob() {
  // Both conditions are needed: a general stock order that names a job still has it looked up, and
  // an order that is not general stock goes to the lookup even with an empty code.
  if (v_.order.GeneralStock && data_.Order.Job.Code.empty()) {
    log::line("Job check skipped becuase Job Code is empty and it is general stock order.");
    v_.jobNum.clear();
    return {};
  }
  auto job = getJobNumber(co_.db, co_.dialect, data_.Order.Job.Code);
  if (!job) return s_.fail("Error when fetching Job number:" + job.error().text());
  v_.jobNum = *job;
  return {};
}

Outcome ChangeOrderWriter::readPurchaseOrder() {
  auto items = getCEItemMapFromPO(co_, v_.poNum);
  // A failed read ends the task. Going on with an empty map would let added lines that already
  // exist and extra ComputerEase lines pass the validation.
  if (!items) return s_.fail("Unable to fetch items from icpoitem table:" + items.error().text());
  v_.cePOItems = std::move(*items);
  auto dists = getCEItemDistributionMapFromPO(co_, v_.poNum);
  if (!dists) return s_.fail("Unable to fetch item distributions from icpoitemdist table:" + dists.error().text());
  v_.cePOItemDistributions = std::move(*dists);
  return {};
}

// With direct pay the order's tax code goes onto the new distributions and no
// also-pay chain is followed; otherwise the code starts the chain.
void ChangeOrderWriter::fixTaxValues() {
  // Exemption overrides both settings: it turns linking off here and direct pay off on the next
  // line.
  v_.disableTaxCodeLinking = data_.IntegrationData.ComputerEaseDirect.DisableTaxCodeLinking || v_.taxExempt;
  v_.taxAsDirectPayCode = data_.AgentData.TaxAsDirectPayCode && !v_.taxExempt;
  const std::string& code = v_.order.TaxCode.Code;
  // At most one of the two codes is filled. With linking on, code "X" goes to taxCode under direct
  // pay and to salesTaxCode otherwise; with linking off both are empty.
  v_.taxCode = !v_.disableTaxCodeLinking && v_.taxAsDirectPayCode ? code : "";
  v_.salesTaxCode = !v_.disableTaxCodeLinking && !v_.taxAsDirectPayCode ? code : "";

  v_.salesTax = 0;
  v_.taxable = 0;
  if (v_.order.TaxCode.TaxPercent != 0 && !v_.taxExempt) {
    auto salesTax = sanitizeDecimal(v_.orderSalesTax, 9, 2);
    // An amount that cannot be parsed counts as 0 and does not fail the task; the order is still
    // marked taxable.
    v_.salesTax = salesTax ? *salesTax : 0;
    v_.taxable = 1;
  }
}

// Step 5: the header's new totals and the history row of the change.
Outcome ChangeOrderWriter::writeHeaderAndHistory() {
  // Read before the update, because the revert has to restore the total, tax, outstanding tax and
  // distribution switch that stand in the row now.
  auto prevIcPO = getIcPO(co_, v_.poNum);
  if (!prevIcPO) return s_.fail(prevIcPO.error().text());

  const int8_t complexPO = getComplexPOValFromItemSnapshots(compareItems_);
  // The also-pay tax goes into both figures: with 12.50 of it, an order total of 1000.00 and a
  // sales tax of 80.00, the header gets 1012.50 and 92.50.
  const double total = alsoPayTaxValue_ + v_.orderTotal;
  const double totalTax = alsoPayTaxValue_ + v_.salesTax;

  // One description of the change feeds both the update statement and undoIfInDoubt, so the two
  // cannot differ.
  const RowChange change = icPOChange(v_.poNum, total, totalTax, complexPO);
  auto update = updateOf(co_.dialect, change);
  auto revert = getRevertIcPOSQL(co_.dialect, v_.poNum, prevIcPO->Total, prevIcPO->TotalTax, prevIcPO->OutstandingTax,
                                 prevIcPO->ComplexDistSW);
  // Both statements are checked before either is used, so a revert that cannot be built stops the
  // task while the header is still unchanged.
  if (!update) return failLogged("updateIcPOSQL failed:" + update.error().text());
  if (!revert) return failLogged("updateIcPOSQL failed:" + revert.error().text());
  // This call has to stay ahead of the update, whereas the revert is registered only after the
  // update went through; registered earlier, it would stand for a change that may never have
  // happened.
  if (auto failed = undoIfInDoubt(change, *revert, "updateIcPOSQL failed:"); failed.failed()) return failed;
  if (auto failed = runLogged(*update, "updateIcPOSQL failed:"); failed.failed()) return failed;
  if (auto failed = record(revert, "updateIcPOSQL failed:"); failed.failed()) return failed;

  // Not rounded: the sum of the parts as they are.
  const double totalChange = total - prevIcPO->Total;
  // The history row carries the difference, not the new total: a header that goes from 900.00 to
  // 1012.50 is recorded as 112.50.
  auto history = getInsertIcPOHistSQL(co_.dialect, v_.order, data_.Vendor.Vennum, v_.createdAtTime, totalChange);
  if (!history) return failLogged("insertIcPOHist failed:" + history.error().text());
  // Described by the same order, vendor, time and amount as the insert, so these values must stay
  // in step with the statement built above.
  if (Error e = deleteNewRowIfInDoubt(s_, "icpohist", "_tempid",
                                      icPoHistRow(v_.order, data_.Vendor.Vennum, totalChange, v_.createdAtTime),
                                      kChangeOrderRevertPrefix);
      e.failed())
    return failLogged("insertIcPOHist failed:" + e.text());
  if (auto failed = runLogged(*history, "insertIcPOHist failed:"); failed.failed()) return failed;

  auto historyRevert = getRevertIcPOHistSQL(co_, v_.order, data_.Vendor.Vennum, v_.createdAtTime, totalChange);
  if (!historyRevert) return failLogged("Generate ichistory revert query failed:" + historyRevert.error().text());
  return {};
}

// Used by the header and history writes, so that their failures also reach the log; the reading
// steps call s_.fail directly.
Outcome ChangeOrderWriter::failLogged(const std::string& message) {
  log::line(message);
  return s_.fail(message);
}

Outcome ChangeOrderWriter::record(const Expected<std::string>& revert, const std::string& failure) {
  // The change is already in the database when this runs, so a missing or empty revert fails the
  // task instead of leaving a change that nothing can take back.
  if (!revert) return failLogged(failure + revert.error().text());
  if (revert->empty()) return failLogged(failure + "empty revert statement");
  // A revert that finds nothing to delete or restore did not undo the change.
  s_.addRevert(RevertStatement{*revert, kChangeOrderRevertPrefix, /*mustMatch=*/true});
  return {};
}

Outcome ChangeOrderWriter::runLogged(const std::string& statement, const std::string& failure) {
  auto changed = s_.runCounted(statement, Logging::Logged);
  // The prefix is joined directly to the error text, so callers end it with their own colon, as in
  // "updateIcPOSQL failed:".
  if (!changed) return failLogged(failure + changed.error().text());
  return {};
}

}  // namespace mavrel::computerease
