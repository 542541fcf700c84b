// Inventory adjustments applied in full: the rows and the statement texts of
// issues to a job, returns from it, job-to-job moves and several movements.
#include <functional>

#include "computerease/inventory/insert_inventory_adjustments.h"

namespace mavrel::computerease::testing {
namespace {

// Compared as one whole log line: the adjacent literals join without a line break, so each piece
// but the last carries its own trailing comma and blank. The column order and the aliases are part
// of the expected text, and the item code is fixed, which ties the constant to PIPE-1.
const char* kItemSelect =
    R"(SELECT "itemnum" AS "ItemNum", "upcnum" AS "UpcNum", "barcode" AS "Barcode", "onhand" AS "OnHand", "cost" AS "Cost", )"
    R"("buyqty_maxdec" AS "BuyQtyMaxDec", "price1" AS "Price1", "type" AS "Type", "unitofmeasure" AS "UnitOfMeasure", )"
    R"("billclass" AS "BillClass", "isassembly" AS "IsAssembly", "onhandvalue" AS "OnHandValue", "billphase" AS "BillPhase", )"
    R"("billcat" AS "BillCat", "nongl" AS "NonGl", "mincost" AS "MinCost", "maxcost" AS "MaxCost", "status" AS "Status", )"
    R"("lastsaledate" AS "LastSaleDate" FROM "icitem" WHERE ("itemnum" = 'PIPE-1'))";

// The seeded history row values of PIPE-1 taken out by 4 at cost 40.
History pipeOut4() {
  // The figures hang together: unit cost is 40 / 4 = 10, the value before is 10 on hand at an
  // average of 10 = 100, and the new average is (100 - 40) / (10 - 4) = 10. A test that changes
  // quantity or cost has to change the derived fields with it.
  return {.item = "PIPE-1", .job = "J100", .transaction = "9", .quantity = "4", .unitCost = "10", .unitPrice = "15",
          .extCost = "40", .prevOnHand = "10", .prevAvg = "10", .prevValue = "100", .prevMin = "9", .prevMax = "11",
          .newAvg = "10"};
}
// BOLT-1 counts in whole units, so 10 - 2.5 = 7.5 is stored as 8. The value is not rounded that
// way: 20 - 5 = 15, and the new average 15 / 8 = 1.875 divides by the rounded quantity, not by
// 7.5.
History boltOut2_5() {
  return {.item = "BOLT-1", .job = "J100", .transaction = "9", .quantity = "2.5", .unitCost = "2", .unitPrice = "3",
          .extCost = "5", .prevOnHand = "10", .prevAvg = "2", .prevValue = "20", .prevMin = "2", .prevMax = "2",
          .newAvg = "1.875"};
}
// Takes the row by value and returns the changed copy, so a case states just the fields in which
// it differs from a base row. The callable must accept a History&; a lambda taking it by value
// would compile and change nothing.
template <typename F>
History with(History h, F change) {
  change(h);
  return h;
}

// Pins the complete statement sequence of one issue. The other tests here compare the writes
// alone, so a change to the reads or to their order shows up in this one.
TEST_P(InventoryWriterTest, IssuesStockToTheOrdersJob) {
  EXPECT_EQ(write({{.line = 1, .item = "PIPE-1", .type = "CREDIT", .quantity = 4, .cost = 40}}),
            (Result{"task-inv-1", "SUCCESS", "", "", "", ""}));
  // The checks and lookups come first, then the stock row, the item row, the history row and the
  // job-cost row. Both updates follow a read of the row they change. Both inserts are followed by
  // a lookup of the new row's serial number, which the revert needs to build its delete.
  const std::vector<std::string> want = {
      R"(SELECT "jobnum" FROM "jcjob" WHERE ("jobnum" = 'J100'))",
      R"(SELECT "glperiod" FROM "glinfo")",
      R"(SELECT "locationnum" FROM "iclocation" WHERE ("locationnum" = 'MAIN'))",
      kItemSelect,
      R"(SELECT "id" FROM "jccosttype" WHERE ("code" = 'M'))",
      R"(SELECT "itemnum" AS "ItemNum", "locationnum" AS "LocationNum", "onhand" AS "OnHand", "lastsaledate" AS "LastSaleDate" )"
      R"(FROM "icstock" WHERE (("itemnum" = 'PIPE-1') AND ("locationnum" = 'MAIN')))",
      "Starting To Job/From Job Transfer",
      // Each row is read with the values its update writes, for the task
      // ledger's compare-and-set restore.
      R"(SELECT "lastsaledate", "onhand", {d '2024-05-01'}, 6 FROM "icstock" WHERE (("itemnum" = 'PIPE-1') AND )"
      R"(("locationnum" = 'MAIN')))",
      stockUpdate("PIPE-1", "MAIN", "6"),
      R"(SELECT "cost", "lastsaledate", "onhand", "onhandvalue", 10, {d '2024-05-01'}, 6, 60 FROM "icitem" WHERE )"
      R"(("itemnum" = 'PIPE-1'))",
      itemUpdate("PIPE-1", "6", "60", "10"),
      historyMark(),
      historyInsert(pipeOut4()),
      historySerial("PIPE-1"),
      jobCostMark(),
      jobCostInsert("PIPE-1", "J100", "4", "40", "10"),
      jobCostSerial("PIPE-1"),
  };
  // An exact comparison of all captured lines, progress message included: an extra, missing or
  // reordered line fails the test.
  EXPECT_EQ(out.logLines(), want);
  // On hand, value, average cost and last sale date: 10 - 4 = 6, 100 - 40 = 60 and 60 / 6 = 10.
  // Numbers read back from the rows carry a decimal point, while the statement texts write a plain
  // 6.
  EXPECT_EQ(item("PIPE-1"), (Rows{{"6.0", "60.0", "10.0", "2024-05-01"}}));
  EXPECT_EQ(stock("PIPE-1"), (Rows{{"MAIN", "6.0", "2024-05-01"}}));
  // The quantity is followed by the on hand before the movement (10) and the average after it; the
  // last column is the tax code.
  EXPECT_EQ(history(), (Rows{{"PIPE-1", "MAIN", "J100", "9", "4.0", "10.0", "10.0", "ST"}}));
  // Quantity and cost are positive for a charge to the job and negative for a credit; the unit
  // cost stays positive in both directions.
  EXPECT_EQ(jobCost(), (Rows{{"ITEM:PIPE-1", "J100", "4.0", "40.0", "2", "10.0", "0"}}));
}

// One movement per case, checked twice: by the statements it logs and by the rows it leaves. Both
// are needed, since a right statement text does not show that the row was matched, and right rows
// do not show how they came about.
TEST_P(InventoryWriterTest, OneMovement) {
  struct Case {
    const char* name;
    Move move;
    // Runs after the task is built and before it is written, so it can alter the order as well as
    // the seeded rows. nullptr leaves both as they are.
    std::function<void(Task&, const CeDatabase&)> setup;
    // The writes in the order they are logged; the reads are filtered out before the comparison.
    std::vector<std::string> writes;
    std::string itemCode;
    // The item and stock rows are those of itemCode. The history and job-cost rows are read
    // without an item filter, so an empty list means that no such row was written at all.
    Rows item, stock, history, jobCost;
  } cases[] = {
      {"CREDIT with 2 decimals takes out of stock and charges the job",
       {.item = "PIPE-1", .type = "CREDIT", .quantity = 4, .cost = 40},
       nullptr,
       {stockUpdate("PIPE-1", "MAIN", "6"), itemUpdate("PIPE-1", "6", "60", "10"), historyInsert(pipeOut4()),
        jobCostInsert("PIPE-1", "J100", "4", "40", "10")},
       "PIPE-1",
       {{"6.0", "60.0", "10.0", "2024-05-01"}},
       {{"MAIN", "6.0", "2024-05-01"}},
       {{"PIPE-1", "MAIN", "J100", "9", "4.0", "10.0", "10.0", "ST"}},
       {{"ITEM:PIPE-1", "J100", "4.0", "40.0", "2", "10.0", "0"}}},
      {"DEBIT with 2 decimals puts back into stock and credits the job",
       {.item = "PIPE-1", .type = "DEBIT", .quantity = 4, .cost = 40},
       nullptr,
       {stockUpdate("PIPE-1", "MAIN", "14"), itemUpdate("PIPE-1", "14", "140", "10"),
        historyInsert(with(pipeOut4(), [](History& h) { h.transaction = "10"; })),
        jobCostInsert("PIPE-1", "J100", "-4", "-40", "10")},
       "PIPE-1",
       {{"14.0", "140.0", "10.0", "2024-05-01"}},
       {{"MAIN", "14.0", "2024-05-01"}},
       {{"PIPE-1", "MAIN", "J100", "10", "4.0", "10.0", "10.0", "ST"}},
       {{"ITEM:PIPE-1", "J100", "-4.0", "-40.0", "2", "10.0", "0"}}},
      {"CREDIT with 0 decimals rounds 7.5 on hand to 8",
       {.item = "BOLT-1", .type = "CREDIT", .quantity = 2.5, .cost = 5},
       nullptr,
       {stockUpdate("BOLT-1", "MAIN", "8"), itemUpdate("BOLT-1", "8", "15", "1.875"), historyInsert(boltOut2_5()),
        jobCostInsert("BOLT-1", "J100", "2.5", "5", "2")},
       "BOLT-1",
       {{"8.0", "15.0", "1.875", "2024-05-01"}},
       {{"MAIN", "8.0", "2024-05-01"}},
       {{"BOLT-1", "MAIN", "J100", "9", "2.5", "10.0", "1.875", "ST"}},
       {{"ITEM:BOLT-1", "J100", "2.5", "5.0", "2", "2.0", "0"}}},
      {"DEBIT with 0 decimals rounds 12.5 on hand half away from zero",
       {.item = "BOLT-1", .type = "DEBIT", .quantity = 2.5, .cost = 5},
       nullptr,
       {stockUpdate("BOLT-1", "MAIN", "13"), itemUpdate("BOLT-1", "13", "25", "1.92308"),
        historyInsert(with(boltOut2_5(), [](History& h) {
          // The return raises the value to 20 + 5 = 25 and the on hand to 12.5, stored as 13. The
          // average is 25 / 13, written as 1.92308. Rounding half to even would store 12 and
          // change all of these figures.
          h.transaction = "10";
          h.newAvg = "1.92308";
        })),
        jobCostInsert("BOLT-1", "J100", "-2.5", "-5", "2")},
       "BOLT-1",
       {{"13.0", "25.0", "1.92308", "2024-05-01"}},
       {{"MAIN", "13.0", "2024-05-01"}},
       {{"BOLT-1", "MAIN", "J100", "10", "2.5", "10.0", "1.92308", "ST"}},
       {{"ITEM:BOLT-1", "J100", "-2.5", "-5.0", "2", "2.0", "0"}}},
      {"on hand reaching 0 keeps the previous average whatever value remains",
       {.item = "PIPE-1", .type = "CREDIT", .quantity = 10, .cost = 95},
       nullptr,
       {stockUpdate("PIPE-1", "MAIN", "0"), itemUpdate("PIPE-1", "0", "5", "10"),
        historyInsert(with(pipeOut4(), [](History& h) {
          // 95 / 10 gives a unit cost of 9.5. The value drops to 100 - 95 = 5 with nothing on
          // hand, so there is no quantity to divide by and newAvg keeps the 10 of the base row.
          h.quantity = "10";
          h.unitCost = "9.5";
          h.extCost = "95";
        })),
        jobCostInsert("PIPE-1", "J100", "10", "95", "9.5")},
       "PIPE-1",
       {{"0.0", "5.0", "10.0", "2024-05-01"}},
       {{"MAIN", "0.0", "2024-05-01"}},
       {{"PIPE-1", "MAIN", "J100", "9", "10.0", "10.0", "10.0", "ST"}},
       {{"ITEM:PIPE-1", "J100", "10.0", "95.0", "2", "9.5", "0"}}},
      {"on hand going negative",
       {.item = "PIPE-1", .type = "CREDIT", .quantity = 12, .cost = 120},
       nullptr,
       {stockUpdate("PIPE-1", "MAIN", "-2"), itemUpdate("PIPE-1", "-2", "-20", "10"),
        historyInsert(with(pipeOut4(), [](History& h) {
          // Stock may be overdrawn: 10 - 12 = -2 and 100 - 120 = -20. Both are negative, so the
          // average -20 / -2 = 10 is positive and is taken as computed. The unit cost 120 / 12 is
          // still the 10 of the base row.
          h.quantity = "12";
          h.extCost = "120";
        })),
        jobCostInsert("PIPE-1", "J100", "12", "120", "10")},
       "PIPE-1",
       {{"-2.0", "-20.0", "10.0", "2024-05-01"}},
       {{"MAIN", "-2.0", "2024-05-01"}},
       {{"PIPE-1", "MAIN", "J100", "9", "12.0", "10.0", "10.0", "ST"}},
       {{"ITEM:PIPE-1", "J100", "12.0", "120.0", "2", "10.0", "0"}}},
      {"an average that would turn negative keeps the previous one",
       {.item = "PIPE-1", .type = "CREDIT", .quantity = 4, .cost = 120},
       nullptr,
       {stockUpdate("PIPE-1", "MAIN", "6"), itemUpdate("PIPE-1", "6", "-20", "10"),
        historyInsert(with(pipeOut4(), [](History& h) {
          // 120 / 4 gives a unit cost of 30. The value becomes 100 - 120 = -20 with 6 on hand, and
          // -20 / 6 would be a negative average, so the previous 10 stays. The negative value
          // itself is still stored.
          h.unitCost = "30";
          h.extCost = "120";
        })),
        jobCostInsert("PIPE-1", "J100", "4", "120", "30")},
       "PIPE-1",
       {{"6.0", "-20.0", "10.0", "2024-05-01"}},
       {{"MAIN", "6.0", "2024-05-01"}},
       {{"PIPE-1", "MAIN", "J100", "9", "4.0", "10.0", "10.0", "ST"}},
       {{"ITEM:PIPE-1", "J100", "4.0", "120.0", "2", "30.0", "0"}}},
      {"TRANSFER without a destination and without a type takes out of stock",
       {.item = "PIPE-1", .type = "", .quantity = 4, .cost = 40, .action = "TRANSFER"},
       nullptr,
       {stockUpdate("PIPE-1", "MAIN", "6"), itemUpdate("PIPE-1", "6", "60", "10"), historyInsert(pipeOut4()),
        jobCostInsert("PIPE-1", "J100", "4", "40", "10")},
       "PIPE-1",
       {{"6.0", "60.0", "10.0", "2024-05-01"}},
       {{"MAIN", "6.0", "2024-05-01"}},
       {{"PIPE-1", "MAIN", "J100", "9", "4.0", "10.0", "10.0", "ST"}},
       {{"ITEM:PIPE-1", "J100", "4.0", "40.0", "2", "10.0", "0"}}},
      {"TRANSFER without a destination takes out of stock even as a DEBIT",
       {.item = "PIPE-1", .type = "DEBIT", .quantity = 4, .cost = 40, .action = "TRANSFER"},
       nullptr,
       {stockUpdate("PIPE-1", "MAIN", "6"), itemUpdate("PIPE-1", "6", "60", "10"), historyInsert(pipeOut4()),
        jobCostInsert("PIPE-1", "J100", "4", "40", "10")},
       "PIPE-1",
       {{"6.0", "60.0", "10.0", "2024-05-01"}},
       {{"MAIN", "6.0", "2024-05-01"}},
       {{"PIPE-1", "MAIN", "J100", "9", "4.0", "10.0", "10.0", "ST"}},
       {{"ITEM:PIPE-1", "J100", "4.0", "40.0", "2", "10.0", "0"}}},
      {"job to job moves job cost only, out of the source job and into the order's",
       {.item = "PIPE-1", .type = "CREDIT", .quantity = 4, .cost = 40, .action = "TRANSFER", .sourceJob = "J200"},
       nullptr,
       {jobCostInsert("PIPE-1", "J200", "-4", "-40", "10"), jobCostInsert("PIPE-1", "J100", "4", "40", "10")},
       "PIPE-1",
       {{"10.0", "100.0", "10.0", "2024-03-01"}},
       {{"MAIN", "10.0", "2024-03-01"}},
       {},
       {{"ITEM:PIPE-1", "J200", "-4.0", "-40.0", "2", "10.0", "0"}, {"ITEM:PIPE-1", "J100", "4.0", "40.0", "2", "10.0", "0"}}},
      {"tax paid directly: the price without tax, and no tax code on the history",
       {.item = "PIPE-1", .type = "CREDIT", .quantity = 4, .cost = 40},
       [](Task& t, const CeDatabase&) {
         // The two prices must differ for this case to prove anything: 42.4 includes tax, while
         // the value, the history and the job cost are all expected to move by 40.
         t.Data.AgentData.TaxAsDirectPayCode = true;
         t.Data.Order.Items[0].ExtPriceIncludingTax = 42.4;
       },
       {stockUpdate("PIPE-1", "MAIN", "6"), itemUpdate("PIPE-1", "6", "60", "10"),
        historyInsert(with(pipeOut4(), [](History& h) { h.taxCode = ""; })),
        jobCostInsert("PIPE-1", "J100", "4", "40", "10")},
       "PIPE-1",
       {{"6.0", "60.0", "10.0", "2024-05-01"}},
       {{"MAIN", "6.0", "2024-05-01"}},
       {{"PIPE-1", "MAIN", "J100", "9", "4.0", "10.0", "10.0", ""}},
       {{"ITEM:PIPE-1", "J100", "4.0", "40.0", "2", "10.0", "0"}}},
      {"the price with tax is the cost when tax is linked",
       {.item = "PIPE-1", .type = "CREDIT", .quantity = 4, .cost = 40},
       [](Task& t, const CeDatabase&) { t.Data.Order.Items[0].ExtPrice = 37.5; },
       {stockUpdate("PIPE-1", "MAIN", "6"), itemUpdate("PIPE-1", "6", "60", "10"),
        historyInsert(with(pipeOut4(), [](History& h) { h.extCost = "37.5"; })),
        jobCostInsert("PIPE-1", "J100", "4", "40", "10")},
       "PIPE-1",
       {{"6.0", "60.0", "10.0", "2024-05-01"}},
       {{"MAIN", "6.0", "2024-05-01"}},
       {{"PIPE-1", "MAIN", "J100", "9", "4.0", "10.0", "10.0", "ST"}},
       {{"ITEM:PIPE-1", "J100", "4.0", "40.0", "2", "10.0", "0"}}},
      {"general stock order without a job",
       {.item = "PIPE-1", .type = "CREDIT", .quantity = 4, .cost = 40},
       [](Task& t, const CeDatabase&) {
         // Both settings are needed: the empty job code is accepted because the order is for
         // general stock. The history and job-cost rows are still written, with an empty job.
         t.Data.Order.GeneralStock = true;
         t.Data.Order.Job.Code = "";
       },
       {stockUpdate("PIPE-1", "MAIN", "6"), itemUpdate("PIPE-1", "6", "60", "10"),
        historyInsert(with(pipeOut4(), [](History& h) { h.job = ""; })), jobCostInsert("PIPE-1", "", "4", "40", "10")},
       "PIPE-1",
       {{"6.0", "60.0", "10.0", "2024-05-01"}},
       {{"MAIN", "6.0", "2024-05-01"}},
       {{"PIPE-1", "MAIN", "", "9", "4.0", "10.0", "10.0", "ST"}},
       {{"ITEM:PIPE-1", "", "4.0", "40.0", "2", "10.0", "0"}}},
      {"a decimals setting below 0 counts as whole units",
       {.item = "BOLT-1", .type = "CREDIT", .quantity = 2.5, .cost = 5},
       [](Task&, const CeDatabase& ce) { ce.exec("UPDATE icitem SET buyqty_maxdec = -1 WHERE itemnum = 'BOLT-1'"); },
       {stockUpdate("BOLT-1", "MAIN", "8"), itemUpdate("BOLT-1", "8", "15", "1.875"), historyInsert(boltOut2_5()),
        jobCostInsert("BOLT-1", "J100", "2.5", "5", "2")},
       "BOLT-1",
       {{"8.0", "15.0", "1.875", "2024-05-01"}},
       {{"MAIN", "8.0", "2024-05-01"}},
       {{"BOLT-1", "MAIN", "J100", "9", "2.5", "10.0", "1.875", "ST"}},
       {{"ITEM:BOLT-1", "J100", "2.5", "5.0", "2", "2.0", "0"}}},
      {"a decimals setting above 9 rounds to 9 decimals",
       {.item = "PIPE-1", .type = "CREDIT", .quantity = 4e-10, .cost = 0},
       [](Task&, const CeDatabase& ce) { ce.exec("UPDATE icitem SET buyqty_maxdec = 20 WHERE itemnum = 'PIPE-1'"); },
       {stockUpdate("PIPE-1", "MAIN", "10"), itemUpdate("PIPE-1", "10", "100", "10"),
        historyInsert(with(pipeOut4(), [](History& h) {
          // 10 - 0.0000000004 = 9.9999999996, which is 10 at 9 decimals; keeping 20 decimals would
          // store the unrounded figure. The history keeps the quantity as given, while the
          // job-cost row shows it as 0.
          h.quantity = "0.0000000004";
          h.unitCost = "0";
          h.extCost = "0";
        })),
        jobCostInsert("PIPE-1", "J100", "0", "0", "0")},
       "PIPE-1",
       {{"10.0", "100.0", "10.0", "2024-05-01"}},
       {{"MAIN", "10.0", "2024-05-01"}},
       {{"PIPE-1", "MAIN", "J100", "9", "4.0e-10", "10.0", "10.0", "ST"}},
       {{"ITEM:PIPE-1", "J100", "0.0", "0.0", "2", "0.0", "0"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Back to the seeded rows before each case. Otherwise the on hand, value and average would
    // carry over from the case before, and the unfiltered history and job-cost reads would return
    // its rows too.
    reset();
    task = inventoryTask({c.move});
    // An empty std::function throws when called, so cases with nullptr have to be skipped here.
    if (c.setup) c.setup(task, ce);
    // A new capture per case, opened after the setup. One capture for the whole loop would add the
    // writes of earlier cases to the list compared below.
    mavrel::testing::CaptureOutput caseOut;
    EXPECT_EQ(write(), (Result{"task-inv-1", "SUCCESS", "", "", "", ""}));
    EXPECT_EQ(writesIn(caseOut.logLines()), c.writes);
    EXPECT_EQ(item(c.itemCode), c.item);
    EXPECT_EQ(stock(c.itemCode), c.stock);
    // Catches surplus rows as well as wrong ones. The job-to-job case relies on it: it expects no
    // history row, and two job-cost rows with the source job's first.
    EXPECT_EQ(history(), c.history);
    EXPECT_EQ(jobCost(), c.jobCost);
  }
}

// The rows this order writes are covered in OneMovement; here the point is the log. The first line
// must be the skip message, in the place where an order with a job logs its SELECT on jcjob.
TEST_P(InventoryWriterTest, GeneralStockWithoutAJobSkipsTheJobCheck) {
  task = inventoryTask({{.item = "PIPE-1", .type = "CREDIT", .quantity = 4, .cost = 40}});
  task.Data.Order.GeneralStock = true;
  task.Data.Order.Job.Code = "";
  EXPECT_EQ(write().Result, "SUCCESS");
  // ASSERT rather than EXPECT, because the next line reads element 0, which does not exist in an
  // empty log.
  ASSERT_FALSE(out.logLines().empty());
  EXPECT_EQ(out.logLines()[0], "Job check skipped because Job Code is empty and it is general stock order.");
}

// Movements apply in line order, each on the figures the one before left.
TEST_P(InventoryWriterTest, MovementsRunInLineOrder) {
  EXPECT_EQ(write({
                {.line = 3, .item = "PIPE-1", .type = "DEBIT", .quantity = 1, .cost = 10},
                {.line = 1, .item = "PIPE-1", .type = "CREDIT", .quantity = 4, .cost = 40},
                {.line = 2, .item = "BOLT-1", .type = "CREDIT", .quantity = 2.5, .cost = 5},
            }),
            (Result{"task-inv-1", "SUCCESS", "", "", "", ""}));
  const std::vector<std::string> want = {
      stockUpdate("PIPE-1", "MAIN", "6"),
      itemUpdate("PIPE-1", "6", "60", "10"),
      historyInsert(pipeOut4()),
      jobCostInsert("PIPE-1", "J100", "4", "40", "10"),
      stockUpdate("BOLT-1", "MAIN", "8"),
      itemUpdate("BOLT-1", "8", "15", "1.875"),
      historyInsert(boltOut2_5()),
      jobCostInsert("BOLT-1", "J100", "2.5", "5", "2"),
      stockUpdate("PIPE-1", "MAIN", "7"),
      itemUpdate("PIPE-1", "7", "70", "10"),
      historyInsert(with(pipeOut4(), [](History& h) {
        h.transaction = "10";
        h.quantity = "1";
        h.extCost = "10";
        h.prevOnHand = "6";
        h.prevValue = "60";
      })),
      jobCostInsert("PIPE-1", "J100", "-1", "-10", "10"),
  };
  EXPECT_EQ(writesIn(out.logLines()), want);
  EXPECT_EQ(item("PIPE-1"), (Rows{{"7.0", "70.0", "10.0", "2024-05-01"}}));
  EXPECT_EQ(stock("PIPE-1"), (Rows{{"MAIN", "7.0", "2024-05-01"}}));
  // The history rows appear in line order too, and the third shows 6.0 as its on hand before the
  // movement.
  EXPECT_EQ(history(), (Rows{{"PIPE-1", "MAIN", "J100", "9", "4.0", "10.0", "10.0", "ST"},
                             {"BOLT-1", "MAIN", "J100", "9", "2.5", "10.0", "1.875", "ST"},
                             {"PIPE-1", "MAIN", "J100", "10", "1.0", "6.0", "10.0", "ST"}}));
}

// The location's row moves by the movement alone; the item's totals hold all
// of its locations.
TEST_P(InventoryWriterTest, AnItemAtTwoLocationsChangesOnlyTheMovedLocation) {
  // The item's totals are raised along with the new location row, to 10 + 5 = 15 on hand and 15 *
  // 10 = 150 in value. Without the second statement they would no longer be the sum of the two
  // locations.
  ce.exec("INSERT INTO icstock (itemnum, locationnum, onhand, lastsaledate) VALUES ('PIPE-1', 'WH2', 5, NULL);"
          "UPDATE icitem SET onhand = 15, onhandvalue = 150 WHERE itemnum = 'PIPE-1';");
  // The blanks and the lower case are deliberate: the movement has to find the row stored as WH2,
  // and the statements have to carry that spelling.
  EXPECT_EQ(write({{.item = "PIPE-1", .type = "CREDIT", .quantity = 4, .cost = 40, .location = " wh2 "}}),
            (Result{"task-inv-1", "SUCCESS", "", "", "", ""}));
  const std::vector<std::string> want = {
      stockUpdate("PIPE-1", "WH2", "1"),
      itemUpdate("PIPE-1", "11", "110", "10"),
      historyInsert(with(pipeOut4(), [](History& h) {
        // The history records the item's total before the movement, 15 worth 150, even though the
        // movement is at WH2, which held 5. The stock row goes from 5 to 1 and the item from 15 to
        // 11, worth 110, for an average of 10.
        h.location = "WH2";
        h.prevOnHand = "15";
        h.prevValue = "150";
      })),
      jobCostInsert("PIPE-1", "J100", "4", "40", "10"),
  };
  EXPECT_EQ(writesIn(out.logLines()), want);
  // MAIN keeps its old sale date as well as its quantity, which shows that its row was not written
  // with unchanged figures.
  EXPECT_EQ(stock("PIPE-1"), (Rows{{"MAIN", "10.0", "2024-03-01"}, {"WH2", "1.0", "2024-05-01"}}));
  EXPECT_EQ(item("PIPE-1"), (Rows{{"11.0", "110.0", "10.0", "2024-05-01"}}));
}

// An empty list is a success, not an error, and leaves the stored rows as they were.
TEST_P(InventoryWriterTest, ATaskWithoutMovementsSucceedsWithoutWriting) {
  const auto before = state();
  EXPECT_EQ(write({}), (Result{"task-inv-1", "SUCCESS", "", "", "", ""}));
  // Reads are allowed here; it is the list of writes that must be empty.
  EXPECT_TRUE(writesIn(out.logLines()).empty());
  EXPECT_EQ(state(), before);
}

// Runs the suite once per driver. The lambda makes the driver's name the suffix of the test name,
// so the entries of kDrivers must be unique and hold only letters, digits and underscores, as
// googletest requires.
INSTANTIATE_TEST_SUITE_P(Drivers, InventoryWriterTest, ::testing::ValuesIn(kDrivers),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace mavrel::computerease::testing
