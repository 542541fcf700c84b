// Purchase orders written in full: the rows, the statement texts and the
// tax, job, date and lot variants.
#include <functional>

#include "computerease/purchase_order/insert_po_orders.h"

namespace mavrel::computerease::testing {
namespace {

// The tests paste these column lists into a SELECT, so the order here fixes the order of the
// expected values; moving a name means moving its value in the expected rows too. attachid is read
// here although the header INSERT does not set it: a later UPDATE fills it.
const char* kHeaderColumns =
    "attachid, blurb, complexdistsw, defaultcatnum, defaultcosttype, defaultjobnum, defaultloc, defaultphasenum, "
    "defaulttaxnum, expecteddate, notes, outstandingtax, podate, ponum, requireddate, retentionpcnt, salestaxcode, "
    "serialnum, shipto1, shipto2, shipto3, shipto4, total, totaltax, unapproved, vennum";
// "order" is an SQL keyword, so it keeps its double quotes inside the list; without them the
// SELECT would not parse.
const char* kItemColumns =
    "des, expecteddate, itemid, itemnum, lotsw, \"order\", outstanding, parentid, ponum, received, receiveprice, "
    "taxable, unitofmeasure, unitprice";
// jobdetunique holds the same number as jcunique in jcdetail, which is how a distribution is
// matched to its cost rows.
const char* kDistColumns =
    "catnum, costtype, distid, itemid, jobdetunique, jobnum, locationnum, \"order\", outstanding, outstandingtax, "
    "phasenum, ponum, received, receivedtax, taxnum";
// serialnum is left out of the list and used only to sort the cost rows, so the expected rows do
// not depend on its values.
const char* kCostColumns =
    "catnum, cost, date, dateposted, des1, glperiod, invnum, jcunique, jobnum, phasenum, ponum, quantity, subtype, "
    "type, who";

// Guards that refuse a statement that comes too early: per line committed
// cost 20, then 22, the distribution, the line, the counter; then the header,
// the history and the attachments.
const char* kStatementOrderGuards = R"(
  CREATE TRIGGER cost_22_after_20 BEFORE INSERT ON jcdetail WHEN NEW.type = 22 AND NOT EXISTS
    (SELECT 1 FROM jcdetail WHERE type = 20 AND jcunique = NEW.jcunique) BEGIN SELECT RAISE(ABORT, 'order'); END;
  CREATE TRIGGER dist_after_cost BEFORE INSERT ON icpodist WHEN NOT EXISTS
    (SELECT 1 FROM jcdetail WHERE type = 22 AND jcunique = NEW.jobdetunique) BEGIN SELECT RAISE(ABORT, 'order'); END;
  CREATE TRIGGER item_after_dist BEFORE INSERT ON icpoitem WHEN NOT EXISTS
    (SELECT 1 FROM icpodist WHERE ponum = NEW.ponum AND itemid = NEW.itemid) BEGIN SELECT RAISE(ABORT, 'order'); END;
  CREATE TRIGGER counter_after_item BEFORE UPDATE ON jcunique WHEN NOT EXISTS
    (SELECT 1 FROM icpodist d JOIN icpoitem i ON i.ponum = d.ponum AND i.itemid = d.itemid
     WHERE d.jobdetunique = NEW.lastused) BEGIN SELECT RAISE(ABORT, 'order'); END;
  CREATE TRIGGER header_after_lines BEFORE INSERT ON icpo WHEN
    (SELECT lastused FROM jcunique) <> 1002 BEGIN SELECT RAISE(ABORT, 'order'); END;
  CREATE TRIGGER history_after_header BEFORE INSERT ON icpohist WHEN NOT EXISTS
    (SELECT 1 FROM icpo WHERE ponum = NEW.ponum) BEGIN SELECT RAISE(ABORT, 'order'); END;
  CREATE TRIGGER attachments_after_history BEFORE UPDATE OF attachid ON icpo WHEN NOT EXISTS
    (SELECT 1 FROM icpohist WHERE ponum = NEW.ponum) BEGIN SELECT RAISE(ABORT, 'order'); END;
)";

// Follows one order from the first lookup to the attachment rows. The log fixes the statement
// texts, the triggers fix the order of execution, and the table reads show what was stored.
TEST_P(POWriterTest, WritesAnOrderWithAlsoPayTaxAndAttachments) {
  // The triggers must exist before write(), since they act only on statements that run after them.
  // They fit this order alone: header_after_lines wants the counter at 1002, which is the starting
  // 1000 plus one for each of two lines.
  ce.exec(kStatementOrderGuards);
  task.Data.AgentData.EnableAttachments = true;
  // The stored path is built from the id and the file name, giving 77-Q.pdf and 78-Plan B.pdf. The
  // second URL spells the space as %20 while the stored name keeps a plain space.
  task.Data.Attachments = {{"77", "Q.pdf", "http://files/Q.pdf"}, {"78", "Plan B.pdf", "http://files/Plan%20B.pdf"}};

  Result r = write();
  // Comparing the whole Result also requires the four fields after the status to be empty, so a
  // success that still carried a message would fail here.
  EXPECT_EQ(r, (Result{"task-po-1", "SUCCESS", "", "", "", ""}));

  // The item is logged first, then the distribution, then cost 20 and 22, while the triggers
  // demand cost, distribution, item. Logging order and execution order therefore differ, and both
  // are fixed by this test. Tax is 200 x 6 % = 12 plus 200 x 1.5 % = 3, so outstandingtax is 15
  // and the cost is 200 + 15 = 215. The warehouse "wh2" appears as WH2.
  const std::vector<std::string> line1 = {
      taxSelect("ST"),
      taxSelect("UT"),
      R"(SELECT "id" FROM "jccosttype" WHERE ("code" = 'M'))",
      R"(SELECT "lastused" FROM "jcunique")",
      R"(INSERT INTO "icpoitem" ("des", "expecteddate", "itemid", "itemnum", "lotsw", "order", "outstanding", "parentid", "ponum", "received", "receiveprice", "taxable", "unitofmeasure", "unitprice") VALUES ('Copper pipe', {d '2024-05-01'}, 1, '', 0, 0, 10, 0, 'PO-100', 0, 20, 1, 'FT', 20))",
      R"(INSERT INTO "icpodist" ("catnum", "costtype", "distid", "itemid", "jobdetunique", "jobnum", "locationnum", "order", "outstanding", "outstandingtax", "phasenum", "ponum", "received", "receivedtax", "taxnum") VALUES ('M1', 2, 1, 1, 1001, 'J100', 'WH2', 0, 10, 15, '01-100', 'PO-100', 0, 0, ''))",
      R"(INSERT INTO "jcdetail" ("catnum", "cost", "date", "dateposted", "des1", "glperiod", "invnum", "jcunique", "jobnum", "phasenum", "ponum", "quantity", "subtype", "type", "who") VALUES ('M1', 215, {d '2024-05-01'}, {d '2024-05-01'}, 'Copper pipe', 202405, '', 1001, 'J100', '01-100', 'PO-100', 10, 2, 20, 'Acme Supply'))",
      R"(INSERT INTO "jcdetail" ("catnum", "cost", "date", "dateposted", "des1", "glperiod", "invnum", "jcunique", "jobnum", "phasenum", "ponum", "quantity", "subtype", "type", "who") VALUES ('M1', 215, {d '2024-05-01'}, {d '2024-05-01'}, 'Copper pipe', 202405, '', 1001, 'J100', '01-100', 'PO-100', 10, 2, 22, 'Acme Supply'))",
  };
  // The lookups run again for the second line, and the counter read now yields 1002 because the
  // first line has already advanced it. Unit C prices per hundred, so 250 becomes 2.5 apiece, and
  // 40 x 2.5 gives the extended 100. Tax is 6 + 1.5 = 7.5 and the cost 107.5. The "order" column
  // counts from 0, so this line has 1.
  const std::vector<std::string> line2 = {
      taxSelect("ST"),
      taxSelect("UT"),
      R"(SELECT "id" FROM "jccosttype" WHERE ("code" = 'M'))",
      R"(SELECT "lastused" FROM "jcunique")",
      R"(INSERT INTO "icpoitem" ("des", "expecteddate", "itemid", "itemnum", "lotsw", "order", "outstanding", "parentid", "ponum", "received", "receiveprice", "taxable", "unitofmeasure", "unitprice") VALUES ('Elbow fitting', {d '2024-05-01'}, 2, '', 0, 1, 40, 0, 'PO-100', 0, 2.5, 1, 'C', 2.5))",
      R"(INSERT INTO "icpodist" ("catnum", "costtype", "distid", "itemid", "jobdetunique", "jobnum", "locationnum", "order", "outstanding", "outstandingtax", "phasenum", "ponum", "received", "receivedtax", "taxnum") VALUES ('M2', 2, 1, 2, 1002, 'J100', 'WH2', 0, 40, 7.5, '01-200', 'PO-100', 0, 0, ''))",
      R"(INSERT INTO "jcdetail" ("catnum", "cost", "date", "dateposted", "des1", "glperiod", "invnum", "jcunique", "jobnum", "phasenum", "ponum", "quantity", "subtype", "type", "who") VALUES ('M2', 107.5, {d '2024-05-01'}, {d '2024-05-01'}, 'Elbow fitting', 202405, '', 1002, 'J100', '01-200', 'PO-100', 40, 2, 20, 'Acme Supply'))",
      R"(INSERT INTO "jcdetail" ("catnum", "cost", "date", "dateposted", "des1", "glperiod", "invnum", "jcunique", "jobnum", "phasenum", "ponum", "quantity", "subtype", "type", "who") VALUES ('M2', 107.5, {d '2024-05-01'}, {d '2024-05-01'}, 'Elbow fitting', 202405, '', 1002, 'J100', '01-200', 'PO-100', 40, 2, 22, 'Acme Supply'))",
  };
  // The checks that can refuse the order come before its first INSERT: the PO number is looked up
  // in icpo and counted in the four other tables, then job, vendor and warehouse are read. The
  // trailing [] belongs to the logged text of the icpo lookup.
  std::vector<std::string> want = {
      R"(SELECT "glperiod" FROM "glinfo")",
      R"(SELECT "ponum" FROM "icpo" WHERE ("ponum" = 'PO-100') [])",
      R"(SELECT COUNT(*) AS "Rows" FROM "icpoitem" WHERE ("ponum" = 'PO-100'))",
      R"(SELECT COUNT(*) AS "Rows" FROM "icpodist" WHERE ("ponum" = 'PO-100'))",
      R"(SELECT COUNT(*) AS "Rows" FROM "jcdetail" WHERE ("ponum" = 'PO-100'))",
      R"(SELECT COUNT(*) AS "Rows" FROM "icpohist" WHERE ("ponum" = 'PO-100'))",
      R"(SELECT "jobnum" FROM "jcjob" WHERE ("jobnum" = 'J100'))",
      R"(SELECT "name" FROM "vendor" WHERE ("vennum" = 'V100'))",
      R"(SELECT "locationnum" FROM "iclocation" WHERE ("locationnum" = 'WH2'))",
  };
  // Each line is finished before the next one begins; gathering the lookups of both lines first
  // would break this sequence and the counter values in it.
  want.insert(want.end(), line1.begin(), line1.end());
  want.insert(want.end(), line2.begin(), line2.end());
  // The totals include the also-pay tax of both lines: 318 + 4.5 = 322.5 and 18 + 4.5 = 22.5. The
  // order's Notes land in blurb and its Title in notes. Serial number 42 follows the 41 of the
  // seeded PO, and attachid is missing because it is set afterwards.
  want.push_back(
      R"(INSERT INTO "icpo" ("blurb", "complexdistsw", "defaultcatnum", "defaultcosttype", "defaultjobnum", "defaultloc", "defaultphasenum", "defaulttaxnum", "expecteddate", "notes", "outstandingtax", "podate", "ponum", "requireddate", "retentionpcnt", "salestaxcode", "serialnum", "shipto1", "shipto2", "shipto3", "shipto4", "total", "totaltax", "unapproved", "vennum") VALUES ('Deliver to gate 3', 0, 'M1', 0, 'J100', 'WH2', '01-100', '', NULL, 'Copper and fittings', 22.5, {d '2024-05-01'}, 'PO-100', {d '2024-05-20'}, 0, 'ST', 42, '12 Harbor Road', 'Gate 3', 'Springfield, IL, 62701', '', 322.5, 22.5, 0, 'V100'))");
  // One history row covers the whole order, with the header's total including also-pay tax and the
  // Title as its text.
  want.push_back(
      R"(INSERT INTO "icpohist" ("amount", "date", "des", "invnum", "ponum", "type", "vennum") VALUES (322.5, {d '2024-05-01'}, 'Copper and fittings', '', 'PO-100', 0, 'V100'))");
  // The vectors are compared whole, so an added, missing or reordered log line fails, not only a
  // changed text.
  EXPECT_EQ(out.logLines(), want) << "the serial number and attachment statements run unlogged";
  EXPECT_TRUE(out.outLines().empty());

  // Also-pay UT 1.5 % adds 3 and 1.5 to the lines' committed cost and 4.5 to the totals.
  EXPECT_EQ(ce.rows(std::string("SELECT ") + kHeaderColumns + " FROM icpo WHERE ponum = 'PO-100'"),
            (Rows{{"42", "Deliver to gate 3", "0", "M1", "0", "J100", "WH2", "01-100", "", "NULL",
                   "Copper and fittings", "22.5", "2024-05-01", "PO-100", "2024-05-20", "0.0", "ST", "42",
                   "12 Harbor Road", "Gate 3", "Springfield, IL, 62701", "", "322.5", "22.5", "0", "V100"}}));
  // The real columns read back with a decimal point, so the 10 of the logged statement is "10.0"
  // here. expecteddate is the creation date, not the need-by date of May 20, which goes only to
  // the header's requireddate.
  EXPECT_EQ(ce.rows(std::string("SELECT ") + kItemColumns + " FROM icpoitem WHERE ponum = 'PO-100' ORDER BY itemid"),
            (Rows{{"Copper pipe", "2024-05-01", "1", "", "0", "0", "10.0", "0", "PO-100", "0.0", "20.0", "1", "FT",
                   "20.0"},
                  {"Elbow fitting", "2024-05-01", "2", "", "0", "1", "40.0", "0", "PO-100", "0.0", "2.5", "1", "C",
                   "2.5"}}));
  // distid is 1 on both rows since each line has a single distribution. The tax of 15 and 7.5 adds
  // up to the 22.5 in the header.
  EXPECT_EQ(ce.rows(std::string("SELECT ") + kDistColumns + " FROM icpodist WHERE ponum = 'PO-100' ORDER BY itemid"),
            (Rows{{"M1", "2", "1", "1", "1001", "J100", "WH2", "0", "10.0", "15.0", "01-100", "PO-100", "0.0", "0.0", ""},
                  {"M2", "2", "1", "2", "1002", "J100", "WH2", "0", "40.0", "7.5", "01-200", "PO-100", "0.0", "0.0",
                   ""}}));
  // Sorting by serialnum keeps the pair of each line together, 20 before 22. The two rows of a
  // pair differ in type alone and share one jcunique.
  EXPECT_EQ(
      ce.rows(std::string("SELECT ") + kCostColumns + " FROM jcdetail WHERE ponum = 'PO-100' ORDER BY serialnum"),
      (Rows{{"M1", "215.0", "2024-05-01", "2024-05-01", "Copper pipe", "202405", "", "1001", "J100", "01-100", "PO-100",
             "10.0", "2", "20", "Acme Supply"},
            {"M1", "215.0", "2024-05-01", "2024-05-01", "Copper pipe", "202405", "", "1001", "J100", "01-100", "PO-100",
             "10.0", "2", "22", "Acme Supply"},
            {"M2", "107.5", "2024-05-01", "2024-05-01", "Elbow fitting", "202405", "", "1002", "J100", "01-200",
             "PO-100", "40.0", "2", "20", "Acme Supply"},
            {"M2", "107.5", "2024-05-01", "2024-05-01", "Elbow fitting", "202405", "", "1002", "J100", "01-200",
             "PO-100", "40.0", "2", "22", "Acme Supply"}}));
  // No WHERE clause here, so the check also proves that the order left exactly one row in the
  // whole history table.
  EXPECT_EQ(ce.rows("SELECT amount, date, des, invnum, ponum, type, vennum FROM icpohist"),
            (Rows{{"322.5", "2024-05-01", "Copper and fittings", "", "PO-100", "0", "V100"}}));
  // The highest serial is read again for every attachment: 10 -> 11, then 11 -> 13.
  EXPECT_EQ(ce.rows("SELECT directory, displayname, folder, ownerkey, path, serial, type FROM icpoattachment "
                    "WHERE ownerkey = 42 ORDER BY serial"),
            (Rows{{"AutoEmail", "Q.pdf", "0", "42", "AutoEmail\\77-Q.pdf", "11", "0"},
                  {"AutoEmail", "Plan B.pdf", "0", "42", "AutoEmail\\78-Plan B.pdf", "13", "0"}}));
  EXPECT_EQ(counter(), "1002");
  // With the equipment module on, the second counter ends level with jcunique;
  // LinesAreWrittenInLineNumberOrder shows it standing still when the module is off.
  EXPECT_EQ(ce.scalar("SELECT lastused FROM ecunique"), "1002");
}

// How the order's tax settings reach the header, the lines and the committed cost.
TEST_P(POWriterTest, TaxSettings) {
  // Each case changes a fresh sample order and compares what was stored in the header, the lines
  // and the type 20 cost rows, plus whether the also-pay code was looked up. Where it was, the
  // lines gain 3 and 1.5, and the header gains 4.5.
  struct Case {
    const char* name;
    std::function<void(Data&)> tweak;
    Rows header;  // defaulttaxnum, salestaxcode, outstandingtax, total, totaltax
    Rows lines;   // per line: taxable, taxnum, outstandingtax, costtype, committed cost
    bool alsoPayRead;
  } cases[] = {
      {"tax exempt", [](Data& d) { d.Order.TaxExempt = true; },
       {{"", "", "0.0", "318.0", "0.0"}},
       {{"0", "", "0.0", "2", "200.0"}, {"0", "", "0.0", "2", "100.0"}},
       false},
      {"tax paid directly", [](Data& d) { d.AgentData.TaxAsDirectPayCode = true; },
       {{"ST", "", "18.0", "318.0", "18.0"}},
       {{"1", "ST", "0.0", "2", "200.0"}, {"1", "ST", "0.0", "2", "100.0"}},
       false},
      {"tax code linking disabled", [](Data& d) { d.IntegrationData.ComputerEaseDirect.DisableTaxCodeLinking = true; },
       {{"", "", "18.0", "318.0", "18.0"}},
       {{"1", "", "12.0", "2", "200.0"}, {"1", "", "6.0", "2", "100.0"}},
       false},
      // No order tax: the sales tax is dropped, yet the also-pay chain marks the lines taxable.
      {"order tax percent 0", [](Data& d) { d.Order.TaxCode.TaxPercent = 0; },
       {{"", "ST", "4.5", "322.5", "4.5"}},
       {{"1", "", "15.0", "2", "215.0"}, {"1", "", "7.5", "2", "107.5"}},
       true},
      {"order tax percent 0, linking disabled",
       [](Data& d) {
         // The order's percent does not reach the lines: they still show 200 x 0.06 = 12 and 100 x
         // 0.06 = 6 from their own tax code, while the header's tax is 0.
         d.Order.TaxCode.TaxPercent = 0;
         // With linking off the also-pay code is not read, so the 4.5 of the previous case is gone
         // and the total stays at 318.
         d.IntegrationData.ComputerEaseDirect.DisableTaxCodeLinking = true;
       },
       {{"", "", "0.0", "318.0", "0.0"}},
       {{"0", "", "12.0", "2", "200.0"}, {"0", "", "6.0", "2", "100.0"}},
       false},
      // The tax becomes line 3 at the default cost type; its tax code is the
      // order's, whose percent multiplies the price like any line's.
      {"tax as a line item", [](Data& d) { d.IntegrationData.ComputerEaseDirect.POTaxMethod = "LINE_ITEM"; },
       {{"", "", "18.0", "318.0", "18.0"}},
       {{"1", "", "12.0", "2", "200.0"}, {"1", "", "6.0", "2", "100.0"}, {"1", "", "108.0", "5", "18.0"}},
       false},
      {"tax line method on an exempt order",
       [](Data& d) {
         // On a taxable order this method adds a third line of 18. Here the exemption wins: only
         // two lines are expected, with the same values as in the plain exempt case.
         d.IntegrationData.ComputerEaseDirect.POTaxMethod = "LINE_ITEM";
         d.Order.TaxExempt = true;
       },
       {{"", "", "0.0", "318.0", "0.0"}},
       {{"0", "", "0.0", "2", "200.0"}, {"0", "", "0.0", "2", "100.0"}},
       false},
  };
  // The database is not reset between cases, and a PO number that already has rows is refused, so
  // the counter gives the cases their own numbers, PO-T1 to PO-T7.
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // This assigns into the existing task, so the fixture's `order` reference stays valid and the
    // previous case's changes are wiped out.
    task = samplePOTask();
    const std::string poNum = "PO-T" + std::to_string(++n);
    order.PurchaseOrderNumber = poNum;
    c.tweak(task.Data);
    // A capture per case keeps the log search below from finding a UT lookup made by an earlier
    // case.
    mavrel::testing::CaptureOutput caseOut;
    Result r = write();
    ASSERT_EQ(r.Result, "SUCCESS") << r.ErrorMessage;

    EXPECT_EQ(ce.rows("SELECT defaulttaxnum, salestaxcode, outstandingtax, total, totaltax FROM icpo WHERE ponum = '" +
                      poNum + "'"),
              c.header);
    // Joining on type 20 yields one cost row per line; without it the matching type 22 row would
    // list each line twice. A line lacking its distribution or cost row drops out of the join and
    // so fails the comparison.
    EXPECT_EQ(ce.rows("SELECT i.taxable, d.taxnum, d.outstandingtax, d.costtype, j.cost FROM icpoitem i "
                      "JOIN icpodist d ON d.ponum = i.ponum AND d.itemid = i.itemid "
                      "JOIN jcdetail j ON j.ponum = i.ponum AND j.jcunique = d.jobdetunique AND j.type = 20 "
                      "WHERE i.ponum = '" + poNum + "' ORDER BY i.itemid"),
              c.lines);
    const std::string log = caseOut.logText();
    // Checked both ways: the UT lookup must appear where also-pay applies and must be absent
    // elsewhere.
    EXPECT_EQ(log.find(taxSelect("UT")) != std::string::npos, c.alsoPayRead) << log;
  }
}

