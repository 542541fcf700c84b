#pragma once
// The inventory adjustment writer's step list over one task (see
// insert_inventory.h for the entry), its figures and its statements.
//
// One task carries movements as its order's lines, applied in line order:
//   stock movement  icstock and icitem set to the new on-hand figures, one
//                   ichistory row, one jcdetail row for the order's job;
//   job to job      two jcdetail rows (source job out, order job in).
// Every write records what undoes it; the list covers the whole task.
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "computerease/inventory/insert_inventory.h"
#include "computerease/inventory/records.h"
#include "computerease/statement/datetime.h"
#include "computerease/writer/undo_in_doubt.h"
#include "computerease/writer/writer_session.h"

namespace mavrel::computerease {

inline constexpr const char* InventoryRevertPrefix = "unable to revert inventory query:";

// Values fixed once per task.
struct InventoryTaskValues {
  DateTime createdAtTime;
  std::string jobNum;  // empty for a general stock order without a job
  int64_t accountingPeriod = 0;
  std::string orderTaxCode;
  bool disableTaxCodeLinking = false;
  bool taxAsDirectPayCode = false;
};

// The signs a ledger entry gives a movement.
struct Multipliers {
  int stock = 0;  // +1 into stock, -1 out of it
  int jc = 0;     // +1 charged to the job, -1 credited
};

// Values of one checked movement.
struct MovementValues {
  bool jobToJob = false;
  std::string sourceJobCode;  // job to job: the job the material leaves
  std::string locationCode;
  std::string itemCode;
  IcItemData icItemData;
  IcStockData icStockData;  // stock movements only
  Multipliers multipliers;
  double itemCost = 0;
  double modifiedUnitCost = 0;
  int64_t costTypeId = 0;
  double newOnHandQuantity = 0;
  double newStockOnHand = 0;  // the location's own row
  double newOnHandValue = 0;
  double newAvgCost = 0;
  std::string taxCode;
  int32_t transactionCode = 0;
};

struct InventoryJCDetailArgs;

class InventoryAdjustmentWriter {
 public:
  explicit InventoryAdjustmentWriter(const CEDInventoryAdjustment& adjustment);
  Result run();

 private:
  // insert_inventory.cpp: the task as a whole and the checks of one movement.
  Outcome prepare();
  Outcome checkMovement(const Item& item, MovementValues& m);
  Outcome checkJobs(const MovementValues& m);
  Outcome readStock(MovementValues& m);
  void computeFigures(const Item& item, MovementValues& m) const;

  // insert_inventory_moves.cpp: the writes of one movement.
  Outcome moveStock(const Item& item, const MovementValues& m);
  Outcome moveJobToJob(const Item& item, const MovementValues& m);
  InventoryJCDetailArgs jobCostArgs(const Item& item, const MovementValues& m, const std::string& jobCode,
                                    int jcMultiplier) const;
  // Runs a built job-cost row and records the delete that undoes it.
  Outcome runJobCost(const InventoryJCDetailArgs& a, const Expected<std::string>& statement);
  // Runs a write that must change exactly the rows it names; `logPrefix` is
  // the log line's head on failure ("updateIcstockSQL failed:").
  Outcome runStep(std::string_view table, std::string_view logPrefix, const Expected<std::string>& statement,
                  bool mustChangeRow);
  // Before an insert: the delete that undoes it whether or not it took effect.
  Outcome deleteNewRowIfInDoubt(const std::string& table, std::string_view logPrefix, const sqlb::Record& row);
  // Records a compensating statement (each must find its row).
  void recordRevert(const std::string& statement);
  // Restores of one row keep the values from before the task's first change of it.
  // Tells the task ledger how the next update is undone when the process
  // stops while it runs: the row's first change by a compare-and-set restore
  // (`restore` where none can be built), a later one by the restore recorded.
  Outcome ifInDoubt(const std::string& key, const RowChange& change, const std::string& restore,
                    std::string_view logPrefix);
  bool firstChangeOf(const std::string& table, const std::string& key);

