#pragma once
// Inventory adjustments for the writer tests, and a fixture that applies them
// to a fresh ComputerEase database through each driver.
//
// The sample company's stock (computerease-seed.sql), all at location MAIN:
//   PIPE-1  10 on hand, value 100, average 10, 2 quantity decimals, price 15,
//           min 9, max 11, last sold 2024-03-01
//   BOLT-1  10 on hand, value 20, average 2, 0 decimals, price 3, never sold
//   OLD-1   inactive (status 2)
// The adjustment is dated 2024-05-01 for job J100; period 202405; cost type M is id 2.
#include <fmt/format.h>

#include <string>
#include <vector>

#include "computerease/inventory/insert_inventory.h"
#include "computerease/writer_test_base.h"

namespace mavrel::computerease::testing {

// One movement as the cloud sends it.
struct Move {
  int line = 1;
  std::string item;
  std::string type;  // "CREDIT" out of stock, "DEBIT" back into it
  double quantity = 0;
  double cost = 0;   // extPriceIncludingTax (and extPrice)
  std::string location = "main";
  std::string action = "";
  std::string sourceJob = "";  // with action "TRANSFER": a job-to-job move from this job
};

inline Item movement(const Move& m) {
  Item i;
  i.Id = "move-" + std::to_string(m.line);
  i.LineNumber = m.line;
  i.Description = m.item;
  i.Quantity = m.quantity;
  i.UnitsOfMeasure = "EA";
  i.UnitPrice = m.quantity != 0 ? m.cost / m.quantity : 0;
  i.ExtPrice = m.cost;
  i.ExtPriceIncludingTax = m.cost;
  i.Phase.Code = "01-100";
  i.CostCategory.Code = "M1";
  i.CostType.Code = "M";
  i.TaxCode = {"ST", 6};
  auto& entry = i.CostsInventoryItemLedgerEntry;
  entry.Action = m.action;
  entry.Type = m.type;
  entry.Ledger.InventoryItem.ItemCode.Code = m.item;
  entry.Ledger.Location.ExternalId = m.location;
  i.DestinationInventoryItemLedger.Job.Code = m.sourceJob;
  return i;
}

inline Task inventoryTask(const std::vector<Move>& moves) {
  Task t;
  t.Id = "task-inv-1";
  t.Type = "INSERT";
  t.ClientId = "client-1";
  t.EntityType = EntityInventoryAdjustment;
  t.IntegrationType = "computerEaseDirect";
  Order& o = t.Data.Order;
  o.CreatedAt = "2024-05-01T13:45:00.000Z";
  o.Job.Code = "J100";
  o.TaxCode = {"ST", 6};
  for (const Move& m : moves) o.Items.push_back(movement(m));
  return t;
}

// Statement texts as the writer logs them, from the values they carry.
inline std::string stockUpdate(const std::string& item, const std::string& location, const std::string& onHand,
                               const std::string& date = "{d '2024-05-01'}") {
  return fmt::format(R"(UPDATE "icstock" SET "lastsaledate"={},"onhand"={} WHERE (("itemnum" = '{}') AND ("locationnum" = '{}')))",
                     date, onHand, item, location);
}
inline std::string itemUpdate(const std::string& item, const std::string& onHand, const std::string& value,
                              const std::string& avg, const std::string& date = "{d '2024-05-01'}") {
  return fmt::format(R"(UPDATE "icitem" SET "cost"={},"lastsaledate"={},"onhand"={},"onhandvalue"={} WHERE ("itemnum" = '{}'))",
                     avg, date, onHand, value, item);
}
// What a history row holds besides the fixed values (location MAIN, phase
// 01-100, category M1, cost type 2, period 202405, tax code ST).
struct History {
  std::string item, job, transaction, quantity, unitCost, unitPrice, extCost;
  std::string prevOnHand, prevAvg, prevValue, prevMin, prevMax, newAvg;
  std::string location = "MAIN";
  std::string taxCode = "ST";
};
inline std::string historyInsert(const History& h) {
  return fmt::format(
      R"(INSERT INTO "ichistory" ("catnum", "costtype", "date", "directpaytax", "extcost", "extcostisvalid", "glperiod", "glsource", "itemnum", "jobnum", "locationnum", "newavgcost", "phasenum", "posted", "prevavgcost", "prevmaxcost", "prevmincost", "prevonhand", "prevonhandvalue", "quantity", "salestax", "taxcode", "transaction", "unitcost", "unitprice") )"
      R"(VALUES ('M1', 2, {{d '2024-05-01'}}, 0, {}, 3, 202405, 'ICA-J', '{}', '{}', '{}', {}, '01-100', 0, {}, {}, {}, {}, {}, {}, 0, '{}', {}, {}, {}))",
      h.extCost, h.item, h.job, h.location, h.newAvg, h.prevAvg, h.prevMax, h.prevMin, h.prevOnHand, h.prevValue,
      h.quantity, h.taxCode, h.transaction, h.unitCost, h.unitPrice);
}
// The highest serial number, read before each history and job-cost insert.
inline std::string historyMark() { return R"(SELECT COALESCE(MAX("serialnum"), 0) AS "Highest" FROM "ichistory")"; }
inline std::string jobCostMark() { return R"(SELECT COALESCE(MAX("serialnum"), 0) AS "Highest" FROM "jcdetail")"; }
inline std::string historySerial(const std::string& item) {
  return fmt::format(R"(SELECT "serialnum" AS "serialNum" FROM "ichistory" WHERE ("itemnum" = '{}') ORDER BY "serialnum" DESC)",
                     item);
}
// A job-cost row of cost type 2 in period 202405.
inline std::string jobCostInsert(const std::string& item, const std::string& job, const std::string& quantity,
                                 const std::string& cost, const std::string& taxable) {
  return fmt::format(
      R"(INSERT INTO "jcdetail" ("billat", "billcycle", "billqty", "catnum", "cost", "date", "dateposted", "des1", "glperiod", "hours", "jcunique", "jobnum", "phasenum", "quantity", "subtype", "taxable", "type", "usebillqty") )"
      R"(VALUES (0, 0, 0, 'M1', {}, {{d '2024-05-01'}}, {{d '2024-05-01'}}, 'ITEM:{}', 202405, 0, 0, '{}', '01-100', {}, 0, {}, 2, 0))",
      cost, item, job, quantity, taxable);
}
inline std::string jobCostSerial(const std::string& item) {
  return fmt::format(R"(SELECT "serialnum" AS "serialNum" FROM "jcdetail" WHERE ("des1" = 'ITEM:{}') ORDER BY "serialnum" DESC)",
                     item);
}

class InventoryWriterTest : public WriterTest {
 protected:
  Result write() { return insertInventoryAdjustment(CEDInventoryAdjustment{{dialect, *db, task}}); }
  Result write(const std::vector<Move>& moves) {
    task = inventoryTask(moves);
    return write();
  }

  Rows item(const std::string& code) const {
    return ce.rows("SELECT onhand, onhandvalue, cost, lastsaledate FROM icitem WHERE itemnum = '" + code + "'");
  }
  Rows stock(const std::string& code) const {
    return ce.rows("SELECT locationnum, onhand, lastsaledate FROM icstock WHERE itemnum = '" + code +
                   "' ORDER BY locationnum");
  }
  Rows history() const {
    return ce.rows("SELECT itemnum, locationnum, jobnum, \"transaction\", quantity, prevonhand, newavgcost, taxcode "
                   "FROM ichistory ORDER BY serialnum");
  }
  Rows jobCost() const {
    return ce.rows("SELECT des1, jobnum, quantity, cost, type, taxable, jcunique FROM jcdetail ORDER BY serialnum");
  }
  // Every row of every table; the AUTOINCREMENT counters may move on.
  CeDatabase::Snapshot state() const { return ce.snapshot({"sqlite_sequence"}); }
};

}  // namespace mavrel::computerease::testing