// Shows that the tax line's number comes from an existing line number, 7 + 1 = 8, and not from the
// count of lines, which would give 3.
TEST_P(POWriterTest, TheTaxLineFollowsTheLastLineReceived) {
  order.Items[0].LineNumber = 7;
  std::swap(order.Items[0], order.Items[1]);  // lines 2, 7: the tax line is 8
  // The tax line takes its phase and category from the order itself, so these values are chosen to
  // differ from those of the two lines.
  order.Phase.Code = "99-000";
  order.CostCategory.Code = "TX";
  task.Data.IntegrationData.ComputerEaseDirect.POTaxMethod = "LINE_ITEM";
  ASSERT_EQ(write().Result, "SUCCESS");
  // The tax line is one EA priced at the order's sales tax of 18. Its cost type is 5, whereas the
  // ordinary lines of type M get 2.
  EXPECT_EQ(ce.rows("SELECT i.des, i.itemid, i.unitofmeasure, i.outstanding, i.unitprice, d.phasenum, d.catnum, "
                    "d.costtype FROM icpoitem i JOIN icpodist d ON d.ponum = i.ponum AND d.itemid = i.itemid "
                    "WHERE i.ponum = 'PO-100' AND i.des = 'Tax'"),
            (Rows{{"Tax", "8", "EA", "1.0", "18.0", "99-000", "TX", "5"}}));
}

