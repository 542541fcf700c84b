// Change orders applied in full: the rows, the statement texts, the
// field-presence and tax variants of a line.
#include <functional>

#include "computerease/change_order/insert_change_order_orders.h"

namespace mavrel::computerease::testing {
namespace {

// Builds the expected text of one jcdetail read. The number in jcunique picks the purchase-order
// line and type picks its kind of row, 20 for the committed cost and 22 for committed to bill.
// Newest serial number comes first, so the row just inserted heads the result. The log must match
// to the letter, so a change to the column list in the writer has to be repeated here.
std::string costSelect(int jcunique, int type) {
  return R"(SELECT "jobnum", "phasenum", "catnum", "des1", "des2", "type", "date", "cost", "quantity", "ponum", )"
         R"("jcunique", "glperiod", "serialnum", "who" FROM "jcdetail" WHERE (("jcunique" = )" +
         std::to_string(jcunique) + R"() AND ("type" = )" + std::to_string(type) +
         R"()) ORDER BY "serialnum" DESC)";
}

// The column order is that of the literal rows in the assertions below, so moving a name here
// means moving a value in each of them. The name order is an SQL keyword and must stay quoted.
const char* kItemColumns =
    "itemid, des, expecteddate, itemnum, lotsw, \"order\", outstanding, parentid, received, receiveprice, taxable, "
    "unitofmeasure, unitprice";
// distid is 1 on each line of the samples, as every line has one distribution row. jobdetunique
// holds the number that links the row to its jcdetail rows.
const char* kDistColumns =
    "itemid, catnum, costtype, distid, jobdetunique, jobnum, locationnum, \"order\", outstanding, outstandingtax, "
    "phasenum, received, receivedtax, taxnum";
// serialnum is left out because it only sorts the rows; jcunique and type come first so that the
// expected rows can be told apart at a glance.
const char* kCostColumns =
    "jcunique, type, catnum, cost, date, dateposted, des1, glperiod, invnum, jobnum, phasenum, ponum, quantity, "
    "subtype, who";

// The committed-cost rows of line 2, which its update must find exactly one of.
// The highest serial number, read before each committed-cost and history insert.
const char* kCostMark = R"(SELECT COALESCE(MAX("serialnum"), 0) AS "Highest" FROM "jcdetail")";
// History rows are numbered by _tempid, so the highest value read before the insert separates
// older rows from the one about to be added.
const char* kHistoryMark = R"(SELECT COALESCE(MAX("_tempid"), 0) AS "Highest" FROM "icpohist")";
const char* kCommittedCount1002 = R"(SELECT COUNT(*) AS "Rows" FROM "jcdetail" WHERE (("jcunique" = 1002) AND ("type" = 20)))";

TEST_P(COWriterTest, AppliesAddedAndModifiedLinesAndNewTotals) {
  EXPECT_EQ(write(), (Result{"task-co-1", "SUCCESS", "", "", "", ""}));

  // The order matters as much as the texts: lookups and checks come before the first insert, then
  // the added lines, then the modified line, and the header and history last. The header can be
  // written only after the lines, since their also-pay tax is part of its totals.
  std::vector<std::string> want = {
      R"(SELECT "name" FROM "vendor" WHERE ("vennum" = 'V100'))",
      R"(SELECT "locationnum" FROM "iclocation" WHERE ("locationnum" = 'WH2'))",
      R"(SELECT "jobnum" FROM "jcjob" WHERE ("jobnum" = 'J100'))",
      R"(SELECT * FROM "icpoitem" WHERE ("ponum" = 'PO-100') ORDER BY "itemid" ASC)",
      R"(SELECT "ponum", "locationnum", "jobnum", "phasenum", "catnum", "taxnum", "itemid", "distid", "order", )"
      R"("costtype", "outstanding", "received", "unposted", "jobdetunique", "receiptdate", "outstandingtax", )"
      R"("receivedtax" FROM "icpodist" WHERE ("ponum" = 'PO-100') ORDER BY "itemid" ASC)",
      R"(SELECT "glperiod" FROM "glinfo")",
      R"(SELECT "ponum" FROM "icpo" WHERE ("ponum" = 'PO-100') [])",
      R"(SELECT "ponum" FROM "apvoucher" WHERE ("ponum" = 'PO-100') [])",
      kCommittedCount1002,
      // Added lines in line-number order: 3, then 4.
      taxSelect("ST"),
      taxSelect("UT"),
      R"(SELECT "id" FROM "jccosttype" WHERE ("code" = 'M'))",
      R"(SELECT "lastused" FROM "jcunique")",
      R"(INSERT INTO "icpoitem" ("des", "expecteddate", "itemid", "itemnum", "lotsw", "order", "outstanding", "parentid", "ponum", "received", "receiveprice", "taxable", "unitofmeasure", "unitprice") VALUES ('Solder', {d '2024-05-01'}, 3, '', 0, 2, 5, 0, 'PO-100', 0, 4, 1, 'EA', 4))",
      R"(INSERT INTO "icpodist" ("catnum", "costtype", "distid", "itemid", "jobdetunique", "jobnum", "locationnum", "order", "outstanding", "outstandingtax", "phasenum", "ponum", "received", "receivedtax", "taxnum") VALUES ('M1', 2, 1, 3, 1003, 'J100', 'WH2', 0, 5, 1.5, '01-100', 'PO-100', 0, 0, ''))",
      kCostMark,
      R"(INSERT INTO "jcdetail" ("catnum", "cost", "date", "dateposted", "des1", "glperiod", "invnum", "jcunique", "jobnum", "phasenum", "ponum", "quantity", "subtype", "type", "who") VALUES ('M1', 21.5, {d '2024-05-01'}, {d '2024-05-01'}, 'Solder', 202405, '', 1003, 'J100', '01-100', 'PO-100', 5, 2, 20, 'Acme Supply'))",
      costSelect(1003, 20),
      kCostMark,
      R"(INSERT INTO "jcdetail" ("catnum", "cost", "date", "dateposted", "des1", "glperiod", "invnum", "jcunique", "jobnum", "phasenum", "ponum", "quantity", "subtype", "type", "who") VALUES ('M1', 21.5, {d '2024-05-01'}, {d '2024-05-01'}, 'Solder', 202405, '', 1003, 'J100', '01-100', 'PO-100', 5, 2, 22, 'Acme Supply'))",
      costSelect(1003, 22),
      taxSelect("ST"),
      taxSelect("UT"),
      R"(SELECT "id" FROM "jccosttype" WHERE ("code" = 'M'))",
      R"(SELECT "lastused" FROM "jcunique")",
      R"(INSERT INTO "icpoitem" ("des", "expecteddate", "itemid", "itemnum", "lotsw", "order", "outstanding", "parentid", "ponum", "received", "receiveprice", "taxable", "unitofmeasure", "unitprice") VALUES ('Flux', {d '2024-05-01'}, 4, '', 0, 3, 2, 0, 'PO-100', 0, 7.5, 1, 'EA', 7.5))",
      R"(INSERT INTO "icpodist" ("catnum", "costtype", "distid", "itemid", "jobdetunique", "jobnum", "locationnum", "order", "outstanding", "outstandingtax", "phasenum", "ponum", "received", "receivedtax", "taxnum") VALUES ('M2', 2, 1, 4, 1004, 'J100', 'WH2', 0, 2, 1.125, '01-200', 'PO-100', 0, 0, ''))",
      kCostMark,
      R"(INSERT INTO "jcdetail" ("catnum", "cost", "date", "dateposted", "des1", "glperiod", "invnum", "jcunique", "jobnum", "phasenum", "ponum", "quantity", "subtype", "type", "who") VALUES ('M2', 16.13, {d '2024-05-01'}, {d '2024-05-01'}, 'Flux', 202405, '', 1004, 'J100', '01-200', 'PO-100', 2, 2, 20, 'Acme Supply'))",
      costSelect(1004, 20),
      kCostMark,
      R"(INSERT INTO "jcdetail" ("catnum", "cost", "date", "dateposted", "des1", "glperiod", "invnum", "jcunique", "jobnum", "phasenum", "ponum", "quantity", "subtype", "type", "who") VALUES ('M2', 16.13, {d '2024-05-01'}, {d '2024-05-01'}, 'Flux', 202405, '', 1004, 'J100', '01-200', 'PO-100', 2, 2, 22, 'Acme Supply'))",
      costSelect(1004, 22),
      // Modified line 2: quantity and price with tax.
      R"(SELECT "id" FROM "jccosttype" WHERE ("code" = 'M'))",
      // Each updated row is read with the values its update writes, for the
      // task ledger's compare-and-set restore.
      R"(UPDATE "icpoitem" SET "outstanding"=60 WHERE (("itemid" = 2) AND ("ponum" = 'PO-100')))",
      R"(SELECT "outstanding", 60 FROM "icpoitem" WHERE (("itemid" = 2) AND ("ponum" = 'PO-100')))",
      R"(UPDATE "icpodist" SET "outstanding"=60,"outstandingtax"=9 WHERE (("itemid" = 2) AND ("ponum" = 'PO-100')))",
      R"(SELECT "outstanding", "outstandingtax", 60, 9 FROM "icpodist" WHERE (("itemid" = 2) AND ("ponum" = 'PO-100')))",
      costSelect(1002, 20),
      kCommittedCount1002,  // counted again just before the update
      R"(SELECT "cost", "quantity", 159, 60 FROM "jcdetail" WHERE (("jcunique" = 1002) AND ("type" = 20)))",
      R"(UPDATE "jcdetail" SET "cost"=159,"quantity"=60 WHERE (("jcunique" = 1002) AND ("type" = 20)))",
      costSelect(1002, 22),
      kCostMark,
      R"(INSERT INTO "jcdetail" ("catnum", "cost", "date", "dateposted", "des1", "glperiod", "invnum", "jcunique", "jobnum", "phasenum", "ponum", "quantity", "subtype", "type", "who") VALUES ('M2', 53, {d '2024-05-01'}, {d '2024-05-01'}, 'Elbow fitting', 202405, '', 1002, 'J100', '01-200', 'PO-100', 20, 2, 22, 'Acme Supply'))",
      costSelect(1002, 22),
      // Header and history: also-pay 0.3 + 0.225 on top of 403 and 23.1.
      R"(SELECT "ponum", "total", "totaltax", "outstandingtax", "complexdistsw" FROM "icpo" WHERE ("ponum" = 'PO-100'))",
      R"(SELECT "complexdistsw", "outstandingtax", "total", "totaltax", 0, 23.625, 403.525, 23.625 FROM "icpo" WHERE )"
      R"(("ponum" = 'PO-100'))",
      R"(UPDATE "icpo" SET "complexdistsw"=0,"outstandingtax"=23.625,"total"=403.525,"totaltax"=23.625 WHERE ("ponum" = 'PO-100'))",
      kHistoryMark,
      R"(INSERT INTO "icpohist" ("amount", "date", "des", "invnum", "ponum", "type", "vennum") VALUES (81.02499999999998, {d '2024-05-01'}, 'Copper and fittings', '', 'PO-100', 0, 'V100'))",
      R"(SELECT "ponum", "amount", "_tempid" FROM "icpohist" WHERE (("amount" = 81.02499999999998) AND ("date" = {d '2024-05-01'}) AND ("des" = 'Copper and fittings') AND ("invnum" = '') AND ("ponum" = 'PO-100') AND ("type" = 0) AND ("vennum" = 'V100')) ORDER BY "_tempid" DESC)",
  };
  // Comparing complete vectors makes an extra, missing or moved statement fail, reads included.
  EXPECT_EQ(out.logLines(), want);
  // Nothing may be printed outside the log during a successful run.
  EXPECT_TRUE(out.outLines().empty());

  EXPECT_EQ(ce.rows(std::string("SELECT ") + kItemColumns + " FROM icpoitem WHERE ponum = 'PO-100' ORDER BY itemid"),
            (Rows{{"1", "Copper pipe", "2024-05-01", "", "0", "0", "10.0", "0", "0.0", "20.0", "1", "FT", "20.0"},
                  {"2", "Elbow fitting", "2024-05-01", "", "0", "1", "60.0", "0", "0.0", "2.5", "1", "C", "2.5"},
                  {"3", "Solder", "2024-05-01", "", "0", "2", "5.0", "0", "0.0", "4.0", "1", "EA", "4.0"},
                  {"4", "Flux", "2024-05-01", "", "0", "3", "2.0", "0", "0.0", "7.5", "1", "EA", "7.5"}}));
  EXPECT_EQ(ce.rows(std::string("SELECT ") + kDistColumns + " FROM icpodist WHERE ponum = 'PO-100' ORDER BY itemid"),
            (Rows{{"1", "M1", "2", "1", "1001", "J100", "WH2", "0", "10.0", "15.0", "01-100", "0.0", "0.0", ""},
                  {"2", "M2", "2", "1", "1002", "J100", "WH2", "0", "60.0", "9.0", "01-200", "0.0", "0.0", ""},
                  {"3", "M1", "2", "1", "1003", "J100", "WH2", "0", "5.0", "1.5", "01-100", "0.0", "0.0", ""},
                  {"4", "M2", "2", "1", "1004", "J100", "WH2", "0", "2.0", "1.125", "01-200", "0.0", "0.0", ""}}));
  EXPECT_EQ(
      ce.rows(std::string("SELECT ") + kCostColumns + " FROM jcdetail WHERE jcunique > 1001 ORDER BY serialnum"),
      (Rows{{"1002", "20", "M2", "159.0", "2024-05-01", "2024-05-01", "Elbow fitting", "202405", "", "J100", "01-200",
             "PO-100", "60.0", "2", "Acme Supply"},
            {"1002", "22", "M2", "107.5", "2024-05-01", "2024-05-01", "Elbow fitting", "202405", "", "J100", "01-200",
             "PO-100", "40.0", "2", "Acme Supply"},
            {"1003", "20", "M1", "21.5", "2024-05-01", "2024-05-01", "Solder", "202405", "", "J100", "01-100",
             "PO-100", "5.0", "2", "Acme Supply"},
            {"1003", "22", "M1", "21.5", "2024-05-01", "2024-05-01", "Solder", "202405", "", "J100", "01-100",
             "PO-100", "5.0", "2", "Acme Supply"},
            {"1004", "20", "M2", "16.13", "2024-05-01", "2024-05-01", "Flux", "202405", "", "J100", "01-200",
             "PO-100", "2.0", "2", "Acme Supply"},
            {"1004", "22", "M2", "16.13", "2024-05-01", "2024-05-01", "Flux", "202405", "", "J100", "01-200",
             "PO-100", "2.0", "2", "Acme Supply"},
            {"1002", "22", "M2", "53.0", "2024-05-01", "2024-05-01", "Elbow fitting", "202405", "", "J100", "01-200",
             "PO-100", "20.0", "2", "Acme Supply"}}));
  // The total is 403 + 0.3 + 0.225 = 403.525, and the tax 23.1 + 0.525 = 23.625 goes into both tax
  // columns.
  EXPECT_EQ(ce.rows("SELECT total, totaltax, outstandingtax, complexdistsw FROM icpo WHERE ponum = 'PO-100'"),
            (Rows{{"403.525", "23.625", "23.625", "0"}}));
  // The first row is from the original purchase order. The second holds the change of total,
  // 403.525 - 322.5, whose binary result is the 81.02499999999998 seen in the statement text.
  EXPECT_EQ(ce.rows("SELECT amount, date, des, invnum, type, vennum FROM icpohist WHERE ponum = 'PO-100' ORDER BY _tempid"),
            (Rows{{"322.5", "2024-05-01", "Copper and fittings", "", "0", "V100"},
                  {"81.025", "2024-05-01", "Copper and fittings", "", "0", "V100"}}));  // as SQLite prints it
  // Two added lines move the last used number from 1002 to 1004. The statement list above has no
  // update of either counter table, so these two reads are what proves that both have moved on.
  EXPECT_EQ(counter(), "1004");
  EXPECT_EQ(ce.scalar("SELECT lastused FROM ecunique"), "1004");
}

// Which of a modified line's values are present decides which columns change;
// the committed row takes the new version's totals and a committed-to-bill row
// takes the difference between the two versions.
TEST_P(COWriterTest, ModifiedLineFieldPresence) {
  // Each case runs against the same purchase order, which is put back at the end of the loop body,
  // so the cases do not build on each other.
  struct Case {
    const char* name;
    // Fills two objects that play different parts: what is set in the change decides which columns
    // are written, and the snapshot of the new version supplies the extended prices. A case that
    // sets just one of them tests that split.
    std::function<void(ChangeOrderItemChanges&, ItemSnapshot&)> change;
    // Leaves out the header update and the history insert, which the loop cuts off before
    // comparing.
    std::vector<std::string> writes;  // icpoitem/icpodist/jcdetail statements of the line
    Rows line;                        // icpoitem outstanding, unitprice, receiveprice; icpodist outstanding, outstandingtax
    // The first two rows come from the original purchase order; a third appears when the case
    // writes a difference.
    Rows costs;                       // jcdetail of the line: type, quantity, cost, by serial number
  } cases[] = {
      {"quantity only",
       [](ChangeOrderItemChanges& c, ItemSnapshot& s) {
         // The price with tax is missing from the change, so outstandingtax keeps its 7.5 although
         // the snapshot holds 159. The cost rows still follow the snapshot: 159 in the committed
         // row, and 159 - 106 = 53 for 60 - 40 = 20 pieces in the new one.
         c.Quantity = 60;
         s.Quantity = 60;
         s.ExtPrice = 150;
         s.ExtPriceIncludingTax = 159;
       },
       {R"(UPDATE "icpoitem" SET "outstanding"=60 WHERE (("itemid" = 2) AND ("ponum" = 'PO-100')))",
        R"(UPDATE "icpodist" SET "outstanding"=60 WHERE (("itemid" = 2) AND ("ponum" = 'PO-100')))",
        R"(UPDATE "jcdetail" SET "cost"=159,"quantity"=60 WHERE (("jcunique" = 1002) AND ("type" = 20)))",
        R"(INSERT INTO "jcdetail" ("catnum", "cost", "date", "dateposted", "des1", "glperiod", "invnum", "jcunique", "jobnum", "phasenum", "ponum", "quantity", "subtype", "type", "who") VALUES ('M2', 53, {d '2024-05-01'}, {d '2024-05-01'}, 'Elbow fitting', 202405, '', 1002, 'J100', '01-200', 'PO-100', 20, 2, 22, 'Acme Supply'))"},
       {{"60.0", "2.5", "2.5", "60.0", "7.5"}},
       {{"20", "60.0", "159.0"}, {"22", "40.0", "107.5"}, {"22", "20.0", "53.0"}}},
      // The PO line's prices change; the distribution has nothing to change.
      {"unit price only",
       [](ChangeOrderItemChanges& c, ItemSnapshot& s) {
         // The unit of measure of this line is C, and the price of 300 is stored as 3 in both
         // price columns, which agrees with the extended price of 40 x 3 = 120. The quantity is
         // the same in both versions, so the new cost row has quantity 0 and cost 127.2 - 106 =
         // 21.2.
         c.UnitPrice = 300;
         s.UnitPrice = 300;
         s.ExtPrice = 120;
         s.ExtPriceIncludingTax = 127.2;
       },
       {R"(UPDATE "icpoitem" SET "receiveprice"=3,"unitprice"=3 WHERE (("itemid" = 2) AND ("ponum" = 'PO-100')))",
        R"(UPDATE "jcdetail" SET "cost"=127.2,"quantity"=40 WHERE (("jcunique" = 1002) AND ("type" = 20)))",
        R"(INSERT INTO "jcdetail" ("catnum", "cost", "date", "dateposted", "des1", "glperiod", "invnum", "jcunique", "jobnum", "phasenum", "ponum", "quantity", "subtype", "type", "who") VALUES ('M2', 21.2, {d '2024-05-01'}, {d '2024-05-01'}, 'Elbow fitting', 202405, '', 1002, 'J100', '01-200', 'PO-100', 0, 2, 22, 'Acme Supply'))"},
       {{"40.0", "3.0", "3.0", "40.0", "7.5"}},
       {{"20", "40.0", "127.2"}, {"22", "40.0", "107.5"}, {"22", "0.0", "21.2"}}},
      // The distribution's tax comes from the new version's two prices.
      {"price with tax only",
       [](ChangeOrderItemChanges& c, ItemSnapshot& s) {
         // The two objects differ on purpose. The 999 merely marks the value as present and must
         // not turn up in a statement; the tax is 110 - 100 = 10 and the cost difference 110 - 106
         // = 4, both from the snapshot.
         c.ExtPriceIncludingTax = 999;
         s.ExtPriceIncludingTax = 110;
       },
       {R"(UPDATE "icpodist" SET "outstandingtax"=10 WHERE (("itemid" = 2) AND ("ponum" = 'PO-100')))",
        R"(UPDATE "jcdetail" SET "cost"=110,"quantity"=40 WHERE (("jcunique" = 1002) AND ("type" = 20)))",
        R"(INSERT INTO "jcdetail" ("catnum", "cost", "date", "dateposted", "des1", "glperiod", "invnum", "jcunique", "jobnum", "phasenum", "ponum", "quantity", "subtype", "type", "who") VALUES ('M2', 4, {d '2024-05-01'}, {d '2024-05-01'}, 'Elbow fitting', 202405, '', 1002, 'J100', '01-200', 'PO-100', 0, 2, 22, 'Acme Supply'))"},
       {{"40.0", "2.5", "2.5", "40.0", "10.0"}},
       {{"20", "40.0", "110.0"}, {"22", "40.0", "107.5"}, {"22", "0.0", "4.0"}}},
      {"description only",
       [](ChangeOrderItemChanges& c, ItemSnapshot& s) {
         // A description has no effect on the three tables compared here, so the line is expected
         // to cause no write at all, not even a cost row with a zero difference.
         c.Description = "Brass elbow";
         s.Description = "Brass elbow";
       },
       {},
       {{"40.0", "2.5", "2.5", "40.0", "7.5"}},
       {{"20", "40.0", "107.5"}, {"22", "40.0", "107.5"}}},
      // Falling values give a committed-to-bill row with a negative difference.
      {"quantity and price falling",
       [](ChangeOrderItemChanges& c, ItemSnapshot& s) {
         // The tax is 10.6 - 10 = 0.6. The difference row gets 4 - 40 = -36 pieces and 10.6 - 106
         // = -95.4, so negative values must pass through without being cut to 0.
         c.Quantity = 4;
         c.ExtPriceIncludingTax = 10.6;
         s.Quantity = 4;
         s.ExtPrice = 10;
         s.ExtPriceIncludingTax = 10.6;
       },
       {R"(UPDATE "icpoitem" SET "outstanding"=4 WHERE (("itemid" = 2) AND ("ponum" = 'PO-100')))",
        R"(UPDATE "icpodist" SET "outstanding"=4,"outstandingtax"=0.6 WHERE (("itemid" = 2) AND ("ponum" = 'PO-100')))",
        R"(UPDATE "jcdetail" SET "cost"=10.6,"quantity"=4 WHERE (("jcunique" = 1002) AND ("type" = 20)))",
        R"(INSERT INTO "jcdetail" ("catnum", "cost", "date", "dateposted", "des1", "glperiod", "invnum", "jcunique", "jobnum", "phasenum", "ponum", "quantity", "subtype", "type", "who") VALUES ('M2', -95.4, {d '2024-05-01'}, {d '2024-05-01'}, 'Elbow fitting', 202405, '', 1002, 'J100', '01-200', 'PO-100', -36, 2, 22, 'Acme Supply'))"},
       {{"4.0", "2.5", "2.5", "4.0", "0.6"}},
       {{"20", "4.0", "10.6"}, {"22", "40.0", "107.5"}, {"22", "-36.0", "-95.4"}}},
      // Values given again unchanged still write, with a zero difference.
      {"values unchanged",
       [](ChangeOrderItemChanges& c, ItemSnapshot&) {
         // The snapshot is left alone, so the values are unchanged between the versions, but not
         // against the stored rows: the tax goes from 7.5 to 106 - 100 = 6 and the committed cost
         // from 107.5 to 106. The zero difference comes from comparing the versions.
         c.Quantity = 40;
         c.ExtPriceIncludingTax = 106;
       },
       {R"(UPDATE "icpoitem" SET "outstanding"=40 WHERE (("itemid" = 2) AND ("ponum" = 'PO-100')))",
        R"(UPDATE "icpodist" SET "outstanding"=40,"outstandingtax"=6 WHERE (("itemid" = 2) AND ("ponum" = 'PO-100')))",
        R"(UPDATE "jcdetail" SET "cost"=106,"quantity"=40 WHERE (("jcunique" = 1002) AND ("type" = 20)))",
        R"(INSERT INTO "jcdetail" ("catnum", "cost", "date", "dateposted", "des1", "glperiod", "invnum", "jcunique", "jobnum", "phasenum", "ponum", "quantity", "subtype", "type", "who") VALUES ('M2', 0, {d '2024-05-01'}, {d '2024-05-01'}, 'Elbow fitting', 202405, '', 1002, 'J100', '01-200', 'PO-100', 0, 2, 22, 'Acme Supply'))"},
       {{"40.0", "2.5", "2.5", "40.0", "6.0"}},
       {{"20", "40.0", "106.0"}, {"22", "40.0", "107.5"}, {"22", "0.0", "0.0"}}},
  };
  // Taken before the first case; the check at the end of the loop body compares with it.
  const CeDatabase::Snapshot before = state();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    task = sampleChangeOrderTask();
    co().AddedItems.clear();
    co().CompareVersion.ItemSnapshots = samplePOSnapshots();
    ChangeOrderItemChanges change = lineChange(2);
    c.change(change, co().CompareVersion.ItemSnapshots[1]);
    co().ModifiedItems = {change};
    co().ModifiedOrderValues.Total = 322.5;  // the header is checked elsewhere
    // A new capture for each case keeps the statements of earlier cases out of the comparison.
    mavrel::testing::CaptureOutput caseOut;

    ASSERT_EQ(write(), (Result{"task-co-1", "SUCCESS", "", "", "", ""}));
    std::vector<std::string> writes = writesIn(caseOut.logLines());
    // The last two writes belong to the header and the history. This check has to stop the test,
    // since stepping back two places in a shorter vector would be undefined.
    ASSERT_GE(writes.size(), 2u);
    EXPECT_EQ(std::vector<std::string>(writes.begin(), writes.end() - 2), c.writes);
    EXPECT_EQ(ce.rows("SELECT i.outstanding, i.unitprice, i.receiveprice, d.outstanding, d.outstandingtax "
                      "FROM icpoitem i JOIN icpodist d ON d.ponum = i.ponum AND d.itemid = i.itemid "
                      "WHERE i.ponum = 'PO-100' AND i.itemid = 2"),
              c.line);
    // Sorting by serial number puts the overwritten committed row first and the new difference row
    // last.
    EXPECT_EQ(ce.rows("SELECT type, quantity, cost FROM jcdetail WHERE jcunique = 1002 ORDER BY serialnum"), c.costs);
    if (c.writes.empty()) {
      // Both statement texts are logged before they are found empty.
      const auto log = caseOut.logLines();
      // The two empty entries are the update texts for icpoitem and icpodist, neither of which had
      // a column to set.
      EXPECT_EQ(std::count(log.begin(), log.end(), ""), 2) << caseOut.logText();
      EXPECT_EQ(caseOut.logText().find(costSelect(1002, 20)), std::string::npos) << "nothing read for the line";
    }
    EXPECT_EQ(counter(), "1002") << "a modified line takes no job-cost number";

    // Back to the purchase order as written for the next case.
    ce.exec("DELETE FROM jcdetail WHERE jcunique = 1002 AND serialnum > 4;"
            "UPDATE jcdetail SET cost = 107.5, quantity = 40 WHERE jcunique = 1002;"
            "UPDATE icpoitem SET outstanding = 40, unitprice = 2.5, receiveprice = 2.5 WHERE itemid = 2;"
            "UPDATE icpodist SET outstanding = 40, outstandingtax = 7.5 WHERE itemid = 2;"
            "UPDATE icpo SET total = 322.5, totaltax = 22.5, outstandingtax = 22.5, complexdistsw = 0;"
            "DELETE FROM icpohist WHERE _tempid > 1;");
    // Guards the reset above. Serial numbers up to 4 and history row 1 belong to the original
    // purchase order, two cost rows for each of its two lines. If the writer comes to change a
    // further column, the reset must restore it too, or this stops the test before the next case
    // starts from wrong data.
    ASSERT_EQ(state(), before);
  }
}

// Without added or modified lines the header still takes the new totals and a
// history row records the change of total, unrounded (0 when unchanged).
TEST_P(COWriterTest, HeaderAndHistoryWithoutLines) {
  // The total is held as a number for the task and as text for comparing, because the same digits
  // must appear in the statement and in what SQLite returns.
  struct Case {
    const char* name;
    double total;
    const char* totalText;
    const char* amount;  // as written into the statement
  } cases[] = {
      {"total unchanged", 322.5, "322.5", "0"},
      // 330.1 - 322.5 is not 7.6 in binary floating point; it is written as it is.
      {"total raised", 330.1, "330.1", "7.600000000000023"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    task = sampleChangeOrderTask();
    co().AddedItems.clear();
    co().ModifiedItems.clear();
    co().CompareVersion.ItemSnapshots = samplePOSnapshots();
    co().ModifiedOrderValues.Total = c.total;
    co().ModifiedOrderValues.SalesTax = 18;
    mavrel::testing::CaptureOutput caseOut;

    ASSERT_EQ(write(), (Result{"task-co-1", "SUCCESS", "", "", "", ""}));
    // Without lines the header update and the history insert are the only writes allowed. A
    // history row is due even when the total has not moved, with the amount 0.
    EXPECT_EQ(writesIn(caseOut.logLines()),
              (std::vector<std::string>{
                  std::string(R"(UPDATE "icpo" SET "complexdistsw"=0,"outstandingtax"=18,"total"=)") + c.totalText +
                      R"(,"totaltax"=18 WHERE ("ponum" = 'PO-100'))",
                  std::string(R"(INSERT INTO "icpohist" ("amount", "date", "des", "invnum", "ponum", "type", "vennum") VALUES ()") +
                      c.amount + R"(, {d '2024-05-01'}, 'Copper and fittings', '', 'PO-100', 0, 'V100'))"}));
    EXPECT_EQ(ce.rows("SELECT total, totaltax, outstandingtax, complexdistsw FROM icpo WHERE ponum = 'PO-100'"),
              (Rows{{std::string(c.totalText), "18.0", "18.0", "0"}}));
    // The comparison is done inside SQLite because a value read back as text can lose its last
    // digits. The result is 1 only if the stored number equals the literal exactly; the newest row
    // comes first.
    EXPECT_EQ(ce.scalar(std::string("SELECT amount = ") + c.amount +
                        " FROM icpohist WHERE ponum = 'PO-100' ORDER BY _tempid DESC"),
              "1");
    EXPECT_EQ(counter(), "1002");
    // The tax columns stay at 18 between the cases, which is harmless while each case writes 18
    // again. A case with another tax or one that relies on the starting tax would need them
    // restored as well.
    ce.exec("DELETE FROM icpohist WHERE _tempid > 1; UPDATE icpo SET total = 322.5;");
  }
}

// A line that the new version no longer has is left as it is.
TEST_P(COWriterTest, RemovedLinesAreIgnored) {
  co().AddedItems.clear();
  co().ModifiedItems.clear();
  co().CompareVersion.ItemSnapshots = {samplePOSnapshots()[1]};
  co().ModifiedOrderValues.Total = 100;
  co().ModifiedOrderValues.SalesTax = 6;
  // Complete rows are kept from before the run, so a change to any column of the three line tables
  // is noticed. The header is not among them because it must still take the new totals.
  const Rows lines = ce.rows("SELECT * FROM icpoitem ORDER BY itemid");
  const Rows dists = ce.rows("SELECT * FROM icpodist ORDER BY itemid");
  const Rows costs = ce.rows("SELECT * FROM jcdetail ORDER BY serialnum");
  ASSERT_EQ(write().Result, "SUCCESS");
  EXPECT_EQ(ce.rows("SELECT * FROM icpoitem ORDER BY itemid"), lines);
  EXPECT_EQ(ce.rows("SELECT * FROM icpodist ORDER BY itemid"), dists);
  EXPECT_EQ(ce.rows("SELECT * FROM jcdetail ORDER BY serialnum"), costs);
  // One pair of phase and category left: no longer a complex distribution.
  EXPECT_EQ(ce.rows("SELECT total, totaltax, complexdistsw FROM icpo WHERE ponum = 'PO-100'"),
            (Rows{{"100.0", "6.0", "2"}}));
}

// How the tax settings reach an added line (line 3: ext 20, with tax 21.2,
// rate 0.06) and the header; the modified line 2 takes its price with tax
// whatever the settings.
TEST_P(COWriterTest, TaxSettings) {
  // With tax code ST the line tax is 21.2 - 20 = 1.2, and following the chain adds 0.3, also on
  // the header: 388 + 0.3 and 22.2 + 0.3. Code LT adds 0.4 instead. An exempt order drops all tax,
  // even the 22.2 it was given. With direct payment or linking disabled the distribution keeps
  // 1.2, but the cost stays at 20 and nothing is added to the header.
  struct Case {
    const char* name;
    std::function<void(Data&)> tweak;
    Rows added;   // icpoitem.taxable, icpodist.taxnum, icpodist.outstandingtax, jcdetail 20 cost
    Rows header;  // total, totaltax
    // True when the log must show the read of tax code UT, which is reached through ST. It is
    // false for LT even though that case does add an also-pay amount.
    bool alsoPayRead;
  } cases[] = {
      {"also-pay chain", [](Data&) {}, {{"1", "", "1.5", "21.5"}}, {{"388.3", "22.5"}}, true},
      {"tax exempt",
       [](Data& d) { d.ChangeOrder->CompareVersion.OrderSnapshot.TaxExempt = true; },
       {{"0", "", "0.0", "20.0"}},
       {{"388.0", "0.0"}},
       false},
      {"tax paid directly",
       [](Data& d) { d.AgentData.TaxAsDirectPayCode = true; },
       {{"1", "ST", "1.2", "20.0"}},
       {{"388.0", "22.2"}},
       false},
      {"tax code linking disabled",
       [](Data& d) { d.IntegrationData.ComputerEaseDirect.DisableTaxCodeLinking = true; },
       {{"1", "", "1.2", "20.0"}},
       {{"388.0", "22.2"}},
       false},
      // No order tax: no sales tax on the header, but the chain marks the line taxable.
      {"order tax percent 0",
       [](Data& d) {
         // The header starts from no sales tax, so its tax is the also-pay 0.3 alone and its total
         // 388 + 0.3. The line is not affected: its 1.2 comes from its own two prices and not from
         // the percentage of the order.
         d.ChangeOrder->CompareVersion.OrderSnapshot.TaxCode.TaxPercent = 0;
         d.ChangeOrder->ModifiedOrderValues.SalesTax.reset();
       },
       {{"1", "", "1.5", "21.5"}},
       {{"388.3", "0.3"}},
       true},
      {"capped also-pay tax",
       [](Data& d) { d.ChangeOrder->CompareVersion.OrderSnapshot.TaxCode.Code = "LT"; },
       {{"1", "", "1.6", "21.6"}},
       {{"388.4", "22.6"}},
       false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh copy of the purchase order for each case.
    const std::string poNum = "PO-T" + std::to_string(++n);
    Task po = samplePOTask();
    po.Data.Order.PurchaseOrderNumber = poNum;
    ASSERT_EQ(writeOrderQuietly(dialect, *db, po).Result, "SUCCESS");
    task = sampleChangeOrderTask();
    // The number stands in two places of the task, the order and the snapshot of the new version,
    // and both have to name the fresh copy.
    task.Data.Order.PurchaseOrderNumber = poNum;
    co().CompareVersion.OrderSnapshot.PurchaseOrderNumber = poNum;
    co().AddedItems = {lineChange(3)};
    co().CompareVersion.ItemSnapshots.erase(co().CompareVersion.ItemSnapshots.begin() + 1);  // no line 4
    co().ModifiedOrderValues.Total = 388;
    co().ModifiedOrderValues.SalesTax = 22.2;
    c.tweak(task.Data);
    const std::string lastUsed = counter();
    mavrel::testing::CaptureOutput caseOut;

    Result r = write();
    ASSERT_EQ(r.Result, "SUCCESS") << r.ErrorMessage;
    const std::string jc = std::to_string(std::stoi(lastUsed) + 1);
    // Joining through jobdetunique also proves that the distribution points at the committed row
    // of the line; with a wrong number the query would return no row.
    EXPECT_EQ(ce.rows("SELECT i.taxable, d.taxnum, d.outstandingtax, j.cost FROM icpoitem i "
                      "JOIN icpodist d ON d.ponum = i.ponum AND d.itemid = i.itemid "
                      "JOIN jcdetail j ON j.jcunique = d.jobdetunique AND j.type = 20 "
                      "WHERE i.ponum = '" + poNum + "' AND i.itemid = 3"),
              c.added);
    EXPECT_EQ(ce.rows("SELECT total, totaltax FROM icpo WHERE ponum = '" + poNum + "'"), c.header);
    EXPECT_EQ(ce.rows("SELECT j.cost FROM jcdetail j JOIN icpodist d ON j.jcunique = d.jobdetunique "
                      "WHERE d.ponum = '" + poNum + "' AND d.itemid = 2 AND j.type = 20"),
              (Rows{{"159.0"}}));
    const std::string log = caseOut.logText();
    EXPECT_EQ(log.find(taxSelect("UT")) != std::string::npos, c.alsoPayRead) << log;
  }
}

// Two unusual inputs in one run, neither of which may fail the task: an empty job code on a
// general stock order, and a time that cannot be read, which becomes the date 0001-01-01.
TEST_P(COWriterTest, GeneralStockWithoutJobAndAnUnreadableCreationTime) {
  task.Data.Order.Job.Code = "";
  task.Data.Order.CreatedAt = "2024-05-01T13:45:00Z";  // no fraction digits
  co().CompareVersion.OrderSnapshot.GeneralStock = true;
  ASSERT_EQ(write().Result, "SUCCESS");
  const std::string log = out.logText();
  // The message is matched letter for letter with its line end, so a change to its wording has to
  // be made here too.
  EXPECT_NE(log.find("Job check skipped becuase Job Code is empty and it is general stock order.\n"), std::string::npos);
  EXPECT_EQ(log.find("\"jcjob\""), std::string::npos) << "no job lookup";
  EXPECT_EQ(ce.rows("SELECT itemid, expecteddate FROM icpoitem WHERE itemid > 2 ORDER BY itemid"),
            (Rows{{"3", "0001-01-01"}, {"4", "0001-01-01"}}));
  // DISTINCT folds equal rows together, so a single expected row means that both added lines have
  // the empty job number.
  EXPECT_EQ(ce.rows("SELECT DISTINCT jobnum FROM icpodist WHERE itemid > 2"), (Rows{{""}}));
  EXPECT_EQ(ce.rows("SELECT DISTINCT jobnum, date, dateposted FROM jcdetail WHERE jcunique > 1002"),
            (Rows{{"", "0001-01-01", "0001-01-01"}}));
  // The modified line's difference keeps the dates of its earlier row.
  EXPECT_EQ(ce.rows("SELECT jobnum, date FROM jcdetail WHERE jcunique = 1002 ORDER BY serialnum DESC LIMIT 1"),
            (Rows{{"J100", "2024-05-01"}}));
  // The history row takes its date from the same creation time and falls back in the same way.
  EXPECT_EQ(ce.scalar("SELECT date FROM icpohist ORDER BY _tempid DESC"), "0001-01-01");
}

// The history row is found again to undo it: with a title of more than 30
// characters both the insert and the search use the first 30.
TEST_P(COWriterTest, ALongTitleIsCutAlikeInTheHistoryRowAndItsSearch) {
  // The first 30 characters end after the t of "the". If the search used the full title, it would
  // not match the shortened row, and the number needed to undo it would not be found.
  co().CompareVersion.OrderSnapshot.Title = "Copper pipe and fittings for the east wing";
  ASSERT_EQ(write().Result, "SUCCESS");
  const std::string log = out.logText();
  EXPECT_NE(log.find("'Copper pipe and fittings for t', '', 'PO-100'"), std::string::npos) << log;
  EXPECT_NE(log.find(R"(("des" = 'Copper pipe and fittings for t'))"), std::string::npos) << log;
  EXPECT_EQ(ce.scalar("SELECT des FROM icpohist ORDER BY _tempid DESC"), "Copper pipe and fittings for t");
}

// Runs each test above once for every entry of kDrivers. The entry itself becomes the suffix of
// the test name, so entries must be unique and made of letters, digits and underscores, as
// GoogleTest requires.
INSTANTIATE_TEST_SUITE_P(Drivers, COWriterTest, ::testing::ValuesIn(kDrivers),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace mavrel::computerease::testing
