// The direction a ledger entry gives a movement, and the signed job-cost
// figures, for the combinations a whole adjustment cannot reach.
#include <gtest/gtest.h>

#include <cmath>

#include "computerease/inventory/insert_inventory_writer.h"

namespace mavrel::computerease {
namespace {

// A CREDIT takes stock out (-1) and charges the job (+1) under code 9; a DEBIT does the reverse
// under code 10. A TRANSFER without a second job goes out of stock even as a DEBIT, while one
// between jobs follows its type. Action and type must match in case.
TEST(InventoryFigures, LedgerEntriesGiveTheDirection) {
  struct Case {
    const char* name;
    const char* action;
    const char* type;
    const char* destinationJob;
    bool jobToJob;
    int stock, jc, transaction;  // stock 0: refused
  } cases[] = {
      {"CREDIT", "ISSUE", "CREDIT", "", false, -1, +1, 9},
      {"DEBIT", "RETURN", "DEBIT", "", false, +1, -1, 10},
      {"TRANSFER to stock without a type", "TRANSFER", "", "", false, -1, +1, 9},
      {"TRANSFER to stock as a DEBIT", "TRANSFER", "DEBIT", "", false, -1, +1, 9},
      {"job to job CREDIT", "TRANSFER", "CREDIT", "J200", true, -1, +1, 9},
      {"job to job DEBIT", "TRANSFER", "DEBIT", "J200", true, +1, -1, 10},
      {"job to job without a type", "TRANSFER", "", "J200", true, 0, 0, 0},
      {"a destination without TRANSFER is a plain CREDIT", "ISSUE", "CREDIT", "J200", false, -1, +1, 9},
      {"type in lower case", "ISSUE", "debit", "", false, 0, 0, 0},
      {"action in lower case is not a transfer", "transfer", "", "", false, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Item item;
    item.CostsInventoryItemLedgerEntry.Action = c.action;
    item.CostsInventoryItemLedgerEntry.Type = c.type;
    item.DestinationInventoryItemLedger.Job.Code = c.destinationJob;
    EXPECT_EQ(isJobToJob(item), c.jobToJob);
    auto m = getMultipliers(item);
    // A real direction is -1 or +1, so 0 is free to mark the refused cases.
    if (c.stock == 0) {
      ASSERT_FALSE(m);
      EXPECT_EQ(m.error().text(), "Ledger Entry type missing");
      continue;
    }
    ASSERT_TRUE(m) << m.error().text();
    EXPECT_EQ(m->stock, c.stock);
    EXPECT_EQ(m->jc, c.jc);
    EXPECT_EQ(getTransactionCode(*m), c.transaction);
  }
}

// The sign of the input is dropped and the multiplier's is used: -2.5 with +1 gives 2.5.
// Quantities are rounded to five decimals and costs to two.
TEST(InventoryFigures, JobCostTakesItsSignFromTheMultiplier) {
  EXPECT_EQ(correctQuantityForJCDetail(2.5, -1), -2.5);
  EXPECT_EQ(correctQuantityForJCDetail(-2.5, +1), 2.5);
  EXPECT_EQ(correctQuantityForJCDetail(1.234567, +1), 1.23457);
  EXPECT_EQ(*correctCostForJCDetail(30, -1), -30);
  EXPECT_EQ(*correctCostForJCDetail(-12.345, +1), 12.35);
  EXPECT_EQ(*correctCostForJCDetail(999999999.99, -1), -999999999.99);
  // Ten whole digits are too many. The value above, with nine, still passes.
  auto tooLarge = correctCostForJCDetail(1000000000, +1);
  ASSERT_FALSE(tooLarge);
  EXPECT_EQ(tooLarge.error().text(), "unable to compute roundedCost for jcdetail");
}

// Values below 0 count as 0 and values above 9 as 9.
TEST(InventoryFigures, QuantityDecimalsAreReadAsZeroToNine) {
  EXPECT_EQ(quantityDecimals(-3), 0);
  EXPECT_EQ(quantityDecimals(0), 0);
  EXPECT_EQ(quantityDecimals(4), 4);
  EXPECT_EQ(quantityDecimals(127), 9);
  // 10 - 2.5 is 7.5, which rounds to 8 without decimals. Taken literally, -1 decimals would give
  // 10.
  EXPECT_EQ(getNewOnHandQuantity(10, 2.5, -1, 0), 8);
  EXPECT_EQ(getNewOnHandQuantity(10, 2.5, -1, -1), 8) << "not rounded to tens";
  EXPECT_EQ(getNewOnHandQuantity(1.7e308, 1.7e308, +1, 2), HUGE_VAL) << "left for the statement to refuse";
}

}  // namespace
}  // namespace mavrel::computerease