// An order without a job is accepted when it is marked as general stock, and an order without a
// warehouse falls back to the main location read from icinfo.
TEST_P(POWriterTest, GeneralStockWithoutJob) {
  order.GeneralStock = true;
  order.Job.Code = "";
  order.PrimaryLocation = "";
  ASSERT_EQ(write().Result, "SUCCESS");
  const std::string log = out.logText();
  // The message is matched to the letter, so this text has to change together with the writer's.
  EXPECT_NE(log.find("Job check skipped becuase Job Code is empty and it is general stock order.\n"), std::string::npos);
  EXPECT_EQ(log.find("\"jcjob\""), std::string::npos) << "no job lookup";
  EXPECT_NE(log.find(R"(SELECT "mainlocation" FROM "icinfo")"), std::string::npos);
  // The missing job is stored as an empty string, not as NULL, which these row reads would show as
  // the word NULL.
  EXPECT_EQ(ce.rows("SELECT defaultjobnum, defaultloc FROM icpo WHERE ponum = 'PO-100'"), (Rows{{"", "MAIN"}}));
  // DISTINCT folds both lines into one row, so a line with a different job or location would show
  // up as a second row.
  EXPECT_EQ(ce.rows("SELECT DISTINCT jobnum, locationnum FROM icpodist WHERE ponum = 'PO-100'"), (Rows{{"", "MAIN"}}));
  EXPECT_EQ(ce.rows("SELECT DISTINCT jobnum FROM jcdetail WHERE ponum = 'PO-100'"), (Rows{{""}}));
}

