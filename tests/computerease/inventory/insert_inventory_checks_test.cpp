// Inventory adjustments refused by their checks: before anything is written,
// and in a later movement, after which the earlier movement is undone.
#include <functional>

#include "computerease/inventory/insert_inventory_adjustments.h"

namespace mavrel::computerease::testing {
namespace {

using InventoryChecks = InventoryWriterTest;

// The valid first movement (BOLT-1, 3 back into stock at cost 6, never sold
// before) for the order's job, then what undoes it: restores to the seeded
// figures and the deletes of its rows.
std::vector<std::string> boltWritesAndReverts(const std::string& job) {
  // The job is a parameter because a case may change the order's job, even to an empty one. With 3
  // back in stock, on hand goes from 10 to 13 and the value from 20 to 26, so the average stays 26
  // / 13 = 2. Job cost takes the opposite sign, -3 and -6. The undo runs in the same order as the
  // writes, not in reverse, and puts NULL back as the sale date. The deletes name serial number 1,
  // the first row in each of the two tables, along with values written to it.
  return {
      stockUpdate("BOLT-1", "MAIN", "13"),
      itemUpdate("BOLT-1", "13", "26", "2"),
      historyInsert({.item = "BOLT-1", .job = job, .transaction = "10", .quantity = "3", .unitCost = "2",
                     .unitPrice = "3", .extCost = "6", .prevOnHand = "10", .prevAvg = "2", .prevValue = "20",
                     .prevMin = "2", .prevMax = "2", .newAvg = "2"}),
      jobCostInsert("BOLT-1", job, "-3", "-6", "2"),
      stockUpdate("BOLT-1", "MAIN", "10", "NULL"),
      itemUpdate("BOLT-1", "10", "20", "2", "NULL"),
      R"(DELETE FROM "ichistory" WHERE (("catnum" = 'M1') AND ("costtype" = 2) AND ("extcost" = 6) AND ("glperiod" = 202405) )"
      R"(AND ("itemnum" = 'BOLT-1') AND ("jobnum" = ')" + job + R"(') AND ("locationnum" = 'MAIN') AND ("newavgcost" = 2) )"
      R"(AND ("phasenum" = '01-100') AND ("prevavgcost" = 2) AND ("prevmaxcost" = 2) AND ("prevmincost" = 2) )"
      R"(AND ("prevonhand" = 10) AND ("prevonhandvalue" = 20) AND ("quantity" = 3) AND ("serialnum" = 1) )"
      R"(AND ("transaction" = 10) AND ("unitcost" = 2)))",
      R"(DELETE FROM "jcdetail" WHERE (("billat" = 0) AND ("billcycle" = 0) AND ("billqty" = 0) AND ("catnum" = 'M1') )"
      R"(AND ("cost" = -6) AND ("date" = {d '2024-05-01'}) AND ("dateposted" = {d '2024-05-01'}) AND ("des1" = 'ITEM:BOLT-1') )"
      R"(AND ("glperiod" = 202405) AND ("hours" = 0) AND ("jcunique" = 0) AND ("jobnum" = ')" + job + R"(') AND ("phasenum" = '01-100') )"
      R"(AND ("quantity" = -3) AND ("serialNum" = 1) AND ("subtype" = 0) AND ("taxable" = 2) AND ("type" = 2) )"
      R"(AND ("usebillqty" = 0)))",
  };
}

// A refusal must leave the database as it was, wherever the bad movement stands. As the first
// movement it may write nothing at all; as the second, the writes of the valid movement before it
// must be undone.
TEST_P(InventoryChecks, EachCheckRefusesTheFirstOrALaterMovement) {
  struct Case {
    const char* name;
    std::function<void(Item&, Data&)> tweak;  // of the checked movement: PIPE-1, 4 out at cost 40
    // SQL run before the state is recorded; an empty string means that the seeded data is used as
    // it stands.
    const char* setup;
    const char* message;
  } cases[] = {
      {"location missing", [](Item& i, Data&) { i.CostsInventoryItemLedgerEntry.Ledger.Location.ExternalId = " \t "; },
       "", "Unable to identify location in ComputerEase from externalId: unable to find externalID on Zerv location"},
      {"location unknown", [](Item& i, Data&) { i.CostsInventoryItemLedgerEntry.Ledger.Location.ExternalId = "wh9"; }, "",
       "Unable to identify location in ComputerEase from externalId: selected location not found in ComputerEase"},
      {"item code missing", [](Item& i, Data&) { i.CostsInventoryItemLedgerEntry.Ledger.InventoryItem.ItemCode.Code = ""; },
       "", "Unable to get item code"},
      {"item unknown",
       [](Item& i, Data&) { i.CostsInventoryItemLedgerEntry.Ledger.InventoryItem.ItemCode.Code = "PIPE-9"; }, "",
       "Unable to get icitem data: icitem not found in database"},
      {"item code longer than the column",
       [](Item& i, Data&) {
         // The code starts with the stocked code PIPE-1. It must not be shortened to fit and then
         // matched to that item.
         i.CostsInventoryItemLedgerEntry.Ledger.InventoryItem.ItemCode.Code = "PIPE-1-WITH-A-VERY-LONG-CODE";
       },
       "", "Unable to get icitem data: icitem not found in database"},
      {"item inactive",
       [](Item& i, Data&) { i.CostsInventoryItemLedgerEntry.Ledger.InventoryItem.ItemCode.Code = "OLD-1"; }, "",
       "Item Code OLD-1 is Inactive in ComputerEase"},
      {"type in lower case", [](Item& i, Data&) { i.CostsInventoryItemLedgerEntry.Type = "debit"; }, "",
       "Ledger Entry type missingLedger Entry type missing"},
      {"job to job without a type",
       [](Item& i, Data&) {
         // A move between two jobs needs the type to know its direction. A TRANSFER without a
         // second job would pass with an empty type, since it can only go out of stock.
         i.CostsInventoryItemLedgerEntry.Action = "TRANSFER";
         i.CostsInventoryItemLedgerEntry.Type = "";
         i.DestinationInventoryItemLedger.Job.Code = "J200";
       },
       "", "Ledger Entry type missingLedger Entry type missing"},
      {"negative quantity", [](Item& i, Data&) { i.Quantity = -4; }, "",
       "Quantity of Item Code PIPE-1 must be a number of at least 0 (the ledger entry type gives the direction), not -4"},
      {"negative cost", [](Item& i, Data&) { i.ExtPriceIncludingTax = -40; }, "",
       "Cost of Item Code PIPE-1 must be a number of at least 0 (the ledger entry type gives the direction), not -40"},
      {"unit cost out of range", [](Item& i, Data&) { i.UnitPrice = 2e9; }, "",
       "Unable to count modified unit cost:input contains too many whole digits"},
      {"cost type unknown", [](Item& i, Data&) { i.CostType.Code = "Q"; }, "",
       "Unable to get cost type id:cost type not found in database"},
      {"cost type missing", [](Item& i, Data&) { i.CostType.Code = ""; }, "",
       "Unable to get cost type id:cost type code not provided"},
      {"no stock row at the location",
       [](Item& i, Data&) { i.CostsInventoryItemLedgerEntry.Ledger.Location.ExternalId = "wh2"; }, "",
       "Unable to get icstock data: 0 icstock rows for item PIPE-1 at location WH2 instead of one"},
      {"two stock rows at the location", [](Item&, Data&) {},
       "INSERT INTO icstock (itemnum, locationnum, onhand) VALUES ('PIPE-1', 'MAIN', 3);",
       "Unable to get icstock data: 2 icstock rows for item PIPE-1 at location MAIN instead of one"},
      {"job to job from an unknown job",
       [](Item& i, Data&) {
         // The job in the destination ledger is looked up as the source job of the move. The
         // order's own job J100 is valid, so the message speaks of the source job.
         i.CostsInventoryItemLedgerEntry.Action = "TRANSFER";
         i.DestinationInventoryItemLedger.Job.Code = "J999";
       },
       "", "Error when fetching source Job number:given job not found in database"},
      {"job to job on a general stock order without a job",
       [](Item& i, Data& d) {
         // A general stock order may come without a job, so the task's own checks let it pass and
         // a plain movement is written with an empty job number. The job is demanded once a
         // movement goes from job to job.
         i.CostsInventoryItemLedgerEntry.Action = "TRANSFER";
         i.DestinationInventoryItemLedger.Job.Code = "J200";
         d.Order.GeneralStock = true;
         d.Order.Job.Code = "";
       },
       "", "Job Code is required for a Job to Job Transfer"},
      {"on hand overflowing to infinity", [](Item& i, Data&) {
         // The setup puts 1.7e308 on hand and the movement adds as much again. The sum is beyond
         // the largest double, about 1.8e308, and becomes infinity, which is refused when the
         // icstock statement is built, so nothing of this movement is written.
         i.CostsInventoryItemLedgerEntry.Type = "DEBIT";
         i.Quantity = 1.7e308;
       },
       "UPDATE icitem SET onhand = 1.7e308 WHERE itemnum = 'PIPE-1';"
       "UPDATE icstock SET onhand = 1.7e308 WHERE itemnum = 'PIPE-1';",
       "Unable to insert icstock query:sql: column onhand of icstock: an infinite number cannot be written into a statement"},
  };
  for (const Case& c : cases) {
    for (const bool later : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (later ? ", in the second movement" : ", in the first movement"));
      // A new start for each run, so that neither the setup of one case nor the rows of its first
      // movement reach the next.
      reset();
      if (*c.setup) ce.exec(c.setup);
      std::vector<Move> moves = {{.line = 1, .item = "BOLT-1", .type = "DEBIT", .quantity = 3, .cost = 6},
                                 {.line = 2, .item = "PIPE-1", .type = "CREDIT", .quantity = 4, .cost = 40}};
      // Without the BOLT-1 movement the PIPE-1 one stands alone. In both runs it is the last item,
      // which is why the tweak is applied to back().
      if (!later) moves.erase(moves.begin());
      task = inventoryTask(moves);
      c.tweak(task.Data.Order.Items.back(), task.Data);
      // Recorded after the setup, so that rows the setup added or changed belong to the state that
      // must come back.
      const auto before = state();
      mavrel::testing::CaptureOutput caseOut;

      EXPECT_EQ(write(), (Result{"task-inv-1", "FAILED", "", "", c.message, ""}));
      // The job is read after the tweak, since the first movement is written with whatever job the
      // order has by then, an empty one in the general stock case.
      const std::vector<std::string> want =
          later ? boltWritesAndReverts(task.Data.Order.Job.Code) : std::vector<std::string>{};
      // Comparing the statements as well as the state tells a refusal that wrote nothing from one
      // that wrote and then undid its work.
      EXPECT_EQ(writesIn(caseOut.logLines()), want);
      EXPECT_EQ(state(), before);
    }
  }
}

// The order's job and the accounting period hold for the whole task and are checked once, ahead of
// the movements. The movement here is valid, so the failure can come from nothing else.
TEST_P(InventoryChecks, TaskChecksFailBeforeAnyMovement) {
  struct Case {
    const char* name;
    std::function<void(Data&)> tweak;
    const char* setup;
    const char* message;
  } cases[] = {
      {"unknown job", [](Data& d) { d.Order.Job.Code = "J999"; }, "",
       "Error when fetching Job number:given job not found in database"},
      {"general stock with a job checks the job",
       [](Data& d) {
         // General stock makes the job optional, not unchecked: a job that is given must still
         // exist.
         d.Order.GeneralStock = true;
         d.Order.Job.Code = "J999";
       },
       "", "Error when fetching Job number:given job not found in database"},
      {"no accounting period", [](Data&) {}, "DELETE FROM glinfo;",
       "Error while getting default accounting period: default accounting period not found in database"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    if (*c.setup) ce.exec(c.setup);
    task = inventoryTask({{.item = "PIPE-1", .type = "CREDIT", .quantity = 4, .cost = 40}});
    c.tweak(task.Data);
    const auto before = state();
    mavrel::testing::CaptureOutput caseOut;
    EXPECT_EQ(write(), (Result{"task-inv-1", "FAILED", "", "", c.message, ""}));
    // These failures come before any movement, so there are no writes and no undo statements
    // either.
    EXPECT_TRUE(writesIn(caseOut.logLines()).empty());
    EXPECT_EQ(state(), before);
  }
}

// Names each instance after its driver, so a failure shows which one it came from.
INSTANTIATE_TEST_SUITE_P(Drivers, InventoryChecks, ::testing::ValuesIn(kDrivers),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace mavrel::computerease::testing
