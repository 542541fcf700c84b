// The revert deletes an invoice's rows by voucher number, by invoice number
// with the vendor's number or name, and by invoice and PO number. An invoice
// whose keys already match rows of another document, or that bills a purchase
// order ComputerEase does not have, is refused before its first write.
#include <functional>

#include "computerease/invoice/insert_invoice_tasks.h"

namespace mavrel::computerease::testing {
namespace {

using InvoiceRevertScope = InvoiceWriterTest;

// Advanced for good by a failed invoice: SQLite's row numbers.
const std::vector<std::string> kRowNumbers = {"sqlite_sequence"};

TEST_P(InvoiceRevertScope, Table) {
  struct Case {
    const char* name;
    bool billsPO;  // PO-100 is written first and the invoice bills it
    std::function<void(Task&)> tweak;
    const char* seed;     // rows of other documents, present before the invoice
    const char* message;  // the refusal starts with this; empty: the invoice is written
    const char* lastWrite = "";  // positive cases: the table whose insert is failed first, and when
    const char* when = "";
  } cases[] = {
      // It would bill job-cost number 1 and leave rows under GHOST-1 for a
      // later purchase order's revert to take.
      {"a PO that does not exist", false,
       [](Task& t) {
         t = poInvoiceTask();
         t.Data.Order.PurchaseOrderNumber = "GHOST-1";
       },
       "", "Purchase order GHOST-1 does not exist in ComputerEase"},
      {"a PO that cannot be looked up", true, [](Task&) {}, "ALTER TABLE icpo RENAME TO icpo_moved;",
       "Error while checking purchase order PO-100:"},
      // V300 is named like V100 and has its own invoice INV-1.
      {"the same invoice number under another vendor of the same name", false, [](Task&) {},
       "INSERT INTO vendor (vennum, name) VALUES ('V300', 'Acme Supply');"
       "INSERT INTO apvoucher (vouchernum, serialnum, vennum, invnum, venname) VALUES (4000, 4000, 'V300', 'INV-1', 'Acme Supply');"
       "INSERT INTO jcdetail (jobnum, invnum, who, type, cost) VALUES ('J100', 'INV-1', 'Acme Supply', 5, 40);",
       R"(jcdetail already has 1 row where (("invnum" = 'INV-1') AND ("who" = 'Acme Supply')); nothing was written)"},
      {"invoice number and vendor in icpohist", false, [](Task&) {},
       "INSERT INTO icpohist (ponum, invnum, vennum, type) VALUES ('PO-099', 'INV-1', 'V100', 1);",
       R"(icpohist already has 1 row where (("invnum" = 'INV-1') AND ("vennum" = 'V100')); nothing was written)"},
      {"invoice and PO number in appostjc", true, [](Task&) {},
       "INSERT INTO appostjc (jobnum, invnum, ponum, costtype, amount) VALUES ('J100', 'INV-2', 'PO-100', 5, 10);",
       R"(appostjc already has 1 row where (("invnum" = 'INV-2') AND ("ponum" = 'PO-100')); nothing was written)"},
      {"the next voucher number in apvoucherdist", false, [](Task&) {},
       "INSERT INTO apvoucherdist (vouchernum, sequence, vennum) VALUES (5001, 1, 'V200');",
       R"(apvoucherdist already has 1 row where ("vouchernum" = 5001); nothing was written)"},
      {"the next voucher number in appodist", false, [](Task&) {},
       "INSERT INTO appodist (vouchernum, id, itemid) VALUES (5001, 1, 1);",
       R"(appodist already has 1 row where ("vouchernum" = 5001); nothing was written)"},
      {"a table that cannot be checked", false, [](Task&) {}, "ALTER TABLE appodist RENAME TO appodist_moved;",
       R"(Error while checking appodist where ("vouchernum" = 5001):)"},

      {"the same invoice number under a vendor of another name", false, [](Task&) {},
       "INSERT INTO apvoucher (vouchernum, serialnum, vennum, invnum, venname) VALUES (4000, 4000, 'V200', 'INV-1', 'Builders Depot');"
       "INSERT INTO jcdetail (jobnum, invnum, who, type, cost) VALUES ('J100', 'INV-1', 'Builders Depot', 5, 40);"
       "INSERT INTO icpohist (ponum, invnum, vennum, type) VALUES ('PO-099', 'INV-1', 'V200', 1);",
       "", "jcdetail", "NEW.invnum = 'INV-1' AND NEW.who = 'Acme Supply'"},
      {"an invoice billing PO-100", true, [](Task&) {},
       "INSERT INTO appostjc (jobnum, invnum, ponum, costtype, amount) VALUES ('J100', 'INV-2', 'PO-099', 5, 10);", "",
       "icpohist", "NEW.invnum = 'INV-2'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    if (c.billsPO) writeSamplePO();
    ce.exec(c.seed);
    const auto before = exactSnapshot(ce);
    const auto beforeButRowNumbers = exactSnapshot(ce, kRowNumbers);
    task = c.billsPO ? poInvoiceTask() : sampleInvoiceTask();
    c.tweak(task);
    if (!*c.message) {
      // A positive case fails last first: the revert still removes everything it wrote.
      ce.forceFailure("INSERT", c.lastWrite, c.when);
      mavrel::testing::CaptureOutput failing;
      EXPECT_TRUE(startsWith(write().ErrorMessage, std::string("Unable to insert ") + c.lastWrite + " query:"));
      ce.clearForcedFailures();
      EXPECT_EQ(exactSnapshot(ce, kRowNumbers), beforeButRowNumbers);
      mavrel::testing::CaptureOutput log;
      EXPECT_EQ(write().Result, "SUCCESS");
      EXPECT_EQ(ce.scalar("SELECT COUNT(*) FROM apvoucher WHERE vennum = 'V100'"), "1");
      continue;
    }
    mavrel::testing::CaptureOutput log;
    Result r = write();
    EXPECT_EQ(r.Result, "FAILED");
    EXPECT_TRUE(startsWith(r.ErrorMessage, c.message)) << r.ErrorMessage;
    EXPECT_EQ(writesIn(log.logLines()), std::vector<std::string>{}) << "refused before any write";
    EXPECT_EQ(exactSnapshot(ce), before) << "the seeded rows are untouched";
  }
}

INSTANTIATE_TEST_SUITE_P(Drivers, InvoiceRevertScope, ::testing::ValuesIn(kDrivers));

}  // namespace
}  // namespace mavrel::computerease::testing
