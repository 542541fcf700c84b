// Inventory adjustments that fail after writing: whichever statement fails,
// every row the task touched is back as it was; a revert that cannot finish
// says so.
#include "computerease/inventory/insert_inventory_adjustments.h"

namespace mavrel::computerease::testing {
namespace {

using InventoryRevert = InventoryWriterTest;

bool contains(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

// A stock issue, a return of an item never sold (NULL dates), a job-to-job
// move and a second movement of the first item.
const std::vector<Move> kFourMovements = {
    {.line = 1, .item = "PIPE-1", .type = "CREDIT", .quantity = 4, .cost = 40},
    {.line = 2, .item = "BOLT-1", .type = "DEBIT", .quantity = 3, .cost = 6},
    {.line = 3, .item = "PIPE-1", .type = "CREDIT", .quantity = 2, .cost = 20, .action = "TRANSFER", .sourceJob = "J200"},
    {.line = 4, .item = "PIPE-1", .type = "DEBIT", .quantity = 1, .cost = 10},
};

TEST_P(InventoryRevert, AFailureAtAnyStatementRestoresEveryTouchedRow) {
  struct Case {
    const char* name;
    const char* op;
    const char* table;
    const char* when;
    size_t reverts;  // statements recorded before the failing one
  } cases[] = {
      {"line 1 icstock", "UPDATE", "icstock", "NEW.itemnum = 'PIPE-1' AND NEW.onhand = 6", 0},
      {"line 1 icitem", "UPDATE", "icitem", "NEW.itemnum = 'PIPE-1' AND NEW.onhand = 6", 1},
      {"line 1 ichistory", "INSERT", "ichistory", "NEW.itemnum = 'PIPE-1' AND NEW.prevonhand = 10", 2},
      {"line 1 jcdetail", "INSERT", "jcdetail", "NEW.des1 = 'ITEM:PIPE-1' AND NEW.quantity = 4", 3},
      {"line 2 icstock", "UPDATE", "icstock", "NEW.itemnum = 'BOLT-1'", 4},
      {"line 2 icitem", "UPDATE", "icitem", "NEW.itemnum = 'BOLT-1'", 5},
      {"line 2 ichistory", "INSERT", "ichistory", "NEW.itemnum = 'BOLT-1'", 6},
      {"line 2 jcdetail", "INSERT", "jcdetail", "NEW.des1 = 'ITEM:BOLT-1'", 7},
      {"line 3 jcdetail of the source job", "INSERT", "jcdetail", "NEW.jobnum = 'J200'", 8},
      {"line 3 jcdetail of the order's job", "INSERT", "jcdetail", "NEW.des1 = 'ITEM:PIPE-1' AND NEW.quantity = 2", 9},
      // The item's rows already have their restores from line 1.
      {"line 4 icstock", "UPDATE", "icstock", "NEW.itemnum = 'PIPE-1' AND NEW.onhand = 7", 10},
      {"line 4 icitem", "UPDATE", "icitem", "NEW.itemnum = 'PIPE-1' AND NEW.onhand = 7", 10},
      {"line 4 ichistory", "INSERT", "ichistory", "NEW.itemnum = 'PIPE-1' AND NEW.prevonhand = 6", 10},
      {"line 4 jcdetail", "INSERT", "jcdetail", "NEW.des1 = 'ITEM:PIPE-1' AND NEW.quantity = -1", 11},
  };
  size_t index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    const auto before = state();
    ce.forceFailure(c.op, c.table, c.when, "forced failure");
    mavrel::testing::CaptureOutput caseOut;

    Result r = write(kFourMovements);
    EXPECT_EQ(r.Result, "FAILED");
    EXPECT_TRUE(startsWith(r.ErrorMessage, std::string("Unable to insert ") + c.table + " query:")) << r.ErrorMessage;
    EXPECT_TRUE(contains(r.ErrorMessage, "forced failure")) << r.ErrorMessage;
    const auto writes = writesIn(caseOut.logLines());
    EXPECT_EQ(writes.size(), index + 1 + c.reverts) << "the statements up to the failing one, then the reverts";
    ce.clearForcedFailures();
    EXPECT_EQ(state(), before);
    ++index;
  }
}

// A history or job-cost row that cannot be found right after it was written
// has no delete; the task fails and the rest is undone.
TEST_P(InventoryRevert, ARestoreThatCannotBeBuiltFailsTheTask) {
  struct Case {
    const char* name;
    const char* trigger;
    const char* message;
  } cases[] = {
      {"history row", "CREATE TRIGGER vanish AFTER INSERT ON ichistory BEGIN DELETE FROM ichistory WHERE serialnum = NEW.serialnum; END;",
       "Unable to generate ichistory revert queryError fetching ichistory entry serialnumsql: no rows in result set"},
      {"job-cost row", "CREATE TRIGGER vanish AFTER INSERT ON jcdetail BEGIN DELETE FROM jcdetail WHERE serialnum = NEW.serialnum; END;",
       "Unable to generate jcdetail revert queryerror fetching jcdetail entry serialnumsql: no rows in result set"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    const auto before = state();
    ce.exec(c.trigger);
    EXPECT_EQ(write({{.item = "PIPE-1", .type = "CREDIT", .quantity = 4, .cost = 40}}),
              (Result{"task-inv-1", "FAILED", "", "", c.message, ""}));
    ce.exec("DROP TRIGGER vanish");
    EXPECT_EQ(state(), before);
  }
}

// The job-cost row is built after the stock rows were updated.
TEST_P(InventoryRevert, ACostTooLargeForJobCostUndoesTheStockRows) {
  const auto before = state();
  EXPECT_EQ(write({{.item = "PIPE-1", .type = "CREDIT", .quantity = 4, .cost = 1e9}}),
            (Result{"task-inv-1", "FAILED", "", "", "Unable to insert jcdetail query:unable to compute roundedCost for jcdetail", ""}));
  const std::vector<std::string> want = {
      stockUpdate("PIPE-1", "MAIN", "6"),
      itemUpdate("PIPE-1", "6", "-999999900", "10"),
      stockUpdate("PIPE-1", "MAIN", "10", "{d '2024-03-01'}"),
      itemUpdate("PIPE-1", "10", "100", "10", "{d '2024-03-01'}"),
  };
  EXPECT_EQ(writesIn(out.logLines()), want);
  EXPECT_EQ(state(), before);
}

TEST_P(InventoryRevert, AFailingRestoreIsReportedInstead) {
  ce.forceFailure("INSERT", "jcdetail", "NEW.des1 = 'ITEM:BOLT-1'", "forced failure");
  ce.forceFailure("UPDATE", "icitem", "NEW.itemnum = 'PIPE-1' AND NEW.onhand = 10", "icitem is locked");
  Result r = write(kFourMovements);
  EXPECT_EQ(r.Result, "FAILED");
  EXPECT_TRUE(startsWith(r.ErrorMessage, "Unable to revert:unable to revert inventory query:")) << r.ErrorMessage;
  EXPECT_TRUE(contains(r.ErrorMessage, "icitem is locked")) << r.ErrorMessage;
  EXPECT_FALSE(contains(r.ErrorMessage, "forced failure")) << "the first failure is not reported";
  // The revert stops at the failing restore.
  const auto writes = writesIn(out.logLines());
  ASSERT_EQ(writes.size(), 8u + 2u);
  EXPECT_EQ(writes[8], stockUpdate("PIPE-1", "MAIN", "10", "{d '2024-03-01'}"));
  EXPECT_EQ(writes[9], itemUpdate("PIPE-1", "10", "100", "10", "{d '2024-03-01'}"));
  EXPECT_EQ(stock("PIPE-1"), (Rows{{"MAIN", "10.0", "2024-03-01"}}));
  EXPECT_EQ(item("PIPE-1"), (Rows{{"6.0", "60.0", "10.0", "2024-05-01"}})) << "left as the failed restore found it";
}

// Another program changed a row the task wrote: its delete finds nothing,
// which is reported rather than taken for an undone row.
TEST_P(InventoryRevert, ADeleteThatMatchesNoRowIsARevertFailure) {
  ce.exec("CREATE TRIGGER meddle AFTER INSERT ON ichistory WHEN NEW.itemnum = 'BOLT-1' BEGIN "
          "UPDATE jcdetail SET cost = 41 WHERE des1 = 'ITEM:PIPE-1' AND quantity = 4; END;");
  ce.forceFailure("UPDATE", "icstock", "NEW.itemnum = 'PIPE-1' AND NEW.onhand = 7", "forced failure");
  Result r = write(kFourMovements);
  EXPECT_EQ(r.Result, "FAILED");
  EXPECT_TRUE(startsWith(r.ErrorMessage, "Unable to revert:unable to revert inventory query:no row matched DELETE FROM \"jcdetail\""))
      << r.ErrorMessage;
  EXPECT_TRUE(contains(r.ErrorMessage, "(\"des1\" = 'ITEM:PIPE-1')")) << r.ErrorMessage;
  EXPECT_TRUE(contains(r.ErrorMessage, "(\"quantity\" = 4)")) << r.ErrorMessage;
}

// The same item moved twice: its rows go back to the figures from before the
// first movement, not to those between the two.
TEST_P(InventoryRevert, AnItemMovedTwiceIsRestoredToItsFirstFigures) {
  const auto before = state();
  ce.forceFailure("INSERT", "jcdetail", "NEW.quantity = -1", "forced failure");
  Result r = write({{.line = 1, .item = "PIPE-1", .type = "CREDIT", .quantity = 4, .cost = 40},
                    {.line = 2, .item = "PIPE-1", .type = "DEBIT", .quantity = 1, .cost = 10}});
  EXPECT_TRUE(startsWith(r.ErrorMessage, "Unable to insert jcdetail query:")) << r.ErrorMessage;
  std::vector<std::string> updates;
  for (const std::string& w : writesIn(out.logLines()))
    if (startsWith(w, "UPDATE")) updates.push_back(w);
  const std::vector<std::string> want = {
      stockUpdate("PIPE-1", "MAIN", "6"),
      itemUpdate("PIPE-1", "6", "60", "10"),
      stockUpdate("PIPE-1", "MAIN", "7"),
      itemUpdate("PIPE-1", "7", "70", "10"),
      stockUpdate("PIPE-1", "MAIN", "10", "{d '2024-03-01'}"),
      itemUpdate("PIPE-1", "10", "100", "10", "{d '2024-03-01'}"),
  };
  EXPECT_EQ(updates, want) << "one restore per row, with the first figures";
  ce.clearForcedFailures();
  EXPECT_EQ(state(), before);
}

// The location's row is restored to its own figures, the other location's
// row is not touched.
TEST_P(InventoryRevert, AnItemAtTwoLocationsIsRestoredPerLocation) {
  ce.exec("INSERT INTO icstock (itemnum, locationnum, onhand, lastsaledate) VALUES ('PIPE-1', 'WH2', 5, NULL);"
          "UPDATE icitem SET onhand = 15, onhandvalue = 150 WHERE itemnum = 'PIPE-1';");
  const auto before = state();
  ce.forceFailure("INSERT", "jcdetail", "", "forced failure");
  Result r = write({{.item = "PIPE-1", .type = "CREDIT", .quantity = 4, .cost = 40, .location = "WH2"}});
  EXPECT_TRUE(startsWith(r.ErrorMessage, "Unable to insert jcdetail query:")) << r.ErrorMessage;
  const auto writes = writesIn(out.logLines());
  ASSERT_GE(writes.size(), 6u);
  EXPECT_EQ(writes[4], stockUpdate("PIPE-1", "WH2", "5", "NULL"));
  EXPECT_EQ(writes[5], itemUpdate("PIPE-1", "15", "150", "10", "{d '2024-03-01'}"));
  ce.clearForcedFailures();
  EXPECT_EQ(state(), before);
}

INSTANTIATE_TEST_SUITE_P(Drivers, InventoryRevert, ::testing::ValuesIn(kDrivers),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace mavrel::computerease::testing
