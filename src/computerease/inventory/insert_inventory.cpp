/*
 * Books the lines of an adjustment as stock issues, stock returns or moves of cost between two
 * jobs. The job, accounting period and tax switches shared by the lines are resolved first, and
 * the lines are put in line-number order. Each line is then checked into its own set of values and
 * written before the next one is looked at, so a later line starts from the figures an earlier one
 * left. The first failure ends the run, and the session that holds the recorded reverts turns it
 * into the task's result.
 */
#include "computerease/inventory/insert_inventory.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "computerease/inventory/insert_inventory_writer.h"
#include "computerease/statement/text.h"
#include "computerease/writer/lookups.h"
#include "computerease/writer/values.h"
#include "core/log.h"

namespace mavrel::computerease {

namespace {
constexpr int8_t kInactiveStatus = 2;
}

Result insertInventoryAdjustment(const CEDInventoryAdjustment& adjustment) {
  InventoryAdjustmentWriter writer(adjustment);
  return writer.run();
}

InventoryAdjustmentWriter::InventoryAdjustmentWriter(const CEDInventoryAdjustment& adjustment)
    : w_(adjustment), s_(adjustment), data_(adjustment.task.Data) {}

// Checking and writing alternate because lines may repeat an item: with 10 on hand and two issues
// of 3, the first writes 7 and the second must read that 7 to arrive at 4. Checked up front, both
// would write 7.
Result InventoryAdjustmentWriter::run() {
  if (auto failed = prepare(); failed.failed()) return failed.result();
  for (const Item& item : items_) {
    MovementValues m;
    if (auto failed = checkMovement(item, m); failed.failed()) return failed.result();
    if (auto failed = m.jobToJob ? moveJobToJob(item, m) : moveStock(item, m); failed.failed()) return failed.result();
  }
  return w_.task.NewSuccess();
}

// Step 1: what every movement shares. Nothing is written yet.
Outcome InventoryAdjustmentWriter::prepare() {
  const Order& order = data_.Order;
  v_.createdAtTime = parseTimestampOrZero(order.CreatedAt);
  v_.disableTaxCodeLinking = data_.IntegrationData.ComputerEaseDirect.DisableTaxCodeLinking;
  v_.taxAsDirectPayCode = data_.AgentData.TaxAsDirectPayCode;

  // Only a general stock order without a job code skips the lookup; a general stock order that
  // names a job must still resolve it.
  if (!order.GeneralStock || !order.Job.Code.empty()) {
    auto job = getJobNumber(w_.db, w_.dialect, order.Job.Code);
    if (!job) return s_.fail("Error when fetching Job number:" + job.error().text());
    v_.jobNum = *job;
  } else {
    log::line("Job check skipped because Job Code is empty and it is general stock order.");
  }

  auto period = getDefaultAccountingPeriod(w_.db, w_.dialect);
  if (!period) return s_.fail(capitalize("error while getting default accounting period: " + period.error().text()));
  v_.accountingPeriod = *period;

  v_.orderTaxCode = v_.taxAsDirectPayCode && !v_.disableTaxCodeLinking ? order.TaxCode.Code : "";

  // Equal line numbers keep the order they came in.
  items_ = order.Items;
  std::stable_sort(items_.begin(), items_.end(), [](const Item& a, const Item& b) { return a.LineNumber < b.LineNumber; });
  return {};
}

// Step 2: the checks of one movement, in order; a failure after earlier
// movements were written undoes them first (the session does).
Outcome InventoryAdjustmentWriter::checkMovement(const Item& item, MovementValues& m) {
  const CostsInventoryItemLedgerEntry& entry = item.CostsInventoryItemLedgerEntry;
  m.jobToJob = isJobToJob(item);
  // The job on the destination ledger is the one moveJobToJob takes cost from (-1); the order's
  // job receives it (+1).
  m.sourceJobCode = item.DestinationInventoryItemLedger.Job.Code;

  // An id of blanks counts as missing, and " wh-1 " becomes "WH-1". That form keys the icstock
  // read, update and restore alike.
  const std::string_view externalId = text::trimSpace(entry.Ledger.Location.ExternalId);
  if (externalId.empty())
    return s_.fail("Unable to identify location in ComputerEase from externalId: unable to find externalID on Zerv location");
  m.locationCode = text::toUpper(externalId);
  if (Error e = validateLocation(w_.db, w_.dialect, m.locationCode); e.failed())
    return s_.fail("Unable to identify location in ComputerEase from externalId: " + e.text());

  m.itemCode = entry.Ledger.InventoryItem.ItemCode.Code;
  if (m.itemCode.empty()) return s_.fail("Unable to get item code");

  // Read again for each movement, since these figures are both the base of the new ones and the
  // values the restore puts back.
  auto icItem = getIcItemData(w_.db, w_.dialect, m.itemCode);
  if (!icItem) return s_.fail("Unable to get icitem data: " + icItem.error().text());
  m.icItemData = *icItem;
  if (m.icItemData.Status == kInactiveStatus)
    return s_.fail(fmt::format("Item Code {} is Inactive in ComputerEase", m.icItemData.ItemNum));

  // Job-to-job moves pass through here as well, although they use signs of their own: their entry
  // must still be a debit or a credit.
  auto multipliers = getMultipliers(item);
  if (!multipliers) return s_.fail("Ledger Entry type missing" + multipliers.error().text());
  m.multipliers = *multipliers;

  m.itemCost = getItemCost(item.ExtPrice, item.ExtPriceIncludingTax, v_.disableTaxCodeLinking, v_.taxAsDirectPayCode);
  // The job-cost rows take their sign from the ledger entry alone; a signed
  // quantity or cost would move stock one way and job cost the other.
  if (!(item.Quantity >= 0) || !std::isfinite(item.Quantity))
    return s_.fail(fmt::format("Quantity of Item Code {} must be a number of at least 0 (the ledger entry type gives "
                               "the direction), not {}",
                               m.itemCode, item.Quantity));
  // The negated comparison also refuses NaN, which compares false with everything; the finite test
  // stops positive infinity. Zero is accepted.
  if (!(m.itemCost >= 0) || !std::isfinite(m.itemCost))
    return s_.fail(fmt::format("Cost of Item Code {} must be a number of at least 0 (the ledger entry type gives "
                               "the direction), not {}",
                               m.itemCode, m.itemCost));

  auto unitCost = sanitizeDecimal(calculateItemUnitCost(item.UnitPrice, item.UnitsOfMeasure), 9, 5);
  if (!unitCost) return s_.fail("Unable to count modified unit cost:" + unitCost.error().text());
  m.modifiedUnitCost = *unitCost;

  auto costType = getCostTypeId(w_.db, w_.dialect, item.CostType.Code);
  if (!costType) return s_.fail("Unable to get cost type id:" + costType.error().text());
  m.costTypeId = *costType;

  // A job-to-job move leaves the on-hand, average cost and transaction figures unset, and its
  // writes must not read them. It needs no stock row at the location either.
  if (m.jobToJob) return checkJobs(m);
  if (auto failed = readStock(m); failed.failed()) return failed;
  computeFigures(item, m);
  return {};
}

// A job-to-job move charges two jobs; both must exist.
Outcome InventoryAdjustmentWriter::checkJobs(const MovementValues& m) {
  // A code that is present was already resolved in prepare, so only an empty one is left to
  // refuse. The source job is looked up just to prove it exists; the job-cost rows carry the code
  // itself.
  if (data_.Order.Job.Code.empty()) return s_.fail("Job Code is required for a Job to Job Transfer");
  auto source = getJobNumber(w_.db, w_.dialect, m.sourceJobCode);
  if (!source) return s_.fail("Error when fetching source Job number:" + source.error().text());
  return {};
}

// The location's own stock row: it changes by the movement and is restored to
// its own earlier values, whatever the item holds at other locations.
Outcome InventoryAdjustmentWriter::readStock(MovementValues& m) {
  auto rows = getIcStockData(w_.db, w_.dialect, m.itemCode, m.locationCode);
  if (!rows) return s_.fail("Unable to get icstock data: " + rows.error().text());
  // With no row there is nothing to update, and with several the restore, keyed by item and
  // location alone, would give them all the figures of one.
  if (rows->size() != 1)
    return s_.fail(fmt::format("Unable to get icstock data: {} icstock rows for item {} at location {} instead of one",
                               rows->size(), m.itemCode, m.locationCode));
  m.icStockData = rows->front();
  return {};
}

// The average is derived last, from the new quantity and value. Issuing 4 at a total cost of 46
// from an item with 10 on hand worth 100 leaves 6 worth 54, an average of 9; a location that held
// 5 of them drops to 1.
void InventoryAdjustmentWriter::computeFigures(const Item& item, MovementValues& m) const {
  const IcItemData& icItem = m.icItemData;
  const int stock = m.multipliers.stock;
  m.newOnHandQuantity = getNewOnHandQuantity(icItem.OnHand, item.Quantity, stock, icItem.BuyQtyMaxDec);
  m.newStockOnHand = getNewOnHandQuantity(m.icStockData.OnHand, item.Quantity, stock, icItem.BuyQtyMaxDec);
  m.newOnHandValue = getNewOnHandValue(m.itemCost, icItem, stock);
  m.newAvgCost = calculateAvgCost(m.newOnHandQuantity, m.newOnHandValue, icItem);
  // An order-level tax code suppresses the item's own: the history row then gets an empty code.
  m.taxCode = v_.orderTaxCode.empty() ? item.TaxCode.Code : "";
  m.transactionCode = getTransactionCode(m.multipliers);
}

}  // namespace mavrel::computerease