TEST_P(POWriterTest, LinesAreWrittenInLineNumberOrder) {
  std::swap(order.Items[0], order.Items[1]);  // received as 2, 1
  ASSERT_EQ(write(/*hasEquipmentModule=*/false).Result, "SUCCESS");
  // Sorting by rowid shows the order in which rows were inserted; sorting by itemid would give
  // this result even if the lines were written as received.
  EXPECT_EQ(ce.rows("SELECT itemid, \"order\", des FROM icpoitem WHERE ponum = 'PO-100' ORDER BY rowid"),
            (Rows{{"1", "0", "Copper pipe"}, {"2", "1", "Elbow fitting"}}));
  EXPECT_EQ(ce.rows("SELECT itemid, jobdetunique FROM icpodist WHERE ponum = 'PO-100' ORDER BY rowid"),
            (Rows{{"1", "1001"}, {"2", "1002"}}));
  EXPECT_EQ(counter(), "1002");
  EXPECT_EQ(ce.scalar("SELECT lastused FROM ecunique"), "1000") << "no equipment module";
}

// A creation time that cannot be read does not fail the order: the write succeeds and 0001-01-01
// is stored wherever that date is used. An empty need-by date is stored the same way, not as NULL.
TEST_P(POWriterTest, AnUnreadableCreationTimeWritesTheZeroDate) {
  order.CreatedAt = "2024-05-01T13:45:00Z";  // no fraction digits
  order.NeedByDateDay = "";
  ASSERT_EQ(write().Result, "SUCCESS");
  EXPECT_EQ(ce.rows("SELECT podate, requireddate FROM icpo WHERE ponum = 'PO-100'"),
            (Rows{{"0001-01-01", "0001-01-01"}}));
  EXPECT_EQ(ce.rows("SELECT DISTINCT expecteddate FROM icpoitem WHERE ponum = 'PO-100'"), (Rows{{"0001-01-01"}}));
  // Two lines with two cost rows each make four rows; DISTINCT reduces them to one only if they
  // agree on both dates.
  EXPECT_EQ(ce.rows("SELECT DISTINCT date, dateposted FROM jcdetail WHERE ponum = 'PO-100'"),
            (Rows{{"0001-01-01", "0001-01-01"}}));
  EXPECT_EQ(ce.scalar("SELECT date FROM icpohist WHERE ponum = 'PO-100'"), "0001-01-01");
}

