// Purchase orders that fail: the checks before anything is written, and the
// failures after rows were written, which delete the order's rows again.
#include <functional>

#include "computerease/purchase_order/insert_po_orders.h"

namespace mavrel::computerease::testing {
namespace {

using POWriterFailure = POWriterTest;

// The deletes in the order the revert sends them. The tests compare the list as a whole and
// AFailingRevertIsReportedInstead picks entries 0 and 1, so the order matters. PO-100 is the
// sample order's number. All five run even if the failure came before some of these tables had
// rows.
const std::vector<std::string> kRevertStatements = {
    R"(DELETE FROM "icpoitem" WHERE ("ponum" = 'PO-100'))", R"(DELETE FROM "icpodist" WHERE ("ponum" = 'PO-100'))",
    R"(DELETE FROM "jcdetail" WHERE ("ponum" = 'PO-100'))", R"(DELETE FROM "icpo" WHERE ("ponum" = 'PO-100'))",
    R"(DELETE FROM "icpohist" WHERE ("ponum" = 'PO-100'))",
};

// The cases share one database without a reset, so the counts and the counter checked at the end
// cover all of them together. The PO number limit counts bytes: seven euro signs are 7 characters
// but 21 bytes in UTF-8, one over the limit of 20.
TEST_P(POWriterFailure, ChecksFailBeforeAnythingIsWritten) {
  struct Case {
    const char* name;
    std::function<void(Data&)> tweak;
    const char* setup;  // run before, undone by `undo`
    const char* undo;
    const char* message;
  } cases[] = {
      {"PO number of 21 bytes", [](Data& d) { d.Order.PurchaseOrderNumber = "\u20ac\u20ac\u20ac\u20ac\u20ac\u20ac\u20ac"; },
       "", "", "Error while validating Purchase Order Number:PO number maximum length is 20"},
      {"PO number missing", [](Data& d) { d.Order.PurchaseOrderNumber = ""; }, "", "",
       "Error while validating Purchase Order Number:PO number is required"},
      {"amount out of range", [](Data& d) { d.Order.Total = 1e9; }, "", "",
       "Unable to parse amount:input contains too many whole digits"},
      {"no accounting period", [](Data&) {}, "ALTER TABLE glinfo RENAME TO glinfo_saved; CREATE TABLE glinfo (glperiod INTEGER);",
       "DROP TABLE glinfo; ALTER TABLE glinfo_saved RENAME TO glinfo;",
       "Error while getting default accounting period:default accounting period not found in database"},
      {"duplicate PO number", [](Data& d) { d.Order.PurchaseOrderNumber = "PO-099"; }, "", "",
       "PO number is a duplicate."},
      {"unknown job", [](Data& d) { d.Order.Job.Code = "J999"; }, "", "",
       "Error when fetching Job number:given job not found in database"},
      {"general stock with a job checks the job", [](Data& d) {
         d.Order.GeneralStock = true;
         d.Order.Job.Code = "J999";
       },
       "", "", "Error when fetching Job number:given job not found in database"},
      {"unknown vendor", [](Data& d) { d.Vendor.Vennum = "V999"; }, "", "",
       "Error when fetching vendor:vendor not found in database: V999"},
      {"unknown location", [](Data& d) { d.Order.PrimaryLocation = "wh9"; }, "", "",
       "Error when fetching primary location: selected location not found in ComputerEase"},
      {"cost type missing on a line", [](Data& d) { d.Order.Items[1].CostType.Code = ""; }, "", "",
       "Cost Type is required on Item 2 (Elbow fitting)"},
      // Received order, not line-number order.
      {"cost type missing on the first line received",
       [](Data& d) {
         // The message counts by position in the payload: this line is reported as Item 1 although
         // its line number is now 9.
         d.Order.Items[0].LineNumber = 9;
         d.Order.Items[0].CostType.Code = "";
       },
       "", "", "Cost Type is required on Item 1 (Copper pipe)"},
      {"unit cost out of range on the first line", [](Data& d) { d.Order.Items[0].UnitPrice = 2e9; }, "", "",
       "Unable to count modified unit cost:input contains too many whole digits"},
      {"outstanding tax out of range on the first line", [](Data& d) { d.Order.Items[0].TaxCode.TaxPercent = 1e7; },
       "", "", "Unable to count outstanding tax:input contains too many whole digits"},
      {"cost type unknown on the first line", [](Data& d) { d.Order.Items[0].CostType.Code = "Q"; }, "", "",
       "Unable to get cost type id:cost type not found in database"},
  };
  // Four row counts joined by slashes into one string, so that a single comparison after the loop
  // covers all four tables.
  const std::string before = ce.scalar("SELECT (SELECT COUNT(*) FROM icpo) || '/' || (SELECT COUNT(*) FROM icpoitem)"
                                       " || '/' || (SELECT COUNT(*) FROM jcdetail) || '/' || (SELECT COUNT(*) FROM icpohist)");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    task = samplePOTask();
    c.tweak(task.Data);
    if (*c.setup) ce.exec(c.setup);
    mavrel::testing::CaptureOutput caseOut;
    // EXPECT rather than ASSERT, so a mismatch still reaches the undo below. An ASSERT would leave
    // the test and skip the remaining cases.
    EXPECT_EQ(write(), (Result{"task-po-1", "FAILED", "", "", c.message, ""}));
    // Puts glinfo back before the next case, which would otherwise run without an accounting
    // period.
    if (*c.undo) ce.exec(c.undo);
    EXPECT_TRUE(statementsIn(caseOut.logLines(), "DELETE").empty()) << "nothing to undo";
    EXPECT_TRUE(caseOut.outLines().empty());
  }
  EXPECT_EQ(ce.scalar("SELECT (SELECT COUNT(*) FROM icpo) || '/' || (SELECT COUNT(*) FROM icpoitem)"
                      " || '/' || (SELECT COUNT(*) FROM jcdetail) || '/' || (SELECT COUNT(*) FROM icpohist)"),
            before);
  // None of the refused orders has moved the counter from its seeded 1000.
  EXPECT_EQ(counter(), "1000");
}

// A lookup for a later line fails: the earlier lines' rows are deleted, the
// counter keeps what it was advanced to.
TEST_P(POWriterFailure, SecondLineCostTypeMissingDeletesTheFirstLine) {
  // An unknown cost type on the second line is found after the first line was written. On the
  // first line the same code fails before any write, which is why that case expects no DELETE.
  order.Items[1].CostType.Code = "Q";
  EXPECT_EQ(write(), (Result{"task-po-1", "FAILED", "", "", "Unable to get cost type id:cost type not found in database", ""}));
  EXPECT_EQ(statementsIn(out.logLines(), "DELETE"), kRevertStatements);
  EXPECT_TRUE(out.outLines().empty()) << "only table failures print the revert line";
  EXPECT_EQ(poRowCount(), 0);
  // The first line advanced the counter from 1000 to 1001, and the revert does not set it back.
  EXPECT_EQ(counter(), "1001");
}

// Failures of a write (or of what it needs): the table, the PO number and the
// failure go to standard output, the order's rows are deleted and the result
// names the table.
TEST_P(POWriterFailure, FailedWritesDeleteTheOrderAgain) {
  struct Case {
    const char* name;
    std::function<void(Data&)> tweak;
    const char* setup;
    const char* table;
    const char* failure;  // the failure text starts with this
    const char* counter;
    std::vector<std::string> extraDeletes;
    bool beforeAnyWrite = false;  // nothing of the order exists yet, so no delete runs
  } cases[] = {
      {"icpoitem insert of line 3",
       [](Data& d) { d.Order.Items.push_back(poLine(3, "Solder", 5, "EA", 4, 20, 21.2, "01-100", "M1")); },
       "CREATE TRIGGER refuse_line_3 BEFORE INSERT ON icpoitem WHEN NEW.itemid = 3 "
       "BEGIN SELECT RAISE(ABORT, 'line 3 refused'); END;",
       "icpoitem", "", "1002", {}},
      {"icpodist insert of line 1", [](Data&) {},
       "CREATE TRIGGER refuse_dist BEFORE INSERT ON icpodist BEGIN SELECT RAISE(ABORT, 'dist refused'); END;",
       "icpodist", "", "1000", {}},
      {"committed-to-bill cost row", [](Data&) {},
       "CREATE TRIGGER refuse_22 BEFORE INSERT ON jcdetail WHEN NEW.type = 22 "
       "BEGIN SELECT RAISE(ABORT, 'type 22 refused'); END;",
       "jcdetail", "", "1000", {}},
      {"committed cost out of range", [](Data& d) { d.Order.Items[1].ExtPriceIncludingTax = 1e9; }, "", "jcdetail",
       "unable to calculate roundedCost for jcdetail", "1001", {}},
      {"counter update", [](Data&) {},
       "CREATE TRIGGER refuse_counter BEFORE UPDATE ON jcunique BEGIN SELECT RAISE(ABORT, 'counter locked'); END;",
       "jcunique", "", "1000", {}},
      {"header", [](Data&) {},
       "CREATE TRIGGER refuse_header BEFORE INSERT ON icpo BEGIN SELECT RAISE(ABORT, 'header refused'); END;", "icpo",
       "", "1002", {}},
      {"history", [](Data&) {},
       "CREATE TRIGGER refuse_history BEFORE INSERT ON icpohist BEGIN SELECT RAISE(ABORT, 'history refused'); END;",
       "icpohist", "", "1002", {}},
      {"unsupported also-pay limit type", [](Data& d) { d.Order.TaxCode.Code = "BT"; }, "", "taxcode",
       "Unsupported tax type.", "1000", {}, true},
      // The first attachment row (serial 11) is removed with the order; the
      // earlier PO's attachment (serial 10) stays.
      {"second attachment row",
       [](Data& d) {
         // The trigger refuses serial 13, so one attachment row, serial 11, exists by then. It is
         // deleted by owner key and serial after the five deletes by PO number. The message says
         // icpoattachments, while the table is icpoattachment.
         d.AgentData.EnableAttachments = true;
         d.Attachments = {{"77", "Q.pdf", "http://files/Q.pdf"}, {"78", "R.pdf", "http://files/R.pdf"}};
       },
       "CREATE TRIGGER refuse_attachment BEFORE INSERT ON icpoattachment WHEN NEW.serial = 13 "
       "BEGIN SELECT RAISE(ABORT, 'attachment refused'); END;",
       "icpoattachments", "unable to query database:", "1002",
       {R"(DELETE FROM "icpoattachment" WHERE (("ownerkey" = 42) AND ("serial" = 11)))"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The triggers go in before the capture starts and stay active during the revert too; they
    // fire on INSERT or UPDATE, so they do not stop its deletes.
    if (*c.setup) ce.exec(c.setup);
    task = samplePOTask();
    c.tweak(task.Data);
    mavrel::testing::CaptureOutput caseOut;

    Result r = write();
    EXPECT_EQ(r.Result, "FAILED");
    const std::string frame = std::string("Unable to insert ") + c.table + " query:";
    EXPECT_TRUE(startsWith(r.ErrorMessage, frame + c.failure)) << r.ErrorMessage;
    // Takes the failure text out of the result, so that the line on standard output can be checked
    // to carry the same text. The min keeps substr from throwing when the message is shorter than
    // the frame.
    const std::string failure = r.ErrorMessage.substr(std::min(frame.size(), r.ErrorMessage.size()));
    EXPECT_EQ(caseOut.outLines(), std::vector<std::string>{std::string(c.table) + " PO-100 " + failure + "\n"});

    std::vector<std::string> wantDeletes = c.beforeAnyWrite ? std::vector<std::string>{} : kRevertStatements;
    // Deletes that are particular to a case are expected after the common ones.
    wantDeletes.insert(wantDeletes.end(), c.extraDeletes.begin(), c.extraDeletes.end());
    EXPECT_EQ(statementsIn(caseOut.logLines(), "DELETE"), wantDeletes);
    EXPECT_EQ(poRowCount(), 0);
    EXPECT_EQ(ce.rows("SELECT serial FROM icpoattachment"), (Rows{{"10"}}));
    EXPECT_EQ(counter(), c.counter) << "the counter is never reverted";

    // Drops every trigger in the database, so cases need no undo of their own. A leftover
    // refuse_dist, for example, would stop each later order at its first line.
    for (const auto& trigger : ce.rows("SELECT name FROM sqlite_master WHERE type = 'trigger'"))
      ce.exec("DROP TRIGGER " + trigger[0]);
    // The revert leaves the counters advanced, so they are set back by hand; the counter values in
    // the table assume a start at 1000.
    ce.exec("UPDATE jcunique SET lastused = 1000; UPDATE ecunique SET lastused = 1000;");
  }
}

TEST_P(POWriterFailure, AFailingRevertIsReportedInstead) {
  ce.exec("CREATE TRIGGER refuse_line_2 BEFORE INSERT ON icpoitem WHEN NEW.itemid = 2 "
          "BEGIN SELECT RAISE(ABORT, 'line 2 refused'); END;"
          "CREATE TRIGGER keep_dist BEFORE DELETE ON icpodist BEGIN SELECT RAISE(ABORT, 'icpodist is locked'); END;");
  Result r = write();
  EXPECT_EQ(r.Result, "FAILED");
  EXPECT_TRUE(startsWith(r.ErrorMessage, "Unable to revert:unable to revert icpodist query:")) << r.ErrorMessage;
  EXPECT_NE(r.ErrorMessage.find("icpodist is locked"), std::string::npos) << r.ErrorMessage;
  EXPECT_EQ(r.ErrorMessage.find("line 2 refused"), std::string::npos) << "the first failure is not reported";
  // The first failure is printed although the result names the revert's failure instead, so
  // standard output still shows which table started it.
  ASSERT_EQ(out.outLines().size(), 1u);
  EXPECT_TRUE(startsWith(out.outLines()[0], "icpoitem PO-100 ")) << out.outLines()[0];
  // The revert stops at the failing delete.
  EXPECT_EQ(statementsIn(out.logLines(), "DELETE"),
            (std::vector<std::string>{kRevertStatements[0], kRevertStatements[1]}));
  EXPECT_EQ(poRows("icpoitem").size(), 0u);
  // These rows stay because their delete was refused, and the jcdetail rows because the revert
  // stopped before reaching them. The icpoitem rows were already gone by then.
  EXPECT_EQ(poRows("icpodist").size(), 2u);
  EXPECT_EQ(poRows("jcdetail").size(), 4u);
}

// The revert deletes by PO number, so a number that was never proven free
// must stop the order before its first write: otherwise a later failure
// would delete the lines of the order that already has the number.
TEST_P(POWriterFailure, AUniquenessCheckThatCannotRunWritesNothing) {
  // The existing order's line, and an icpo that cannot be read (every row
  // read raises an integer overflow).
  ce.exec("INSERT INTO icpoitem (ponum, itemid, des) VALUES ('PO-100', 1, 'existing line');"
          "ALTER TABLE icpo RENAME TO icpo_saved;"
          "CREATE VIEW icpo AS SELECT * FROM icpo_saved WHERE abs(-9223372036854775808) > 0;");
  // Taken after the setup, so the planted icpoitem line is part of what must be unchanged.
  const auto before = ce.snapshot();
  Result r = write();
  EXPECT_EQ(r.Result, "FAILED");
  EXPECT_EQ(r.ErrorMessage.rfind("Error while checking PO number uniqueness:", 0), 0u) << r.ErrorMessage;
  EXPECT_NE(r.ErrorMessage.find("integer overflow"), std::string::npos) << "the database's reason follows";
  EXPECT_TRUE(statementsIn(out.logLines(), "DELETE").empty());
  EXPECT_EQ(ce.snapshot(), before) << "nothing written, nothing deleted";
}

// The driver's name becomes the test name's suffix. GoogleTest accepts only letters, digits and
// underscores there, and the names must differ.
INSTANTIATE_TEST_SUITE_P(Drivers, POWriterFailure, ::testing::ValuesIn(kDrivers),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace mavrel::computerease::testing
