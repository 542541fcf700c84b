// Invoices that fail: the refusals before anything is written, and the
// failures after the voucher header, which remove the call's rows and put the
// purchase order's values back.
#include <functional>

#include "computerease/invoice/insert_invoice_tasks.h"

namespace mavrel::computerease::testing {
namespace {

using InvoiceRefusal = InvoiceWriterTest;

// Counters are never reverted, and AUTOINCREMENT bookkeeping moves on.
const std::vector<std::string> kNotReverted = {"sqlite_sequence"};

// Each row breaks one precondition, through SQL run on the database, a change to the task, or both
// left to the table's fields. The loop then demands the matching refusal, no INSERT or DELETE in
// the log and an unchanged database. A new check in the writer belongs here only if it runs before
// the voucher header is inserted; later failures go through the revert and are covered by the
// InvoiceRevert tests.
TEST_P(InvoiceRefusal, ChecksInOrderBeforeAnythingIsWritten) {
  struct Case {
    const char* name;
    std::function<void(Task&)> tweak;
    // SQL that damages the database before the snapshot. An empty string means no SQL; the pointer
    // itself must not be null, because the loop dereferences it to test for emptiness.
    const char* setup;
    const char* message;  // the message starts with this
  } cases[] = {
      // The revert would delete by invoice number: every committed row of the
      // vendor's purchase orders carries an empty one.
      {"empty invoice number", [](Task& t) { t.Data.Invoice.InvoiceNumber = ""; }, "", "Invoice number is required"},
      {"blank invoice number", [](Task& t) { t.Data.Invoice.InvoiceNumber = " \t"; }, "", "Invoice number is required"},
      {"total out of range", [](Task& t) { t.Data.Invoice.TotalDue = 1e9; }, "",
       "Unable to parse amount:input contains too many whole digits"},
      {"no job-cost counter", [](Task&) {}, "DELETE FROM jcunique;",
       "Unable to get Job Cost last used value:sql: no rows in result set"},
      {"no equipment counter", [](Task&) {}, "DELETE FROM ecunique;",
       "Unable to get Equipment Cost last used value:sql: no rows in result set"},
      {"unknown vendor", [](Task& t) { t.Data.Vendor.Vennum = "V999"; }, "",
       "Error when fetching vendor:vendor not found in database: V999"},
      {"subtotal out of range", [](Task& t) { t.Data.Invoice.Subtotal = -1e9; }, "",
       "Unable to parse subtotal amount:input contains too many whole digits"},
      {"discount out of range", [](Task&) {}, "UPDATE vendor SET discpcnt = 1e12 WHERE vennum = 'V100';",
       "Unable to calculate discount amount:input contains too many whole digits"},
      {"retention out of range", [](Task&) {}, "UPDATE vendor SET retpcnt = 1e12 WHERE vennum = 'V100';",
       "Unable to calculate retention amount:input contains too many whole digits"},
      {"number taken by the same vendor names the vendor's name",
       [](Task& t) {
         // The vendor has to change along with the number: OLD-1 belongs to V200, and billing it
         // under another vendor is accepted, as SameNumberUnderAnotherVendor shows. The message
         // must then show the name Builders Depot, not the code V200.
         t.Data.Vendor.Vennum = "V200";
         t.Data.Invoice.InvoiceNumber = "OLD-1";
       },
       "", "Invoice number OLD-1 already exists in ComputerEase for vendor Builders Depot"},
      // Counting an unreadable check as "free" would let the revert reach the
      // vendor's existing voucher.
      {"uniqueness cannot be checked", [](Task&) {}, "ALTER TABLE apvoucher RENAME TO apvoucher_moved;",
       "Error while checking invoice number uniqueness:"},
      {"no accounting period", [](Task&) {}, "DELETE FROM glinfo;",
       "Error while getting default accounting period: default accounting period not found in database"},
      {"accounting date outside the window", [](Task& t) { t.Data.Invoice.AccountingDate = "2024-08-01T00:00:00.000Z"; },
       "", "Accounting date is not within CE accounting period. The accounting period should be between 2023-01-01 and "
           "2024-08-01"},
      {"no voucher yet", [](Task&) {}, "DELETE FROM apvoucher;",
       "Unable to get new voucher number:unable to get latest voucher number"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Needed in every round, since some setups delete whole tables' rows or rename apvoucher.
    // Without a fresh database the next case would fail on the previous case's damage and report
    // the wrong message.
    reset();
    if (*c.setup) ce.exec(c.setup);
    // Taken after the setup SQL, so the damage done on purpose is not counted as a change. No
    // table is excluded here, unlike in the revert tests: a refusal must not even leave traces of
    // an insert that was undone.
    const auto before = ce.snapshot();
    // A new task for each case keeps one tweak, such as a blank number, from leaking into the
    // next.
    task = sampleInvoiceTask();
    c.tweak(task);
    // Declared inside the loop so that the statement checks below read the output of this one
    // call.
    mavrel::testing::CaptureOutput log;
    Result r = write();
    EXPECT_EQ(r.Result, "FAILED");
    EXPECT_TRUE(startsWith(r.ErrorMessage, c.message)) << r.ErrorMessage;
    // A refusal must not start the revert. In the OLD-1 case a delete by invoice number and vendor
    // would match the voucher V200 already has, and so destroy a row this call never wrote.
    EXPECT_TRUE(statementsIn(log.logLines(), "DELETE").empty());
    EXPECT_TRUE(statementsIn(log.logLines(), "INSERT").empty());
    // The two log checks look only for DELETE and INSERT; comparing snapshots also catches an
    // UPDATE that changes a value.
    EXPECT_EQ(ce.snapshot(), before);
  }
}

// Another program takes voucher 5001 after our checks: our header insert
// fails and nothing is deleted, since what carries that number is its.
TEST_P(InvoiceRefusal, FailedHeaderDeletesNothing) {
  // The empty third argument is the row condition, so the failure applies to any insert into
  // apvoucher. The last argument is the error text, which has to come back inside the writer's
  // message.
  ce.forceFailure("INSERT", "apvoucher", "", "voucher 5001 exists");
  const auto before = ce.snapshot();
  Result r = write();
  EXPECT_TRUE(startsWith(r.ErrorMessage, "Unable to insert apvoucher query:")) << r.ErrorMessage;
  EXPECT_NE(r.ErrorMessage.find("voucher 5001 exists"), std::string::npos) << r.ErrorMessage;
  // The header is the call's first insert, so when it fails there is nothing of its own to remove.
  // A delete keyed by voucher number 5001 would hit the other program's rows.
  EXPECT_TRUE(statementsIn(out.logLines(), "DELETE").empty());
  EXPECT_EQ(ce.snapshot(), before);
}

// Fixture for failures after the header. It bills the sample purchase order with two attachments,
// so that a full run passes through line, history and attachment writes. It also plants rows of
// vendor V200 under the same invoice number INV-2: a revert that filtered by invoice number alone
// would remove them, and the snapshot comparisons would show it. Tests that call reset() lose both
// the order and these planted rows and have to write again what they need.
class InvoiceRevert : public InvoiceWriterTest {
 protected:
  InvoiceRevert() {
    writeSamplePO();
    task = poInvoiceTask();
    // Both switches must be on for attachment rows to be written; AttachmentSwitches shows that
    // turning off either one skips them.
    task.Data.AgentData.EnableAttachments = true;
    task.Data.AgentData.EnableInvoiceAttachments = true;
    // Two attachments let a test fail on the second after the first has been stored, which is the
    // latest failure point used here. The planted voucher 4000 stays below 5001, the number the
    // call receives.
    task.Data.Attachments = {{"f1", "invoice.pdf", "http://files/invoice.pdf"}, {"f2", "packing.pdf", "http://files/p.pdf"}};
    // Another vendor's voucher with the same invoice number, its rows and an attachment.
    ce.exec("INSERT INTO apvoucher (vouchernum, serialnum, vennum, invnum, venname) VALUES (4000, 4000, 'V200', 'INV-2', "
            "'Builders Depot');"
            "INSERT INTO apvoucherdist (vouchernum, sequence, vennum) VALUES (4000, 1, 'V200');"
            "INSERT INTO jcdetail (jobnum, invnum, who, type) VALUES ('J100', 'INV-2', 'Builders Depot', 5);"
            "INSERT INTO icpohist (ponum, invnum, vennum, type) VALUES ('PO-099', 'INV-2', 'V200', 1);"
            "INSERT INTO apvoucherattachment (serial, ownerkey, path) VALUES (10, 4000, 'AutoEmail\\old.pdf');");
  }
};

// A failure at each statement the writer runs leaves no row of the call and
// every PO value as it was.
TEST_P(InvoiceRevert, FailureAtEachStatementRestoresTheDatabase) {
  struct Case {
    const char* name;
    const char* op;
    const char* table;
    // Row condition in terms of NEW and OLD, which picks one statement out of several on the same
    // table. For example, cost type 21 with phase 01-200 lets the first three appostjc rows
    // through and fails the fourth, so the revert has rows of both lines to remove. An empty
    // condition fails the first matching statement.
    const char* when;
    // Start of the expected message. The writer says "Unable to insert" for failed updates too, so
    // the wording does not tell which kind of statement failed.
    const char* message;
  } cases[] = {
      {"distribution of line 1", "INSERT", "apvoucherdist", "NEW.sequence = 1", "Unable to insert apvoucherdist query:"},
      {"distribution of line 2", "INSERT", "apvoucherdist", "NEW.sequence = 2", "Unable to insert apvoucherdist query:"},
      {"cost posting row", "INSERT", "appostjc", "NEW.costtype = 5", "Unable to insert appostjc query:"},
      {"committed-paid posting row of line 2", "INSERT", "appostjc", "NEW.costtype = 21 AND NEW.phasenum = '01-200'",
       "Unable to insert appostjc query:"},
      {"PO distribution of line 2", "INSERT", "appodist", "NEW.itemid = 2", "Unable to insert appodist query:"},
      {"committed taxable", "UPDATE", "jcdetail", "NEW.taxable <> OLD.taxable", "Unable to insert jcdetail query:"},
      {"cost row of line 1", "INSERT", "jcdetail", "NEW.type = 5", "Unable to insert jcdetail query:"},
      {"committed-to-bill row of line 2", "INSERT", "jcdetail", "NEW.type = 22 AND NEW.phasenum = '01-200'",
       "Unable to insert jcdetail query:"},
      {"committed-paid row of line 2", "INSERT", "jcdetail", "NEW.type = 21 AND NEW.phasenum = '01-200'",
       "Unable to insert jcdetail query:"},
      {"icpodist of line 1", "UPDATE", "icpodist", "OLD.itemid = 1", "Unable to insert icpodist query:"},
      {"icpodist of line 2", "UPDATE", "icpodist", "OLD.itemid = 2", "Unable to insert icpodist query:"},
      {"icpoitem of line 2", "UPDATE", "icpoitem", "OLD.\"order\" = 1", "Unable to insert icpoitem query:"},
      {"history row", "INSERT", "icpohist", "NEW.invnum = 'INV-2'", "Unable to insert icpohist query:"},
      {"voucher link to its attachments", "UPDATE", "apvoucher", "", "Unable to insert apvoucherattachment query:unable to make apvoucher update query:"},
      {"second attachment row", "INSERT", "apvoucherattachment", "NEW.displayname = 'packing.pdf'",
       "Unable to insert apvoucherattachment query:unable to query database:"},
  };
  // One snapshot serves all cases: each must bring the database back to this same state, so
  // whatever a case leaves behind fails it at once. sqlite_sequence is left out because deleting
  // the inserted rows does not turn it back.
  const auto before = ce.snapshot(kNotReverted);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ce.forceFailure(c.op, c.table, c.when);
    mavrel::testing::CaptureOutput log;
    Result r = write();
    ce.clearForcedFailures();
    EXPECT_EQ(r.Result, "FAILED");
    EXPECT_TRUE(startsWith(r.ErrorMessage, c.message)) << r.ErrorMessage;
    // Shows that the planted error stopped the call, and not some other failure of the same
    // statement with the same prefix.
    EXPECT_NE(r.ErrorMessage.find("forced failure"), std::string::npos) << r.ErrorMessage;
    EXPECT_EQ(ce.snapshot(kNotReverted), before);
  }
}

// Failures of lookups and computations after the header: the revert runs and
// the message is the failure's own.
TEST_P(InvoiceRevert, LaterLineFailuresRevertFirst) {
  struct Case {
    const char* name;
    std::function<void(Task&)> tweak;
    const char* message;
  } cases[] = {
      {"cost type unknown on line 2", [](Task& t) { t.Data.Invoice.InvoiceItems[1].CostType.Code = "Q"; },
       "Unable to get cost type id:cost type not found in database"},
      {"cost type missing on line 2", [](Task& t) { t.Data.Invoice.InvoiceItems[1].CostType.Code = ""; },
       "Unable to get cost type id:cost type code not provided"},
      {"no department account", [](Task& t) { t.Data.Invoice.Job.Code = "J300"; },
       "Error when fetching GL Code from department:unable to get GL Code from department. Please provide GL Code"},
      {"line 2 names no PO line", [](Task& t) { t.Data.Invoice.InvoiceItems[1].OrderItems.clear(); },
       "Unable to insert  query:Cannot find PO item associated with given Invoice item."},
      {"line cost out of range", [](Task& t) { t.Data.Invoice.InvoiceItems[1].ExtPriceFloatIncludingTax = 2e9; },
       "Unable to sanitize item cost:input contains too many whole digits"},
      {"also-pay tax that cannot be applied", [](Task& t) { t.Data.Invoice.InvoiceItems[1].TaxCode = "BT"; },
       "Unable to insert jcdetail query:unsupported tax type"},
      {"outstanding tax out of range", [](Task& t) { t.Data.Invoice.InvoiceItems[1].TaxRate = 1e8; },
       "Unable to insert jcdetail query:unable to count outstanding tax:input contains too many whole digits"},
      // The job-cost quantity would overflow a 64-bit integer.
      {"ship quantity beyond 64 bits", [](Task& t) { t.Data.Invoice.InvoiceItems[1].ShipQuantity = 1e19; },
       "Unable to insert jcdetail query:1e+19 has no whole part that fits a 64-bit integer"},
  };
  const auto before = ce.snapshot(kNotReverted);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Built anew because the tweaks change different fields and would otherwise add up, letting an
    // earlier case's failure hide the one under test.
    task = poInvoiceTask();
    c.tweak(task);
    mavrel::testing::CaptureOutput log;
    Result r = write();
    // Compared in full, not by prefix: these texts come from the writer and hold nothing that
    // depends on the database driver. Equality also proves that the revert succeeded, since a
    // failed one puts "Unable to revert:" in front.
    EXPECT_EQ(r.ErrorMessage, c.message);
    // The counterpart of the refusal test. An unchanged database alone would also result if the
    // failure were found before the header; the deletes prove that the revert ran.
    EXPECT_FALSE(statementsIn(log.logLines(), "DELETE").empty());
    EXPECT_EQ(ce.snapshot(kNotReverted), before);
  }
}

TEST_P(InvoiceRevert, RevertStatementsAndTheirOrder) {
  ce.forceFailure("UPDATE", "icpoitem", "OLD.\"order\" = 1");
  // Serial number of the committed row the writer will change, read before the call so it can be
  // spliced into the expected restore. Rows written by the purchase order have an empty invoice
  // number, which also keeps them out of the revert's jcdetail delete.
  const std::string committed =
      ce.scalar("SELECT serialnum FROM jcdetail WHERE type = 20 AND invnum = '' AND subtype = 5 AND ponum = 'PO-100'");
  Result r = write();
  EXPECT_TRUE(startsWith(r.ErrorMessage, "Unable to insert icpoitem query:")) << r.ErrorMessage;
  // The order matters to FailingDeleteStopsTheRevert, which relies on what has already gone when a
  // step fails. Each delete is narrowed by the column its table offers: voucher number, purchase
  // order, vendor code or, in jcdetail, the vendor's name. That second key is what spares the V200
  // rows under INV-2.
  EXPECT_EQ(statementsIn(out.logLines(), "DELETE"),
            (std::vector<std::string>{
                R"(DELETE FROM "apvoucherdist" WHERE ("vouchernum" = 5001))",
                R"(DELETE FROM "appostjc" WHERE (("invnum" = 'INV-2') AND ("ponum" = 'PO-100')))",
                R"(DELETE FROM "appodist" WHERE ("vouchernum" = 5001))",
                R"(DELETE FROM "apvoucher" WHERE (("invnum" = 'INV-2') AND ("vennum" = 'V100')))",
                R"(DELETE FROM "icpohist" WHERE (("invnum" = 'INV-2') AND ("vennum" = 'V100')))",
                R"(DELETE FROM "jcdetail" WHERE (("invnum" = 'INV-2') AND ("who" = 'Acme Supply')))",
            }));
  const std::vector<std::string> allUpdates = statementsIn(out.logLines(), "UPDATE");
  const std::vector<std::string> tail(allUpdates.end() - 4, allUpdates.end());
  // Each PO row is put back by one compare-and-set restore, where it still
  // holds what the task wrote (or already the values it restores).
  EXPECT_EQ(tail, (std::vector<std::string>{
                      R"(UPDATE "jcdetail" SET "taxable"=0 WHERE (("serialnum" = )" + committed +
                          R"() AND ((ABS("taxable" - 0) < 0.000001) OR (ABS("taxable" - -108.25) < 0.000001))))",
                      R"(UPDATE "icpodist" SET "outstanding"=10,"outstandingtax"=15,"received"=0 WHERE )"
                      R"(((("ponum" = 'PO-100') AND ("jobnum" = 'J100') AND ("itemid" = 1)) AND )"
                      R"((((ABS("outstanding" - 10) < 0.000001) AND (ABS("outstandingtax" - 15) < 0.000001) AND )"
                      R"((ABS("received" - 0) < 0.000001)) OR ((ABS("outstanding" - 5) < 0.000001) AND )"
                      R"((ABS("outstandingtax" - 6.75) < 0.000001) AND (ABS("received" - 5) < 0.000001)))))",
                      R"(UPDATE "icpoitem" SET "outstanding"=10,"received"=0 WHERE ((("ponum" = 'PO-100') AND )"
                      R"(("order" = 0)) AND (((ABS("outstanding" - 10) < 0.000001) AND (ABS("received" - 0) < )"
                      R"(0.000001)) OR ((ABS("outstanding" - 5) < 0.000001) AND (ABS("received" - 5) < 0.000001)))))",
                      R"(UPDATE "icpodist" SET "outstanding"=40,"outstandingtax"=7.5,"received"=0 WHERE )"
                      R"(((("ponum" = 'PO-100') AND ("jobnum" = 'J100') AND ("itemid" = 2)) AND )"
                      R"((((ABS("outstanding" - 40) < 0.000001) AND (ABS("outstandingtax" - 7.5) < 0.000001) AND )"
                      R"((ABS("received" - 0) < 0.000001)) OR ((ABS("outstanding" - -10) < 0.000001) AND )"
                      R"((ABS("outstandingtax" - 7.5) < 0.000001) AND (ABS("received" - 50) < 0.000001)))))",
                  }));
}

// A failing delete stops the revert and says which; the later steps' rows
// stay. The failure comes last (the second attachment), so every delete has rows.
TEST_P(InvoiceRevert, FailingDeleteStopsTheRevert) {
  // Listed in the order in which the revert deletes, so each round lets one more delete succeed
  // before the refusal.
  struct Case {
    const char* table;
  } cases[] = {{"apvoucherdist"}, {"appostjc"}, {"appodist"}, {"apvoucher"}, {"icpohist"}, {"jcdetail"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.table);
    // Also removes the triggers of the previous round, whose names are used again below, and the
    // planted V200 voucher. The latter matters for the count further down, which would otherwise
    // be one higher.
    reset();
    writeSamplePO();
    // Two triggers with different texts: the attachment one makes the call fail and starts the
    // revert, the other makes the revert itself fail. The check for "delete refused" can then tell
    // the two errors apart.
    ce.exec(std::string("CREATE TRIGGER refuse_delete BEFORE DELETE ON ") + c.table +
            " BEGIN SELECT RAISE(ABORT, 'delete refused'); END;"
            "CREATE TRIGGER refuse_attachment BEFORE INSERT ON apvoucherattachment WHEN NEW.displayname = "
            "'packing.pdf' BEGIN SELECT RAISE(ABORT, 'attachment refused'); END;");
    mavrel::testing::CaptureOutput log;
    Result r = write();
    EXPECT_TRUE(startsWith(r.ErrorMessage, std::string("Unable to revert:unable to revert ") + c.table + " query:"))
        << r.ErrorMessage;
    EXPECT_NE(r.ErrorMessage.find("delete refused"), std::string::npos);
    // The voucher is the fourth delete. If any of the first four is refused, the call's voucher is
    // still there and the count is 1; if icpohist or jcdetail is refused, it has already been
    // deleted and the count is 0.
    EXPECT_EQ(ce.scalar("SELECT COUNT(*) FROM apvoucher WHERE invnum = 'INV-2'"),
              std::string(c.table) == "apvoucherdist" || std::string(c.table) == "appostjc" ||
                      std::string(c.table) == "appodist" || std::string(c.table) == "apvoucher"
                  ? "1"
                  : "0");
    EXPECT_TRUE(statementsIn(log.logLines(), "UPDATE \"icpodist\" SET \"outstanding\"=outstanding +").empty())
        << "the PO updates stay";
  }
}

TEST_P(InvoiceRevert, AttachmentRows) {
  ASSERT_EQ(write().ErrorMessage, "");
  // The stored path joins the attachment's id and file name, f1 and invoice.pdf giving
  // f1-invoice.pdf, while displayname keeps the plain name. New serials start above the planted
  // row's 10, and ownerkey is the voucher number.
  EXPECT_EQ(rows("SELECT serial, type, ownerkey, folder, path, displayname, directory FROM apvoucherattachment "
                 "WHERE ownerkey = 5001 ORDER BY serial"),
            (Rows{{"11", "0", "5001", "0", "AutoEmail\\f1-invoice.pdf", "invoice.pdf", "AutoEmail"},
                  {"13", "0", "5001", "0", "AutoEmail\\f2-packing.pdf", "packing.pdf", "AutoEmail"}}));
  // The link is set on the call's own voucher only. Voucher 4000 has the same invoice number and
  // keeps 0, so the update must not be keyed by invoice number alone.
  EXPECT_EQ(rows("SELECT vouchernum, attachid FROM apvoucher WHERE invnum = 'INV-2' ORDER BY vouchernum"),
            (Rows{{"4000", "0"}, {"5001", "5001"}}));
}

// Skipping attachments is not an error: the invoice must succeed, with one log line that tells
// which switch was off.
TEST_P(InvoiceRevert, AttachmentSwitches) {
  struct Case {
    bool invoiceAttachments;
    bool attachments;
    const char* line;
  } cases[] = {
      {false, true, "Invoice attachments upload is disabled. Skipping..."},
      {true, false, "Attachments upload is disabled but invoice attachments upload is enabled. Skipping..."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // Clears the planted attachment too, so the final count over the whole table can be 0.
    reset();
    writeSamplePO();
    task.Data.AgentData.EnableInvoiceAttachments = c.invoiceAttachments;
    task.Data.AgentData.EnableAttachments = c.attachments;
    mavrel::testing::CaptureOutput log;
    ASSERT_EQ(write().ErrorMessage, "");
    EXPECT_EQ(statementsIn(log.logLines(), c.line).size(), 1u);
    EXPECT_EQ(ce.scalar("SELECT COUNT(*) FROM apvoucherattachment"), "0");
  }
}

// InvoiceRefusal is just an alias of the shared fixture, but GoogleTest takes the suite name from
// the macro argument, so it needs its own instantiation to run. Each test runs once per entry of
// kDrivers.
INSTANTIATE_TEST_SUITE_P(Drivers, InvoiceRefusal, ::testing::ValuesIn(kDrivers));
INSTANTIATE_TEST_SUITE_P(Drivers, InvoiceRevert, ::testing::ValuesIn(kDrivers));

}  // namespace
}  // namespace mavrel::computerease::testing
