// Invoices billed against a purchase order: posting rows, PO distributions,
// the billed quantities and outstanding tax, committed job cost and lots.
#include <algorithm>
#include <functional>

#include "computerease/invoice/insert_invoice_tasks.h"

namespace mavrel::computerease::testing {
namespace {

// Starts each test with the sample purchase order already written and a task that bills it. Tests
// that reset the database have to write an order again before they bill.
class InvoicePOTest : public InvoiceWriterTest {
 protected:
  InvoicePOTest() {
    writeSamplePO();
    task = poInvoiceTask();
  }
  // Reads both places where a PO line's quantities are kept, since the writer updates icpodist and
  // icpoitem separately and they must agree. Callers index the columns by position: 1 to 3 are the
  // icpodist values, 4 and 5 the icpoitem ones. The inner join drops a line that lacks either row.
  Rows poLines() const {
    return ce.rows("SELECT d.itemid, d.outstanding, d.received, d.outstandingtax, i.outstanding, i.received "
                   "FROM icpodist d JOIN icpoitem i ON i.ponum = d.ponum AND i.itemid = d.itemid "
                   "WHERE d.ponum = 'PO-100' ORDER BY d.itemid");
  }
};

TEST_P(InvoicePOTest, PartialAndOverBilling) {
  const Rows before = poLines();
  ASSERT_EQ(before.size(), 2u);
  const std::string committedTaxable =
      "SELECT serialnum, taxable FROM jcdetail WHERE type = 20 AND invnum = '' AND ponum = 'PO-100' ORDER BY serialnum";
  const Rows committedBefore = ce.rows(committedTaxable);

  ASSERT_EQ(write(), (Result{"task-inv-2", "SUCCESS", "", "", "", ""}));

  // The header amount is the sum of both lines with tax: 108.25 + 125 = 233.25.
  EXPECT_EQ(rows("SELECT entryfrom, ponum, amount FROM apvoucher WHERE invnum = 'INV-2'"),
            (Rows{{"4", "PO-100", "233.25"}}));
  EXPECT_EQ(rows("SELECT sequence, amount, quantity, poitemid, podistid, costtype FROM apvoucherdist ORDER BY sequence"),
            (Rows{{"1", "108.25", "5.0", "1", "1", "5"}, {"2", "125.0", "50.0", "2", "1", "2"}}));
  // Each line posts twice: its cost under its own cost type, and the negated amount under type 21.
  // The quantity stays positive in both, unlike in jcdetail below. All four rows share jcunique
  // 1002, whereas jcdetail uses a separate value for each line.
  EXPECT_EQ(rows("SELECT phasenum, costtype, amount, quantity, invnum, ponum, des2, jcunique FROM appostjc ORDER BY rowid"),
            (Rows{{"01-100", "5", "108.25", "5.0", "INV-2", "PO-100", "Copper and fittings, part 1", "1002"},
                  {"01-100", "21", "-108.25", "5.0", "INV-2", "PO-100", "Copper and fittings, part 1", "1002"},
                  {"01-200", "2", "125.0", "50.0", "INV-2", "PO-100", "Copper and fittings, part 1", "1002"},
                  {"01-200", "21", "-125.0", "50.0", "INV-2", "PO-100", "Copper and fittings, part 1", "1002"}}));
  // Units C: the price per hundred becomes a price per unit.
  EXPECT_EQ(rows("SELECT vouchernum, id, itemid, distid, qty, price, tax, serialnum FROM appodist ORDER BY rowid"),
            (Rows{{"5001", "1", "1", "1", "5.0", "20.0", "0.0", ""}, {"5001", "1", "2", "1", "50.0", "2.5", "0.0", ""}}));
  // Each line yields three rows: the cost, then types 22 and 21 with cost and quantity negated.
  // Only the negated rows carry the PO line's jcunique; the cost row has 0.
  EXPECT_EQ(rows("SELECT type, subtype, cost, quantity, jcunique, phasenum, who FROM jcdetail WHERE invnum = 'INV-2' "
                 "ORDER BY serialnum"),
            (Rows{{"5", "0", "108.25", "5.0", "0", "01-100", "Acme Supply"},
                  {"22", "0", "-108.25", "-5.0", "1001", "01-100", "Acme Supply"},
                  {"21", "0", "-108.25", "-5.0", "1001", "01-100", "Acme Supply"},
                  {"2", "0", "125.0", "50.0", "0", "01-200", "Acme Supply"},
                  {"22", "0", "-125.0", "-50.0", "1002", "01-200", "Acme Supply"},
                  {"21", "0", "-125.0", "-50.0", "1002", "01-200", "Acme Supply"}}));
  // Line 1: 5 of 10 billed, tax 100 x 0.0825 no longer outstanding. Line 2:
  // 50 of 40 billed, the outstanding quantity goes below zero.
  const Rows after = poLines();
  EXPECT_EQ(after[0][1], "5.0");
  EXPECT_EQ(after[0][2], "5.0");
  // Checked as a difference of doubles, because the stored tax is a floating-point result that
  // need not print exactly.
  EXPECT_DOUBLE_EQ(std::stod(before[0][3]) - std::stod(after[0][3]), 8.25);
  EXPECT_EQ(after[0][4], "5.0");
  EXPECT_EQ(after[0][5], "5.0");
  EXPECT_EQ(after[1][1], "-10.0");
  EXPECT_EQ(after[1][2], "50.0");
  EXPECT_EQ(after[1][3], before[1][3]) << "no tax rate on line 2";
  EXPECT_EQ(after[1][4], "-10.0");
  // Only line 1's committed row has subtype 5 and is found.
  const Rows committed = ce.rows(committedTaxable);
  // The committed row's taxable falls by the line's cost including tax, from 0 to -108.25.
  EXPECT_EQ(committed[0][1], "-108.25");
  EXPECT_EQ(committed[1][1], committedBefore[1][1]);
  EXPECT_EQ(statementsIn(out.logLines(), "Unable to find committed jcreport for PO").size(), 1u);
  EXPECT_EQ(rows("SELECT ponum, invnum, des, vennum, date, type, amount FROM icpohist WHERE invnum = 'INV-2'"),
            (Rows{{"PO-100", "INV-2", "Copper and fittings", "V100", "2024-05-10", "1", "233.25"}}));

  EXPECT_EQ(statementsIn(out.logLines(), "UPDATE"),
            (std::vector<std::string>{
                R"(UPDATE "jcdetail" SET "taxable"=taxable - 108.25 WHERE ("serialnum" = )" + committedBefore[0][0] + ")",
                R"(UPDATE "icpodist" SET "outstanding"=outstanding - 5,"outstandingtax"=outstandingtax - 8.25,)"
                R"("received"=received + 5 WHERE (("ponum" = 'PO-100') AND ("jobnum" = 'J100') AND ("itemid" = 1)))",
                R"(UPDATE "icpoitem" SET "outstanding"=outstanding - 5,"received"=received + 5 WHERE )"
                R"((("ponum" = 'PO-100') AND ("order" = 0)))",
                R"(UPDATE "icpodist" SET "outstanding"=outstanding - 50,"outstandingtax"=outstandingtax - 0,)"
                R"("received"=received + 50 WHERE (("ponum" = 'PO-100') AND ("jobnum" = 'J100') AND ("itemid" = 2)))",
                R"(UPDATE "icpoitem" SET "outstanding"=outstanding - 50,"received"=received + 50 WHERE )"
                R"((("ponum" = 'PO-100') AND ("order" = 1)))",
            }));
  // IFNULL supplies 1 when no distribution matches, because MAX over no rows is NULL. The variant
  // without a distribution below depends on it.
  EXPECT_NE(std::find(out.logLines().begin(), out.logLines().end(),
                      R"(SELECT IFNULL(MAX(jobdetunique), 1) AS "POJcUniqueID" FROM "icpodist" WHERE )"
                      R"((("itemid" = 1) AND ("jobnum" = 'J100') AND ("ponum" = 'PO-100')))"),
            out.logLines().end());
}

TEST_P(InvoicePOTest, BillingVariants) {
  struct Case {
    const char* name;
    std::function<void(Task&)> tweak;
    // Query run after the invoice. It is empty for the tax-exempt case, which is checked
    // separately in the loop.
    const char* query;
    Rows expected;
  } cases[] = {
      {"tax-exempt order keeps the outstanding tax", [](Task& t) { t.Data.Order.TaxExempt = true; },
       "", {}},
      {"units of M divide the price by 1000", [](Task& t) {
         // 2500 per thousand must be stored as 2.5 per unit.
         t.Data.Invoice.InvoiceItems[1].UnitsOfMeasure = "M";
         t.Data.Invoice.InvoiceItems[1].UnitPriceFloat = 2500;
       },
       "SELECT price FROM appodist WHERE itemid = 2", {{"2.5"}}},
      {"a PO line without distribution: jcunique 1 and cost type 5", [](Task& t) {
         t.Data.Invoice.InvoiceItems[1].OrderItems = {{7}};
       },
       "SELECT type, jcunique FROM jcdetail WHERE invnum = 'INV-2' AND phasenum = '01-200' ORDER BY serialnum",
       {{"5", "0"}, {"22", "1"}, {"21", "1"}}},  // its PO updates match no row: logged, nothing to undo
      {"a negative billed quantity moves the PO back", [](Task& t) {
         // Subtracting -2.5 raises outstanding from 40 to 42.5 and takes received from 0 to -2.5.
         // The amount is -2.5 x 2.5 = -6.25, which makes the total 108.25 - 6.25 = 102.
         InvoiceItem& l = t.Data.Invoice.InvoiceItems[1];
         l.ShipQuantity = -2.5;
         l.ExtPriceFloat = l.ExtPriceFloatIncludingTax = -6.25;
         t.Data.Invoice.TotalDue = 102;
       },
       "SELECT outstanding, received FROM icpoitem WHERE ponum = 'PO-100' AND itemid = 2", {{"42.5", "-2.5"}}},
      {"without lines: header and history only", [](Task& t) { t.Data.Invoice.InvoiceItems.clear(); },
       "SELECT (SELECT COUNT(*) FROM apvoucher WHERE invnum = 'INV-2'), (SELECT COUNT(*) FROM icpohist WHERE invnum = "
       "'INV-2'), (SELECT COUNT(*) FROM apvoucherdist), (SELECT COUNT(*) FROM appodist)",
       {{"1", "1", "0", "0"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    ASSERT_EQ(writeOrderQuietly(dialect, *db, billedPOTask()).Result, "SUCCESS");
    task = poInvoiceTask();
    c.tweak(task);
    mavrel::testing::CaptureOutput log;
    const std::string outstandingTaxBefore =
        ce.scalar("SELECT outstandingtax FROM icpodist WHERE ponum = 'PO-100' AND itemid = 1");
    ASSERT_EQ(write().ErrorMessage, "");
    // Compares with the value read before the call, then leaves the round, because this case has
    // no query to run.
    if (std::string(c.name).rfind("tax-exempt", 0) == 0) {
      EXPECT_EQ(ce.scalar("SELECT outstandingtax FROM icpodist WHERE ponum = 'PO-100' AND itemid = 1"),
                outstandingTaxBefore);
      continue;
    }
    EXPECT_EQ(ce.rows(c.query), c.expected);
    if (std::string(c.name).rfind("a PO line without", 0) == 0) {
      // One message for icpodist and one for icpoitem.
      EXPECT_EQ(statementsIn(log.logLines(), "PO update matched no row:").size(), 2u);
    }
    if (std::string(c.name).rfind("a negative", 0) == 0) {
      bool seen = false;
      for (const std::string& l : statementsIn(log.logLines(), "UPDATE \"icpoitem\"")) {
        // Two adjacent minus signs start a comment in SQL, which would cut off the rest of the
        // statement, its WHERE clause included. The space in "outstanding - -2.5" prevents that.
        EXPECT_EQ(l.find("--"), std::string::npos) << l;
        seen = seen || l.find("\"outstanding\"=outstanding - -2.5") != std::string::npos;
      }
      // Without this the loop would pass even if no such update had been logged.
      EXPECT_TRUE(seen);
    }
  }
}

// Lot PO: PO-200 with group "Fixtures" (line 1) of members a (line 2) and b
// (line 3), written by the PO writer; invoice lines 1 and 2 bill a and b for
// 60 and 40; line 3 bills a again (ignored on the member).
TEST_P(InvoicePOTest, LotPurchaseOrder) {
  Task po = samplePOTask();
  Order& o = po.Data.Order;
  o.PurchaseOrderNumber = "PO-200";
  o.Items = {poLine(1, "Sink", 6, "EA", 10, 60, 60, "01-100", "M1", "O"),
             poLine(2, "Tap", 4, "EA", 10, 40, 40, "01-100", "M1", "O")};
  o.Items[0].Id = "a";
  o.Items[1].Id = "b";
  Item group = poLine(1, "Fixtures", 100, "", 100, 100, 100, "01-100", "M1", "O");
  group.Id = "g";
  // The group refers to its members by Id, so these must match the ids set on the items above.
  group.LumpSumItemIds = {"a", "b"};
  o.LumpSumItems = {group};
  o.Total = 100;
  o.TaxCode = {"", 0};
  ASSERT_EQ(writeOrderQuietly(dialect, *db, po).ErrorMessage, "");
  const Rows lines = ce.rows("SELECT itemid, lotsw, outstanding FROM icpoitem WHERE ponum = 'PO-200' ORDER BY itemid");
  ASSERT_EQ(lines, (Rows{{"1", "1", "100.0"}, {"2", "2", "6.0"}, {"3", "2", "4.0"}}));

  task = poInvoiceTask();
  task.Data.Order = o;
  invoice.InvoiceNumber = "INV-3";
  invoice.TotalDue = 110;
  // The last argument names the order item billed, 1 or 2, not the stored itemid, which is one
  // higher because of the group. Together the lines make 60 + 40 + 10 = 110.
  invoice.InvoiceItems = {invoiceLine(1, "Sink", 6, "EA", 10, 60, 60, "01-100", "M1", "O", 1),
                          invoiceLine(2, "Tap", 4, "EA", 10, 40, 40, "01-300", "M3", "O", 2),
                          invoiceLine(3, "Sink again", 1, "EA", 10, 10, 10, "01-100", "M1", "O", 1)};
  ASSERT_EQ(write().ErrorMessage, "");

  EXPECT_EQ(rows("SELECT id, itemid, distid, qty, price FROM appodist ORDER BY rowid"),
            (Rows{{"1", "1", "1", "110.0", "1.0"}, {"3", "2", "0", "6.0", "10.0"}, {"4", "3", "0", "4.0", "10.0"}}));
  // The group goes to 100 - 110 = -10, while both members end at exactly 0.
  EXPECT_EQ(rows("SELECT itemid, outstanding, received FROM icpoitem WHERE ponum = 'PO-200' ORDER BY itemid"),
            (Rows{{"1", "-10.0", "110.0"}, {"2", "0.0", "6.0"}, {"3", "0.0", "4.0"}}));
  // The group's job cost takes phase and category of the last line billing it.
  EXPECT_EQ(rows("SELECT type, cost, quantity, phasenum, catnum, des1 FROM jcdetail WHERE invnum = 'INV-3' "
                 "ORDER BY serialnum"),
            (Rows{{"5", "110.0", "1.0", "01-100", "M1", "Fixtures"},
                  {"22", "-110.0", "-1.0", "01-100", "M1", "Fixtures"},
                  {"21", "-110.0", "-1.0", "01-100", "M1", "Fixtures"}}));
  // Posting rows are not gathered by group: three invoice lines with two rows each make 6, against
  // a single set of three in jcdetail.
  EXPECT_EQ(ce.scalar("SELECT COUNT(*) FROM appostjc WHERE invnum = 'INV-3'"), "6");
}

// Another vendor's voucher with the same number is no obstacle and stays.
TEST_P(InvoicePOTest, SameNumberUnderAnotherVendor) {
  // OLD-1 is already used by V200, while this task bills for V100: the number must be unique per
  // vendor only.
  invoice.InvoiceNumber = "OLD-1";
  ASSERT_EQ(write().ErrorMessage, "");
  EXPECT_EQ(ce.scalar("SELECT COUNT(*) FROM apvoucher WHERE invnum = 'OLD-1'"), "2");
}

INSTANTIATE_TEST_SUITE_P(Drivers, InvoicePOTest, ::testing::ValuesIn(kDrivers));

}  // namespace
}  // namespace mavrel::computerease::testing
