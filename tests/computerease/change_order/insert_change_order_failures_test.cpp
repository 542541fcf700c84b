// Change orders that are refused or fail part-way: every failure leaves the
// purchase order as it was (but for the job-cost counter) and names its cause.
#include <functional>

#include "computerease/change_order/insert_change_order_orders.h"

namespace mavrel::computerease::testing {
namespace {

// One way to make the sample change order fail. The company is altered by setup and the task by
// tweak, so a case can break either side or both.
struct FailureCase {
  const char* name;
  // Changes a fresh copy of the sample task; cases that only alter the database leave it empty.
  std::function<void(Task&)> tweak;
  const char* setup;  // SQL run on the company before the change order
  // The whole error text expected in the result, not just a part of it, so a change of wording in
  // the writer shows up here.
  std::string message;
};

// Fixture that runs a table of failures against one company, restoring the order between cases,
// and checks the result, the database state and the logged writes after each one.
class COWriterFailure : public COWriterTest {
 protected:
  // With expectWrites false, a single logged write fails the case. With true, writes are allowed
  // but not counted, and the comparison of states alone shows that they were undone.
  void runCases(const std::vector<FailureCase>& cases, bool expectWrites) {
    for (const FailureCase& c : cases) {
      SCOPED_TRACE(c.name);
      // The setup of the case before may have added or deleted rows, so the order is restored
      // before the next one.
      resetOrder();
      if (*c.setup) ce.exec(c.setup);
      // Taken after the setup, so the rows it added or removed belong to the state that the failed
      // change order must leave behind.
      const CeDatabase::Snapshot before = state();
      // The task is built anew because the tweak of the case before changed the fixture's copy.
      task = sampleChangeOrderTask();
      c.tweak(task);
      // Made after the setup and afresh for each case, so the log lines read below come from this
      // change order.
      mavrel::testing::CaptureOutput caseOut;

      EXPECT_EQ(write(), (Result{"task-co-1", "FAILED", "", "", c.message, ""}));
      // Holds for both kinds of case: either nothing was written, or what was written has been
      // undone.
      EXPECT_EQ(state(), before);
      const std::vector<std::string> writes = writesIn(caseOut.logLines());
      if (!expectWrites) {
        EXPECT_TRUE(writes.empty()) << caseOut.logText();
      }
      EXPECT_TRUE(caseOut.outLines().empty());
    }
  }
};

// A single refusal follows this prefix directly. Two or more are introduced by "Multiple
// validation errors:" and stand on lines of their own, each after "- ". The cases wrap the prefix
// in std::string because two character pointers cannot be joined with +.
const char* kValidation = "mavrel validation failed for change order insert: ";
const char* kInvoiceRefusal =
    "An invoice is already linked to this Purchase Order. Change Orders for Invoiced Purchase Orders is not currently "
    "supported.";
const char* kLotRefusal = "Change Orders are not supported for Lot POs";
const char* kTaxLineRefusal = "Change Orders are not supported for POs with Tax as Line Item";
const char* kMoreLinesRefusal =
    "The PO in ComputerEase has more line items than the Zerv PO. Change orders cannot be synced for POs that have "
    "had line item additions directly in ComputerEase.";
// Gives the sample order PO-100 a linked invoice, which is enough for the invoice refusal.
const char* kLinkInvoice =
    "INSERT INTO apvoucher (vouchernum, ponum, invnum) VALUES (5001, 'PO-100', 'INV-1');";

// Turns the order into a lot order by giving it one lump sum group that refers to an item by its
// id.
void makeLotOrder(Task& t) {
  Item group = poLine(1, "Fittings lot", 0, "LOT", 250, 250, 265, "01-300", "M3");
  group.LumpSumItemIds = {"item-1"};
  t.Data.Order.LumpSumItems = {group};
}

// Both numbers have to change together: if they differ, the task is refused for the mismatch and
// the case does not get as far as the validation.
void setPONum(Task& t, const std::string& poNum) {
  t.Data.Order.PurchaseOrderNumber = poNum;
  t.Data.ChangeOrder->CompareVersion.OrderSnapshot.PurchaseOrderNumber = poNum;
}

// Failures of the preparation and the validation: nothing is written.
TEST_P(COWriterFailure, RefusedBeforeAnythingIsWritten) {
  // The cases follow the order in which the writer can fail: preparing the data, the validation,
  // then the first added line. The two rows numbered 128 are one above 127, the largest value an
  // int8 holds. The cases of split, repeated or already existing lines have the validation prefix,
  // while those of the first added line carry its error alone.
  const std::vector<FailureCase> cases = {
      {"no change order in the task", [](Task& t) { t.Data.ChangeOrder.reset(); }, "",
       "change order data is missing from the task"},
      {"change order for another purchase order",
       [](Task& t) { t.Data.ChangeOrder->CompareVersion.OrderSnapshot.PurchaseOrderNumber = "PO-099"; }, "",
       "change order purchase order number \"PO-099\" does not match the order's \"PO-100\""},
      {"change order without a purchase order number",
       [](Task& t) { t.Data.ChangeOrder->CompareVersion.OrderSnapshot.PurchaseOrderNumber = ""; }, "",
       "change order purchase order number is required"},
      {"unknown vendor", [](Task& t) { t.Data.Vendor.Vennum = "V999"; }, "",
       "Error when fetching vendor:vendor not found in database: V999"},
      {"unknown location", [](Task& t) { t.Data.Order.PrimaryLocation = "wh9"; }, "",
       "Error when fetching primary location: selected location not found in ComputerEase"},
      {"no new total", [](Task& t) { t.Data.ChangeOrder->ModifiedOrderValues.Total.reset(); }, "",
       "OrderTotal does not exist"},
      {"new total out of range", [](Task& t) { t.Data.ChangeOrder->ModifiedOrderValues.Total = 1e9; }, "",
       "Unable to parse amount:input contains too many whole digits"},
      {"no new sales tax on a taxed order", [](Task& t) { t.Data.ChangeOrder->ModifiedOrderValues.SalesTax.reset(); },
       "", "orderSalesTax does not exist"},
      {"unknown job", [](Task& t) { t.Data.Order.Job.Code = "J999"; }, "",
       "Error when fetching Job number:given job not found in database"},
      // Line numbers are 8-bit in these tables.
      {"a PO line numbered 128", [](Task&) {},
       "INSERT INTO icpoitem (ponum, itemid) VALUES ('PO-100', 128);",
       "Unable to fetch items from icpoitem table:sql: Scan error on column index 15, name \"itemid\": converting "
       "integer 128 to int8: value out of range"},
      {"a distribution numbered 128", [](Task&) {},
       "INSERT INTO icpodist (ponum, itemid) VALUES ('PO-100', 128);",
       "Unable to fetch item distributions from icpoitemdist table:sql: Scan error on column index 6, name \"itemid\": "
       "converting integer 128 to int8: value out of range"},
      {"no accounting period", [](Task&) {}, "DELETE FROM glinfo;",
       "Error while getting default accounting period:default accounting period not found in database"},

      // The validation's refusals, in their order.
      {"purchase order missing: no other refusal is looked at",
       [](Task& t) {
         // No such order exists in the company. The lot group and the tax method set below would
         // each be refused as well, yet the expected message names the missing order alone and is
         // not a list.
         setPONum(t, "PO-404");
         makeLotOrder(t);
         t.Data.IntegrationData.ComputerEaseDirect.POTaxMethod = "LINE_ITEM";
       },
       kLinkInvoice, std::string(kValidation) + "purchase order does not exist"},
      {"invoice linked", [](Task&) {}, kLinkInvoice, std::string(kValidation) + kInvoiceRefusal},
      {"lot purchase order", makeLotOrder, "", std::string(kValidation) + kLotRefusal},
      {"tax as a line item",
       [](Task& t) { t.Data.IntegrationData.ComputerEaseDirect.POTaxMethod = "LINE_ITEM"; }, "",
       std::string(kValidation) + kTaxLineRefusal},
      {"base version with fewer lines than ComputerEase",
       [](Task& t) { t.Data.ChangeOrder->BaseVersion.ItemSnapshots.pop_back(); }, "",
       std::string(kValidation) + kMoreLinesRefusal},
      {"invoice linked and lot purchase order", makeLotOrder, kLinkInvoice,
       std::string(kValidation) + "Multiple validation errors:\n- " + kInvoiceRefusal + "\n- " + kLotRefusal},
      {"every refusal",
       [](Task& t) {
         // Together with the linked invoice, these changes set off six refusals at once. The
         // message lists them in the validation's own order: invoice, lot, tax line, missing
         // lines, repeated modification, existing added line.
         makeLotOrder(t);
         t.Data.IntegrationData.ComputerEaseDirect.POTaxMethod = "LINE_ITEM";
         // Leaves the base version one line short of what ComputerEase holds, which reads as a
         // line added there directly.
         t.Data.ChangeOrder->BaseVersion.ItemSnapshots.pop_back();
         t.Data.ChangeOrder->ModifiedItems.push_back(t.Data.ChangeOrder->ModifiedItems.front());
         t.Data.ChangeOrder->AddedItems.push_back(lineChange(1));
       },
       kLinkInvoice,
       std::string(kValidation) + "Multiple validation errors:\n- " + kInvoiceRefusal + "\n- " + kLotRefusal +
           "\n- " + kTaxLineRefusal + "\n- " + kMoreLinesRefusal +
           "\n- Line 2 is modified more than once in this change order"
           "\n- Added line 1 already exists on the purchase order in ComputerEase"},

      // Lines whose changes the revert could not undo exactly.
      {"modified line with several distributions", [](Task&) {},
       "INSERT INTO icpodist (ponum, itemid, distid, jobdetunique, outstanding) VALUES ('PO-100', 2, 2, 1002, 5);",
       std::string(kValidation) +
           "Line 2 has 2 distributions in ComputerEase. Change orders cannot be synced for lines split across several "
           "distributions."},
      {"the same line modified twice",
       [](Task& t) { t.Data.ChangeOrder->ModifiedItems.push_back(t.Data.ChangeOrder->ModifiedItems.front()); }, "",
       std::string(kValidation) + "Line 2 is modified more than once in this change order"},
      {"the same line added twice", [](Task& t) { t.Data.ChangeOrder->AddedItems.push_back(lineChange(3)); }, "",
       std::string(kValidation) + "Line 3 is added more than once in this change order"},
      {"an added line the order already has",
       [](Task& t) { t.Data.ChangeOrder->AddedItems.push_back(lineChange(1)); }, "",
       std::string(kValidation) + "Added line 1 already exists on the purchase order in ComputerEase"},

      // The first added line fails before its first statement.
      {"added line without a snapshot", [](Task& t) { t.Data.ChangeOrder->AddedItems = {lineChange(5)}; }, "",
       "Could not match item snapshot from added items array"},
      {"unsupported also-pay limit type",
       [](Task& t) { t.Data.ChangeOrder->CompareVersion.OrderSnapshot.TaxCode.Code = "BT"; }, "",
       "Unsupported tax typetax limit type is not supported"},
      {"tax code without a chain",
       [](Task& t) { t.Data.ChangeOrder->CompareVersion.OrderSnapshot.TaxCode.Code = "ZZ"; }, "",
       "Unable to get taxes:tax code \"ZZ\" not found in database"},
      {"added line unit cost out of range",
       [](Task& t) { t.Data.ChangeOrder->CompareVersion.ItemSnapshots[3].UnitPrice = 2e9; }, "",
       "Unable to count modified unit cost:input contains too many whole digits"},
      {"added line outstanding tax out of range",
       [](Task& t) { t.Data.ChangeOrder->CompareVersion.ItemSnapshots[3].TaxRate = 1e8; }, "",
       "Unable to count outstanding tax:input contains too many whole digits"},
      {"added line cost type unknown",
       [](Task& t) { t.Data.ChangeOrder->CompareVersion.ItemSnapshots[3].IntegrationData.ComputerEaseDirect.CostTypeCode = "Q"; },
       "", "Unable to get cost type id:cost type not found in database"},
  };
  // False, because these failures must come before the first write: the log may not show a single
  // one.
  runCases(cases, false);
}

// Failures after the first change: the changes made so far are undone.
TEST_P(COWriterFailure, FailuresPartWayUndoTheChanges) {
  auto modifiedOnly = [](Task& t) {
    t.Data.ChangeOrder->AddedItems = {lineChange(3)};
  };
  // After the second added line, the cases go through the modified line: its number, its snapshots
  // in both versions, its rows in ComputerEase, its amounts and its job-cost rows. In jcdetail the
  // line's rows have jcunique 1002, where the messages tie type 20 to the committed entry and type
  // 22 to the committed-to-bill entry. A committed row that carries another order's number is
  // refused and not updated.
  const std::vector<FailureCase> cases = {
      {"second added line's cost type unknown",
       [](Task& t) { t.Data.ChangeOrder->CompareVersion.ItemSnapshots[1].IntegrationData.ComputerEaseDirect.CostTypeCode = "Q"; },
       "", "Unable to get cost type id:cost type not found in database"},
      {"modified line without line number",
       [&](Task& t) {
         modifiedOnly(t);
         // A line number of 0 counts as no number at all.
         t.Data.ChangeOrder->ModifiedItems = {lineChange(0)};
       },
       "", "lineNumber is required"},
      {"modified line without a new snapshot",
       [&](Task& t) {
         modifiedOnly(t);
         t.Data.ChangeOrder->ModifiedItems = {lineChange(7)};
       },
       "", "Could not match item snapshot from modified items array"},
      {"modified line without an earlier snapshot",
       [&](Task& t) {
         modifiedOnly(t);
         t.Data.ChangeOrder->ModifiedItems = {lineChange(4)};
       },
       "", "Could not match previous version item snapshot from modified items array"},
      {"modified line missing in ComputerEase",
       [&](Task& t) {
         modifiedOnly(t);
         t.Data.ChangeOrder->BaseVersion.ItemSnapshots.push_back(snapshotLine(9, "Gasket", 1, "EA", 1, 1, 1.06, "01-100", "M1"));
         t.Data.ChangeOrder->CompareVersion.ItemSnapshots.push_back(snapshotLine(9, "Gasket", 2, "EA", 1, 2, 2.12, "01-100", "M1"));
         t.Data.ChangeOrder->ModifiedItems = {lineChange(9)};
       },
       "", "Could not find ce po item from modified item"},
      {"modified line without a distribution", modifiedOnly, "DELETE FROM icpodist WHERE itemid = 2;",
       "Could not find ce po item dist from modified item"},
      {"modified line cost type unknown",
       [&](Task& t) {
         modifiedOnly(t);
         t.Data.ChangeOrder->CompareVersion.ItemSnapshots[2].IntegrationData.ComputerEaseDirect.CostTypeCode = "Q";
       },
       "", "Unable to get cost type id:cost type not found in database"},
      {"modified line unit cost out of range",
       [&](Task& t) {
         modifiedOnly(t);
         // 200,000,000,000 has twelve whole digits, more than the unit cost can take.
         t.Data.ChangeOrder->CompareVersion.ItemSnapshots[2].UnitPrice = 2e11;
       },
       "", "Unable to calculate modified unit cost:input contains too many whole digits"},
      // The line's own rows are changed already when its committed row turns out missing.
      {"modified line without a committed row", modifiedOnly, "DELETE FROM jcdetail WHERE jcunique = 1002 AND type = 20;",
       "fetching previous CommittedReportType jcdetail entry failed: sql: no rows in result set"},
      {"modified line without a committed-to-bill row", modifiedOnly,
       "DELETE FROM jcdetail WHERE jcunique = 1002 AND type = 22;",
       "fetching previous CommittedToBillReportType jcdetail entry failed: sql: no rows in result set"},
      {"committed row of another purchase order", modifiedOnly,
       "UPDATE jcdetail SET ponum = 'PO-099' WHERE jcunique = 1002 AND type = 20;",
       "getUpdateCommittedJCDetailSQL failed: po number of jcdetail entry (PO-099) did not match expected value "
       "(PO-100)"},
      {"committed cost out of range",
       [&](Task& t) {
         modifiedOnly(t);
         // The new cost of 1,000,000,000 is too large by itself, so updating the committed entry
         // already fails.
         t.Data.ChangeOrder->CompareVersion.ItemSnapshots[2].ExtPriceIncludingTax = 1e9;
       },
       "", "getUpdateCommittedJCDetailSQL failed: unable to calculate roundedCost for jcdetail update"},
      {"cost difference out of range",
       [&](Task& t) {
         modifiedOnly(t);
         // Each amount has nine whole digits and passes alone, but the difference, 600,000,000 -
         // (-600,000,000) = 1,200,000,000, has ten. So the committed entry is accepted and the
         // failure moves on to the type 22 row, which records the difference.
         t.Data.ChangeOrder->BaseVersion.ItemSnapshots[1].ExtPriceIncludingTax = -6e8;
         t.Data.ChangeOrder->CompareVersion.ItemSnapshots[2].ExtPriceIncludingTax = 6e8;
       },
       "", "jcdetail type 22 insert failed:unable to calculate roundedCost for jcdetail"},
      // A value that cannot be written fails the line instead of leaving it unchanged.
      {"modified tax that cannot be written",
       [&](Task& t) {
         modifiedOnly(t);
         // Both prices are finite, but the tax is their difference, 1.7e308 - (-1.7e308) =
         // 3.4e308. That exceeds the largest double, about 1.8e308, and becomes infinity, which
         // cannot be put into a statement.
         t.Data.ChangeOrder->CompareVersion.ItemSnapshots[2].ExtPrice = -1.7e308;
         t.Data.ChangeOrder->CompareVersion.ItemSnapshots[2].ExtPriceIncludingTax = 1.7e308;
       },
       "", "updateIcPODistSQL failed:sql: column outstandingtax of icpodist: an infinite number cannot be written into a statement"},
      {"two header rows", [](Task&) {}, "INSERT INTO icpo (serialnum, ponum) VALUES (99, 'PO-100');",
       "multiple records found for the given icpo - expected only one"},
  };
  // True, because rows may already have been changed when these cases fail; what counts is that
  // the state afterwards equals the state before.
  runCases(cases, true);
}

// Runs both tests once for each driver and uses the driver's name as the suffix of the test name.
// GoogleTest accepts only letters, digits and underscores there, which a new entry in kDrivers has
// to respect.
INSTANTIATE_TEST_SUITE_P(Drivers, COWriterFailure, ::testing::ValuesIn(kDrivers),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace mavrel::computerease::testing
