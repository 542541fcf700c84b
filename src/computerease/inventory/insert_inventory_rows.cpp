// The reads and statements of the inventory adjustment writer: the item and
// stock rows with their restores, the history and job-cost rows with the
// deletes that undo them.
#include <cmath>

#include "computerease/inventory/insert_inventory_writer.h"
#include "computerease/writer/values.h"
#include "core/log.h"

namespace mavrel::computerease {
namespace {

// Both the insert and the later search for the row's serial number build the text here, so "AB1"
// is stored and looked up as "ITEM:AB1".
std::string jcDescription(const std::string& itemCode) { return "ITEM:" + itemCode; }

// The newest row's serial number of a table's rows matching `where`.
Expected<int64_t> newestSerial(sql::DB& db, const sqlb::Dialect& d, const char* table, const sqlb::Cond& where) {
  // Descending order puts the highest serial number first; without it the value read could belong
  // to an older row. When nothing matches, the caller gets an error, not zero.
  auto text = d.from(table).select({sqlb::Column("serialnum").as("serialNum")}).where(where)
                  .orderBy("serialnum", sqlb::Direction::Desc)
                  .toSQL();
  if (!text) return text.error();
  log::debugLine(*text);
  return queryInt64(db, *text);
}

}  // namespace

// The insert, the delete in doubt and the recorded revert all take their values from here, so they
// agree on what was written. The quantity carries no sign; the transaction code tells the
// direction, 9 for out of stock and 10 for into it. The prev columns hold the item's figures
// before the movement, and newavgcost the average after it.
sqlb::Record icHistoryValues(const IcHistoryArgs& a) {
  const IcItemData& prev = a.icItemData;
  return {
      {"itemnum", a.itemCode},
      {"locationnum", a.locationCode},
      {"jobnum", a.jobNum},
      {"phasenum", a.item.Phase.Code},
      {"catnum", a.item.CostCategory.Code},
      {"transaction", a.transactionCode},
      {"date", formatDateSQL(a.createdAtTime)},
      {"quantity", a.item.Quantity},
      {"unitcost", a.modifiedUnitCost},
      {"unitprice", a.unitPrice},
      {"glperiod", a.accountingPeriod},
      {"posted", 0},
      {"costtype", a.costTypeId},
      {"salestax", 0},
      {"extcost", a.item.ExtPrice},
      {"taxcode", a.taxCode},
      {"glsource", "ICA-J"},
      {"extcostisvalid", 3},
      {"prevonhand", prev.OnHand},
      {"prevavgcost", prev.Cost},
      {"prevonhandvalue", prev.OnHandValue},
      {"prevmincost", prev.MinCost},
      {"prevmaxcost", prev.MaxCost},
      {"newavgcost", a.newAvgCost},
      {"directpaytax", 0},
  };
}

// The sign of cost and quantity comes from the multiplier: a cost of 46 for 4 units is stored as
// -46 and -4 with -1, and as 46 and 4 with +1. The delete that undoes the row calls this again
// with the same arguments, so the result must depend on nothing else.
Expected<sqlb::Record> inventoryJCDetailValues(const InventoryJCDetailArgs& a) {
  auto correctedCost = correctCostForJCDetail(a.cost, a.jcMultiplier);
  if (!correctedCost) return correctedCost.error();
  return sqlb::Record{
      {"jobnum", a.jobCode},
      {"phasenum", a.item.Phase.Code},
      {"catnum", a.item.CostCategory.Code},
      // Not cut: the restore finds the row by this exact text.
      {"des1", jcDescription(a.itemCode)},
      {"type", a.reportType},
      {"date", formatDateSQL(a.date)},
      {"hours", a.hours},
      {"cost", *correctedCost},
      {"billat", a.billat},
      {"taxable", a.taxable},
      {"quantity", correctQuantityForJCDetail(a.item.Quantity, a.jcMultiplier)},
      {"subtype", 0},
      {"jcunique", 0},
      {"glperiod", a.accountingPeriod},
      {"dateposted", formatDateSQL(a.date)},
      {"billcycle", 0},
      {"usebillqty", 0},
      {"billqty", 0},
  };
}

Expected<IcItemData> getIcItemData(sql::DB& db, const sqlb::Dialect& d, const std::string& itemNum) {
  auto text = d.from("icitem").select(selectColumns<IcItemData>()).where(sqlb::eq("itemnum", itemNum)).toSQL();
  if (!text) return text.error();
  log::debugLine(*text);
  auto row = queryRecord<IcItemData>(db, *text);
  // Only the no-rows case gets the plainer message; other database errors reach the caller
  // unchanged.
  if (!row && sql::isNoRows(row.error())) return Error::msg("icitem not found in database");
  return row;
}

// Returns every matching row instead of the first, so that readStock can tell a missing or
// duplicated stock row from the single one it requires.
Expected<std::vector<IcStockData>> getIcStockData(sql::DB& db, const sqlb::Dialect& d, const std::string& itemNum,
                                                  const std::string& locationCode) {
  auto text = d.from("icstock")
                  .select(selectColumns<IcStockData>())
                  .where(sqlb::eq("itemnum", itemNum), sqlb::eq("locationnum", locationCode))
                  .toSQL();
  if (!text) return text.error();
  log::debugLine(*text);
  return queryRecords<IcStockData>(db, *text);
}

// Holds absolute values, not increments, so they are right only while the row still has the
// figures they were computed from. moveStock uses one such change both for the in-doubt check and
// for the update itself.
RowChange icitemChange(const std::string& itemNumber, double onHand, double onHandValue, double unitCost,
                       const DateTime& lastSaleDate) {
  return {"icitem",
          {{"cost", unitCost},
           {"lastsaledate", formatDateSQL(lastSaleDate)},
           {"onhand", onHand},
           {"onhandvalue", onHandValue}},
          sqlb::eq("itemnum", itemNumber)};
}

Expected<std::string> getUpdateIcitemSQL(const sqlb::Dialect& d, const std::string& itemNumber, double onHand,
                                         double onHandValue, double unitCost, const DateTime& lastSaleDate) {
  return updateOf(d, icitemChange(itemNumber, onHand, onHandValue, unitCost, lastSaleDate));
}

// Covers the same four columns as icitemChange; a column added there but not here would keep its
// new value after a revert. The date is optional because the item may have had no last sale date
// before.
Expected<std::string> getRevertUpdateIcitemSQL(const sqlb::Dialect& d, const std::string& itemNumber, double prevOnHand,
                                               double prevOnHandValue, double prevUnitCost,
                                               const std::optional<DateTime>& prevLastSaleDate) {
  return d.update("icitem")
      .set({{"cost", prevUnitCost},
            {"lastsaledate", formatNullDateSQL(prevLastSaleDate)},
            {"onhand", prevOnHand},
            {"onhandvalue", prevOnHandValue}})
      .where(sqlb::eq("itemnum", itemNumber))
      .toSQL();
}

// Both keys are needed: by item number alone, the on-hand figure of one location would be written
// to the item's rows at all of them.
RowChange icstockChange(const std::string& itemNumber, const std::string& locationCode, double onHand,
                        const DateTime& lastSaleDate) {
  return {"icstock",
          {{"lastsaledate", formatDateSQL(lastSaleDate)}, {"onhand", onHand}},
          sqlb::all({sqlb::eq("itemnum", itemNumber), sqlb::eq("locationnum", locationCode)})};
}

Expected<std::string> getUpdateIcstockSQL(const sqlb::Dialect& d, const std::string& itemNumber,
                                          const std::string& locationCode, double onHand, const DateTime& lastSaleDate) {
  return updateOf(d, icstockChange(itemNumber, locationCode, onHand, lastSaleDate));
}

// Expects the location's own earlier quantity, not the item's total: where an item has 10 on hand
// and this location 5 of them, 5 is put back.
Expected<std::string> getRevertIcstockSQL(const sqlb::Dialect& d, const std::string& itemNumber,
                                          const std::string& locationCode, double prevOnHand,
                                          const std::optional<DateTime>& prevLastSaleDate) {
  return d.update("icstock")
      .set({{"lastsaledate", formatNullDateSQL(prevLastSaleDate)}, {"onhand", prevOnHand}})
      .where(sqlb::eq("itemnum", itemNumber), sqlb::eq("locationnum", locationCode))
      .toSQL();
}

Expected<std::string> getInsertIcHistorySQL(const sqlb::Dialect& d, const IcHistoryArgs& a) {
  return d.insertInto("ichistory").values(icHistoryValues(a)).toSQL();
}

// Looks across all locations and jobs of the item, so it has to run right after the insert, before
// another history row for the same item is written.
Expected<int64_t> getIcHistorySerialNumber(sql::DB& db, const sqlb::Dialect& d, const std::string& itemCode) {
  auto serial = newestSerial(db, d, "ichistory", sqlb::eq("itemnum", itemCode));
  if (!serial) return Error::wrap("Error fetching ichistory entry serialnum", serial.error());
  return serial;
}

// The newest serial number alone does not prove whose row it is, as another program may have added
// one since the insert. The values written are therefore matched too, and a row that differs in
// them is left alone.
Expected<std::string> getRevertUpdateIcHistorySQL(sql::DB& db, const sqlb::Dialect& d, const IcHistoryArgs& a) {
  auto serial = getIcHistorySerialNumber(db, d, a.itemCode);
  if (!serial) return serial.error();
  const sqlb::Record written = icHistoryValues(a);
  sqlb::Record match{{"serialnum", *serial}};
  // Each name must be one that icHistoryValues fills, because its value is fetched from there.
  // Columns left out, such as date, posted and taxcode, may differ without stopping the delete.
  for (const char* column : {"itemnum", "locationnum", "jobnum", "phasenum", "catnum", "costtype", "quantity",
                             "unitcost", "glperiod", "extcost", "prevonhand", "prevavgcost", "prevonhandvalue",
                             "prevmincost", "prevmaxcost", "newavgcost", "transaction"})
    match.emplace(column, written.at(column));
  return d.deleteFrom("ichistory").where(sqlb::ex(match)).toSQL();
}

double correctQuantityForJCDetail(double quantity, int multiplier) {
  return roundTo(std::fabs(quantity) * multiplier, 5);
}

// Same sign rule as for quantities, but kept to 2 decimals and able to fail. The message replaces
// the underlying cause.
Expected<double> correctCostForJCDetail(double cost, int multiplier) {
  auto rounded = sanitizeDecimal(std::fabs(cost) * multiplier, 9, 2);
  if (!rounded) return Error::msg("unable to compute roundedCost for jcdetail");
  return rounded;
}

Expected<std::string> getInsertInventoryJCDetailSQL(const sqlb::Dialect& d, const InventoryJCDetailArgs& a) {
  auto values = inventoryJCDetailValues(a);
  if (!values) return values.error();
  return d.insertInto("jcdetail").values(std::move(*values)).toSQL();
}

// The two rows of a job-to-job move share this description, so the serial number of the first must
// be read before the second is inserted; runJobCost does so.
Expected<int64_t> getJcDetailSerialNumber(sql::DB& db, const sqlb::Dialect& d, const std::string& itemCode) {
  auto serial = newestSerial(db, d, "jcdetail", sqlb::eq("des1", jcDescription(itemCode)));
  if (!serial) return Error::wrap("error fetching jcdetail entry serialnum", serial.error());
  return serial;
}

// Matches every column that was inserted, unlike the history delete, which compares a chosen set.
Expected<std::string> getRevertUpdateJcDetailSQL(sql::DB& db, const sqlb::Dialect& d, const InventoryJCDetailArgs& a) {
  auto match = inventoryJCDetailValues(a);
  if (!match) return match.error();
  auto serial = getJcDetailSerialNumber(db, d, a.itemCode);
  if (!serial) return serial.error();
  // Two equal lines for one item and job produce rows alike in all inserted values; without the
  // serial number, undoing one would delete both.
  match->emplace("serialNum", *serial);
  return d.deleteFrom("jcdetail").where(sqlb::ex(*match)).toSQL();
}

}  // namespace mavrel::computerease