// A lot turns its group into item 1 and renumbers the members behind it as 2 and 3, whatever their
// own line numbers were. Price, tax and cost sit on the group alone.
TEST_P(POWriterTest, LotOrder) {
  Item group = poLine(1, "Fittings lot", 0, "LOT", 250, 250, 265, "01-300", "M3");
  // poLine derives the id from the line number, so the group would share "item-1" with its own
  // member without this.
  group.Id = "lot-1";
  // Members are named by item id, not by line number. The line added below has id "item-3", is
  // missing from this list and is therefore not written.
  group.LumpSumItemIds = {"item-1", "item-2"};
  order.LumpSumItems = {group};
  order.Items.push_back(poLine(3, "Not in any lot", 1, "EA", 5, 5, 5.3, "01-100", "M1"));

  ASSERT_EQ(write().Result, "SUCCESS");
  EXPECT_EQ(out.outLines(), std::vector<std::string>{"Lump sum items found, this PO is Lot PO\n"});
  // The group: priced with its members' total, quantity = its extended price.
  // Members: unpriced, untaxed, under the group; the unnamed line is dropped.
  EXPECT_EQ(ce.rows("SELECT itemid, des, lotsw, unitprice, receiveprice, outstanding, parentid, taxable, unitofmeasure "
                    "FROM icpoitem WHERE ponum = 'PO-100' ORDER BY itemid"),
            (Rows{{"1", "Fittings lot", "1", "1.0", "1.0", "250.0", "0", "1", ""},
                  {"2", "Copper pipe", "2", "0.0", "0.0", "10.0", "1", "0", "FT"},
                  {"3", "Elbow fitting", "2", "0.0", "0.0", "40.0", "1", "0", "C"}}));
  // The group's tax is 250 x 6 % = 15 plus 250 x 1.5 % = 3.75, together 18.75. The members carry
  // no tax but still use up a counter value each.
  EXPECT_EQ(ce.rows("SELECT itemid, jobdetunique, outstandingtax FROM icpodist WHERE ponum = 'PO-100' ORDER BY itemid"),
            (Rows{{"1", "1001", "18.75"}, {"2", "1002", "0.0"}, {"3", "1003", "0.0"}}));
  // Only the group is costed: 212 + 106 with tax, plus 1.5 % also-pay on 250.
  EXPECT_EQ(ce.rows("SELECT type, jcunique, quantity, cost, des1 FROM jcdetail WHERE ponum = 'PO-100' ORDER BY type"),
            (Rows{{"20", "1001", "1.0", "321.75", "Fittings lot"}, {"22", "1001", "1.0", "321.75", "Fittings lot"}}));
  // The also-pay share of 3.75 is added to the order's own figures: 318 + 3.75 = 321.75 and 18 +
  // 3.75 = 21.75.
  EXPECT_EQ(ce.rows("SELECT total, totaltax, complexdistsw FROM icpo WHERE ponum = 'PO-100'"),
            (Rows{{"321.75", "21.75", "0"}}));
  // Three values were used, for the group and its two members; the dropped line took none.
  EXPECT_EQ(counter(), "1003");
}

// Runs each test once per entry of kDrivers and uses the entry itself as the name suffix, so an
// entry may hold only characters that GoogleTest accepts in test names.
INSTANTIATE_TEST_SUITE_P(Drivers, POWriterTest, ::testing::ValuesIn(kDrivers),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace mavrel::computerease::testing
