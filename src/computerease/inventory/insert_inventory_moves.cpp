// Step 3 of the inventory adjustment writer: the writes of one checked
// movement, each followed by the record of what undoes it.
#include <fmt/format.h>

#include "computerease/inventory/insert_inventory_writer.h"
#include "computerease/writer/undo_in_doubt.h"
#include "core/log.h"

namespace mavrel::computerease {

// Step 3b: stock out to the order's job, or back from it.
Outcome InventoryAdjustmentWriter::moveStock(const Item& item, const MovementValues& m) {
  log::line("Starting To Job/From Job Transfer");
  const sqlb::Dialect& d = w_.dialect;
  const IcHistoryArgs history{
      .item = item,
      .itemCode = m.itemCode,
      .locationCode = m.locationCode,
      .jobNum = v_.jobNum,
      .createdAtTime = v_.createdAtTime,
      .modifiedUnitCost = m.modifiedUnitCost,
      .unitPrice = m.icItemData.Price1,
      .accountingPeriod = v_.accountingPeriod,
      .costTypeId = m.costTypeId,
      .taxCode = m.taxCode,
      .icItemData = m.icItemData,
      .newAvgCost = m.newAvgCost,
      .transactionCode = m.transactionCode,
  };
  auto historySQL = getInsertIcHistorySQL(d, history);

  // Each restore is built before its update runs: an update that could not be
  // undone is not made.
  const IcStockData& stock = m.icStockData;
  auto stockRestore = getRevertIcstockSQL(d, m.itemCode, m.locationCode, stock.OnHand, stock.LastSaleDate);
  if (!stockRestore) return runStep("icstock", "updateIcstockSQL failed:", stockRestore, true);
  const std::string stockKey = stock.ItemNum + '\n' + stock.LocationNum;
  const RowChange stockChange = icstockChange(m.itemCode, m.locationCode, m.newStockOnHand, v_.createdAtTime);
  if (auto failed = ifInDoubt(stockKey, stockChange, *stockRestore, "updateIcstockSQL failed:"); failed.failed())
    return failed;
  if (auto failed = runStep("icstock", "updateIcstockSQL failed:", updateOf(d, stockChange), true); failed.failed())
    return failed;
  // Rows are told apart by their stored keys: a database that compares codes
  // without regard to case reaches one row through differently written codes.
  if (firstChangeOf("icstock", stockKey)) recordRevert(*stockRestore);

  const IcItemData& prev = m.icItemData;
  auto itemRestore = getRevertUpdateIcitemSQL(d, m.itemCode, prev.OnHand, prev.OnHandValue, prev.Cost, prev.LastSaleDate);
  if (!itemRestore) return runStep("icitem", "updateIcitemSQL failed:", itemRestore, true);
  const RowChange itemChange =
      icitemChange(m.itemCode, m.newOnHandQuantity, m.newOnHandValue, m.newAvgCost, v_.createdAtTime);
  if (auto failed = ifInDoubt(prev.ItemNum, itemChange, *itemRestore, "updateIcitemSQL failed:"); failed.failed())
    return failed;
  if (auto failed = runStep("icitem", "updateIcitemSQL failed:", updateOf(d, itemChange), true); failed.failed())
    return failed;
  if (firstChangeOf("icitem", prev.ItemNum)) recordRevert(*itemRestore);

  const InventoryJCDetailArgs jobCost = jobCostArgs(item, m, data_.Order.Job.Code, m.multipliers.jc);
  auto jobCostSQL = getInsertInventoryJCDetailSQL(d, jobCost);
  if (!jobCostSQL) {
    log::line("getInsertInventoryJCDetailSQL failed:", jobCostSQL.error().text());
    return s_.failAt("jcdetail", jobCostSQL.error().text());
  }

  if (auto failed = deleteNewRowIfInDoubt("ichistory", "ichistoryInsertSQL failed:", icHistoryValues(history));
      failed.failed())
    return failed;
  if (auto failed = runStep("ichistory", "ichistoryInsertSQL failed:", historySQL, false); failed.failed())
    return failed;
  auto historyDelete = getRevertUpdateIcHistorySQL(w_.db, d, history);
  if (!historyDelete) {
    log::line("Generate ichistory revert query failed:", historyDelete.error().text());
    return s_.fail("Unable to generate ichistory revert query" + historyDelete.error().text());
  }
  recordRevert(*historyDelete);

  return runJobCost(jobCost, jobCostSQL);
}

// Step 3a: job cost moves from the source job to the order's job; stock stays.
Outcome InventoryAdjustmentWriter::moveJobToJob(const Item& item, const MovementValues& m) {
  log::line("Starting Job to Job Transfer");
  for (const auto& [jobCode, jcMultiplier] :
       {std::pair<const std::string&, int>{m.sourceJobCode, -1}, {data_.Order.Job.Code, +1}}) {
    const InventoryJCDetailArgs jobCost = jobCostArgs(item, m, jobCode, jcMultiplier);
    auto statement = getInsertInventoryJCDetailSQL(w_.dialect, jobCost);
    if (!statement) {
      log::line("getInsertInventoryJCDetailSQL failed:", statement.error().text());
      return s_.failAt("jcdetail", statement.error().text());
    }
    if (auto failed = runJobCost(jobCost, statement); failed.failed()) return failed;
  }
  return {};
}

InventoryJCDetailArgs InventoryAdjustmentWriter::jobCostArgs(const Item& item, const MovementValues& m,
                                                             const std::string& jobCode, int jcMultiplier) const {
  return InventoryJCDetailArgs{
      .date = v_.createdAtTime,
      .jobCode = jobCode,
      .item = item,
      .cost = m.itemCost,
      .hours = 0,
      .itemCode = m.itemCode,
      .accountingPeriod = v_.accountingPeriod,
      .billat = 0,
      .taxable = m.modifiedUnitCost,
      .reportType = m.costTypeId,
      .jcMultiplier = jcMultiplier,
  };
}

Outcome InventoryAdjustmentWriter::runJobCost(const InventoryJCDetailArgs& a, const Expected<std::string>& statement) {
  auto row = inventoryJCDetailValues(a);
  if (!row) {
    log::line("jcdetailInventoryInsertSQL failed:", row.error().text());
    return s_.failAt("jcdetail", row.error().text());
  }
  if (auto failed = deleteNewRowIfInDoubt("jcdetail", "jcdetailInventoryInsertSQL failed:", *row); failed.failed())
    return failed;
  if (auto failed = runStep("jcdetail", "jcdetailInventoryInsertSQL failed:", statement, false); failed.failed())
    return failed;
  auto jobCostDelete = getRevertUpdateJcDetailSQL(w_.db, w_.dialect, a);
  if (!jobCostDelete) {
    log::line("Generate jcdetail revert query failed:", jobCostDelete.error().text());
    return s_.fail("Unable to generate jcdetail revert query" + jobCostDelete.error().text());
  }
  recordRevert(*jobCostDelete);
  return {};
}

Outcome InventoryAdjustmentWriter::runStep(std::string_view table, std::string_view logPrefix,
                                           const Expected<std::string>& statement, bool mustChangeRow) {
  auto changed = s_.runCounted(statement);
  if (!changed) {
    log::line(logPrefix, changed.error().text());
    return s_.failAt(table, changed.error().text());
  }
  // The row was read a moment ago; an update that finds none wrote nothing
  // that a restore could put back.
  if (mustChangeRow && *changed == 0) {
    const std::string failure = fmt::format("no {} row was updated by {}", table, *statement);
    log::line(logPrefix, failure);
    return s_.failAt(table, failure);
  }
  return {};
}

// The row's serial number is the database's; the delete in doubt finds the
// one row past the highest serial number now that holds all its values.
Outcome InventoryAdjustmentWriter::deleteNewRowIfInDoubt(const std::string& table, std::string_view logPrefix,
                                                         const sqlb::Record& row) {
  if (Error e = computerease::deleteNewRowIfInDoubt(s_, table, "serialnum", row, InventoryRevertPrefix); e.failed()) {
    log::line(logPrefix, e.text());
    return s_.failAt(table, e.text());
  }
  return {};
}

void InventoryAdjustmentWriter::recordRevert(const std::string& statement) {
  s_.addRevert(RevertStatement{statement, InventoryRevertPrefix, true});
}

// The revert runs its list first to last and each restore writes absolute
// values, so only the first restore of a row may be kept: a later one would
// put back the figures of an intermediate movement.
// A row restored already is put back by its first restore. Otherwise the
// undo in doubt writes the values back only where the row holds them or what
// the update writes: a movement another program booked after a stop stays.
Outcome InventoryAdjustmentWriter::ifInDoubt(const std::string& key, const RowChange& change,
                                             const std::string& restore, std::string_view logPrefix) {
  if (restored_.count({change.table, key})) {
    s_.coveredIfInDoubt();
    return {};
  }
  const RevertStatement byKey{restore, InventoryRevertPrefix, true};
  if (Error e = restores_.before(s_, change, InventoryRevertPrefix, &byKey); e.failed()) {
    log::line(logPrefix, e.text());
    return s_.failAt(change.table, e.text());
  }
  return {};
}

bool InventoryAdjustmentWriter::firstChangeOf(const std::string& table, const std::string& key) {
  return restored_.emplace(table, key).second;
}

}  // namespace mavrel::computerease