  const CEDInventoryAdjustment& w_;
  WriterSession s_;
  const Data& data_;
  InventoryTaskValues v_;
  std::vector<Item> items_;
  std::set<std::pair<std::string, std::string>> restored_;  // (table, row key) with a recorded restore
  RowRestores restores_;
};

// The signs of a movement, or "Ledger Entry type missing".
Expected<Multipliers> getMultipliers(const Item& item);
// 9 out of stock, 10 back into stock.
int32_t getTransactionCode(const Multipliers& m);
// A job-to-job move: "TRANSFER" naming the job the material leaves.
bool isJobToJob(const Item& item);
// The item's quantity decimals as used for rounding (see the .cpp for the range).
int quantityDecimals(int8_t buyQtyMaxDec);
double getNewOnHandQuantity(double onHand, double quantity, int multiplier, int8_t buyQtyMaxDec);
double getNewOnHandValue(double itemCost, const IcItemData& item, int multiplier);
// The new average cost, or the previous one when the new one is not a usable cost.
double calculateAvgCost(double newOnHandQuantity, double newOnHandValue, const IcItemData& item);

double correctQuantityForJCDetail(double quantity, int multiplier);
// "unable to compute roundedCost for jcdetail" when out of range.
Expected<double> correctCostForJCDetail(double cost, int multiplier);

// Statements and reads of the writer (insert_inventory_rows.cpp). Reads log
// their query; builders only build.
Expected<IcItemData> getIcItemData(sql::DB& db, const sqlb::Dialect& d, const std::string& itemNum);
// Every icstock row of the item at the location.
Expected<std::vector<IcStockData>> getIcStockData(sql::DB& db, const sqlb::Dialect& d, const std::string& itemNum,
                                                  const std::string& locationCode);
RowChange icitemChange(const std::string& itemNumber, double onHand, double onHandValue, double unitCost,
                       const DateTime& lastSaleDate);
Expected<std::string> getUpdateIcitemSQL(const sqlb::Dialect& d, const std::string& itemNumber, double onHand,
                                         double onHandValue, double unitCost, const DateTime& lastSaleDate);
Expected<std::string> getRevertUpdateIcitemSQL(const sqlb::Dialect& d, const std::string& itemNumber, double prevOnHand,
                                               double prevOnHandValue, double prevUnitCost,
                                               const std::optional<DateTime>& prevLastSaleDate);
RowChange icstockChange(const std::string& itemNumber, const std::string& locationCode, double onHand,
                        const DateTime& lastSaleDate);
Expected<std::string> getUpdateIcstockSQL(const sqlb::Dialect& d, const std::string& itemNumber,
                                          const std::string& locationCode, double onHand, const DateTime& lastSaleDate);
Expected<std::string> getRevertIcstockSQL(const sqlb::Dialect& d, const std::string& itemNumber,
                                          const std::string& locationCode, double prevOnHand,
                                          const std::optional<DateTime>& prevLastSaleDate);

// The values of one history row.
struct IcHistoryArgs {
  const Item& item;
  std::string itemCode;
  std::string locationCode;
  std::string jobNum;
  DateTime createdAtTime;
  double modifiedUnitCost = 0;
  double unitPrice = 0;
  int64_t accountingPeriod = 0;
  int64_t costTypeId = 0;
  std::string taxCode;
  const IcItemData& icItemData;
  double newAvgCost = 0;
  int32_t transactionCode = 0;
};
// The columns the history insert writes.
sqlb::Record icHistoryValues(const IcHistoryArgs& a);
Expected<std::string> getInsertIcHistorySQL(const sqlb::Dialect& d, const IcHistoryArgs& a);
Expected<int64_t> getIcHistorySerialNumber(sql::DB& db, const sqlb::Dialect& d, const std::string& itemCode);
// Deletes the item's newest history row when it holds exactly what `a` wrote.
Expected<std::string> getRevertUpdateIcHistorySQL(sql::DB& db, const sqlb::Dialect& d, const IcHistoryArgs& a);

// The values of one job-cost row.
struct InventoryJCDetailArgs {
  DateTime date;
  std::string jobCode;
  const Item& item;
  double cost = 0;
  double hours = 0;
  std::string itemCode;
  int64_t accountingPeriod = 0;
  double billat = 0;
  double taxable = 0;
  int64_t reportType = 0;
  int jcMultiplier = 0;
};
// The columns the job-cost insert writes ("unable to compute roundedCost for jcdetail").
Expected<sqlb::Record> inventoryJCDetailValues(const InventoryJCDetailArgs& a);
Expected<std::string> getInsertInventoryJCDetailSQL(const sqlb::Dialect& d, const InventoryJCDetailArgs& a);
Expected<int64_t> getJcDetailSerialNumber(sql::DB& db, const sqlb::Dialect& d, const std::string& itemCode);
// Deletes the item's newest job-cost row when it holds exactly what `a` wrote.
Expected<std::string> getRevertUpdateJcDetailSQL(sql::DB& db, const sqlb::Dialect& d, const InventoryJCDetailArgs& a);

}  // namespace mavrel::computerease
