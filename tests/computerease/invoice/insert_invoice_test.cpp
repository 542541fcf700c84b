// Invoices written in full: the voucher, its distributions and job cost, with
// and without a purchase order, and the header values.
#include <algorithm>
#include <functional>

#include "computerease/invoice/insert_invoice_tasks.h"

namespace mavrel::computerease::testing {
namespace {

// Values are matched by position: the expected rows below follow this order, so a column moved or
// added here needs the same change there. attachid is read back although the expected INSERT does
// not name it, so its 0 is not a value that statement sets.
const char* kVoucherColumns =
    "vouchernum, serialnum, vennum, amount, des, discacct, discpcnt, discamt, disccalcamt, retacct, retpcnt, retamt, "
    "jcpostedsw, duedate, deptnum, ponum, invnum, ecpostedsw, status, invdate, discdate, glperiod, venname, "
    "venaddress1, venaddress2, venaddress3, userid, memo, entryfrom, poreceiptdate, attachid";
const char* kDistColumns =
    "vouchernum, sequence, distid, vennum, glacct, jobnum, phasenum, catnum, date, voided, taxnum, des, entryfrom, "
    "costtype, amount, quantity, salestax, retamt, discamt, jcunique, ecunique, poitemid, podistid, isopen";
// taxable is read here but is not named in the expected jcdetail INSERT, so its 0.0 does not come
// from that statement either.
const char* kCostColumns =
    "jobnum, phasenum, catnum, des1, type, subtype, date, dateposted, cost, quantity, ponum, invnum, jcunique, "
    "glperiod, who, taxable";

// The payload's dates are midnight UTC. In Pago Pago, eleven hours behind, that is still 9 May, so
// a date taken from the machine's zone would show up as 2024-05-09 in the rows and in the logged
// SQL.
TEST_P(InvoiceWriterTest, InvoiceWithoutPOWritesVoucherDistributionAndJobCost) {
  for (const char* zone : kFarZones) {
    SCOPED_TRACE(zone);
    mavrel::testing::ScopedTimeZone tz(zone);
    // The second zone needs a fresh database: INV-1 of V100 would already exist, and voucher
    // number 5001 would be taken.
    reset();
    mavrel::testing::CaptureOutput log;
    EXPECT_EQ(write(), (Result{"task-inv-1", "SUCCESS", "", "", "", ""}));

    // The seed's last voucher is 5000, so this one gets 5001 as vouchernum and as serialnum. V100
    // has no terms, which leaves the due and discount dates on the invoice date.
    EXPECT_EQ(ce.rows(std::string("SELECT ") + kVoucherColumns + " FROM apvoucher WHERE invnum = 'INV-1'"),
              (Rows{{"5001", "5001", "V100", "108.25", "Pipe for library", "2000", "0.0", "0.0", "108.25", "2000",
                     "0.0", "0.0", "1", "2024-05-10", "AP", "", "INV-1", "1", "1", "2024-05-10", "2024-05-10",
                     "202405", "Acme Supply", "1 Main St", "Suite 2", "Springfield, IL 62701", "", "", "0",
                     "2024-05-10", "0"}}));
    // Cost type M is stored as 2, and account 5200 is found through type2_account of the
    // department of job J100. The distribution carries jcunique 1000, while the job cost row below
    // has 0 there.
    EXPECT_EQ(ce.rows(std::string("SELECT ") + kDistColumns + " FROM apvoucherdist"),
              (Rows{{"5001", "1", "1", "V100", "5200", "J100", "01-100", "M1", "2024-05-10", "0", "", "Copper pipe",
                     "0", "2", "108.25", "2.5", "0.0", "0.0", "0.0", "1000", "1000", "0", "0", "1"}}));
    // The distribution keeps quantity 2.5 but job cost gets 2. The credit line in LineValues turns
    // -2.5 into -2, so the fraction is not rounded away from zero, nor down to -3.
    EXPECT_EQ(ce.rows(std::string("SELECT ") + kCostColumns + " FROM jcdetail"),
              (Rows{{"J100", "01-100", "M1", "Copper pipe", "5", "0", "2024-05-10", "2024-05-10", "108.25", "2.0", "",
                     "INV-1", "0", "202405", "Acme Supply", "0.0"}}));
    // The counts are strings, so + joins them: "000" means that each of the three tables is empty.
    EXPECT_EQ(ce.scalar("SELECT COUNT(*) FROM appostjc") + ce.scalar("SELECT COUNT(*) FROM appodist") +
                  ce.scalar("SELECT COUNT(*) FROM icpohist"),
              "000");

    // Comparing the whole list pins the order header, distribution, job cost, and also that no
    // other INSERT is logged. Columns are in alphabetical order and dates are written as {d '...'}
    // literals.
    const std::vector<std::string> statements = statementsIn(log.logLines(), "INSERT");
    EXPECT_EQ(statements,
              (std::vector<std::string>{
                  R"(INSERT INTO "apvoucher" ("amount", "deptnum", "des", "discacct", "discamt", "disccalcamt", )"
                  R"("discdate", "discpcnt", "duedate", "ecpostedsw", "entryfrom", "glperiod", "invdate", "invnum", )"
                  R"("jcpostedsw", "memo", "ponum", "poreceiptdate", "retacct", "retamt", "retpcnt", "serialnum", )"
                  R"("status", "userid", "venaddress1", "venaddress2", "venaddress3", "venname", "vennum", )"
                  R"("vouchernum") VALUES (108.25, 'AP', 'Pipe for library', '2000', 0, 108.25, {d '2024-05-10'}, )"
                  R"(0, {d '2024-05-10'}, 1, 0, 202405, {d '2024-05-10'}, 'INV-1', 1, '', '', {d '2024-05-10'}, )"
                  R"('2000', 0, 0, 5001, 1, '', '1 Main St', 'Suite 2', 'Springfield, IL 62701', 'Acme Supply', )"
                  R"('V100', 5001))",
                  R"(INSERT INTO "apvoucherdist" ("amount", "catnum", "costtype", "date", "des", "discamt", )"
                  R"("distid", "ecunique", "entryfrom", "glacct", "isopen", "jcunique", "jobnum", "phasenum", )"
                  R"("podistid", "poitemid", "quantity", "retamt", "salestax", "sequence", "taxnum", "vennum", )"
                  R"("voided", "vouchernum") VALUES (108.25, 'M1', 2, {d '2024-05-10'}, 'Copper pipe', 0, 1, 1000, )"
                  R"(0, '5200', 1, 1000, 'J100', '01-100', 0, 0, 2.5, 0, 0, 1, '', 'V100', 0, 5001))",
                  R"(INSERT INTO "jcdetail" ("catnum", "cost", "date", "dateposted", "des1", "glperiod", "invnum", )"
                  R"("jcunique", "jobnum", "phasenum", "ponum", "quantity", "subtype", "type", "who") VALUES ('M1', )"
                  R"(108.25, {d '2024-05-10'}, {d '2024-05-10'}, 'Copper pipe', 202405, 'INV-1', 0, 'J100', )"
                  R"('01-100', '', 2, 0, 5, 'Acme Supply'))",
              }));
  }
}

// Lookups of step 1 in their order; the SELECTs are logged before they run.
TEST_P(InvoiceWriterTest, LooksUpInOrder) {
  ASSERT_EQ(write().Result, "SUCCESS");
  std::vector<std::string> selects = statementsIn(out.logLines(), "SELECT");
  ASSERT_GE(selects.size(), 5u);
  // The counters are read before the vendor and before the check for the same invoice number under
  // that vendor. The texts must match to the character, including the [] that ends the duplicate
  // check.
  EXPECT_EQ(selects[0], R"(SELECT "lastused" FROM "jcunique")");
  EXPECT_EQ(selects[1], R"(SELECT "lastused" FROM "ecunique")");
  EXPECT_EQ(selects[2],
            R"(SELECT "name" AS "Name", "discpcnt" AS "DiscountPercent", "retpcnt" AS "RetentionPercent", )"
            R"("discday" AS "DiscountDays", "disctype" AS "DiscountType", "termsday" AS "PaymentTermsDay", )"
            R"("terms" AS "PaymentTermsType", "acctnum" AS "GlAccount", "acctnum" AS "DiscountAccount", )"
            R"("acctnum" AS "RetentionAccount", "deptnum" AS "APDepartment" FROM "vendor" WHERE ("vennum" = 'V100'))");
  EXPECT_EQ(selects[3], R"(SELECT "invnum" FROM "apvoucher" WHERE (("invnum" = 'INV-1') AND ("vennum" = 'V100')) [])");
  EXPECT_EQ(selects[4], R"(SELECT "glperiod" FROM "glinfo")");
  // This lookup is searched for in the whole list because the test fixes positions for the first
  // five SELECTs only.
  EXPECT_NE(std::find(selects.begin(), selects.end(),
                      R"(SELECT "type2_account" FROM "jcdept" WHERE ("deptnum" IN (SELECT "deptnum" FROM "jcjob" )"
                      R"(WHERE ("jobnum" = 'J100'))))"),
            selects.end());
  // The query that finds the next voucher number runs without being logged; its column name must
  // not turn up in any logged SELECT.
  for (const std::string& s : selects) EXPECT_EQ(s.find("NewVoucherNum"), std::string::npos) << "not logged";
}

// Header values: discount before and after tax, retention, terms, discount account.
TEST_P(InvoiceWriterTest, HeaderValues) {
  // V200 takes 2 % discount and 10 % retention. On the total of 108.25 that is 2.165, stored as
  // 2.17, and 10.825, stored as 10.83. With the discount before tax its base becomes 100, giving
  // 2.0, while retention stays at 10.83. Net 30 from 10 May is 9 June.
  struct Case {
    const char* name;
    std::function<void(Task&)> tweak;
    const char* columns;
    std::vector<std::string> expected;
  } cases[] = {
      {"discount after tax, retention on the total", [](Task& t) { t.Data.Vendor.Vennum = "V200"; },
       "discamt, disccalcamt, retamt, discacct, retacct, discpcnt, retpcnt", {"2.17", "108.25", "10.83", "2010", "2010", "2.0", "10.0"}},
      {"discount before tax, retention still on the total",
       [](Task& t) {
         t.Data.Vendor.Vennum = "V200";
         t.Data.AgentData.ApplyDiscountPreTax = true;
       },
       "discamt, disccalcamt, retamt", {"2.0", "100.0", "10.83"}},
      {"default discount account wins", [](Task& t) {
         t.Data.Vendor.Vennum = "V200";
         t.Data.AgentData.DefaultDiscountGL = "4900";
       },
       "discacct, retacct", {"4900", "2010"}},
      {"net 30 and 10 discount days from the invoice date", [](Task& t) { t.Data.Vendor.Vennum = "V200"; },
       "duedate, discdate", {"2024-06-09", "2024-05-20"}},
      {"a due date equal to the invoice date takes the terms", [](Task& t) {
         t.Data.Vendor.Vennum = "V200";
         // A due date equal to the invoice date counts as not given, so the 30 days of V200 apply;
         // the next case shows that a different date is kept.
         t.Data.Invoice.DueDate = t.Data.Invoice.InvoiceDate;
       },
       "duedate", {"2024-06-09"}},
      {"a given due date stays", [](Task& t) {
         t.Data.Vendor.Vennum = "V200";
         t.Data.Invoice.DueDate = "2024-05-31T00:00:00.000Z";
       },
       "duedate", {"2024-05-31"}},
      {"no terms: due and discount on the invoice date", [](Task&) {}, "duedate, discdate", {"2024-05-10", "2024-05-10"}},
      {"a 40-character title is cut to 30", [](Task& t) { t.Data.Invoice.Title = "Copper pipe and fittings for the library"; },
       "des", {"Copper pipe and fittings for t"}},
      {"accented title cut after 30 characters", [](Task& t) { t.Data.Invoice.Title = "Tuyaux de cuivre pour l'\u00e9cole \u00e9t\u00e9"; },
       "des", {"Tuyaux de cuivre pour l'\u00e9cole "}},
      {"accounting date sets the period", [](Task& t) { t.Data.Invoice.AccountingDate = "2024-03-15T00:00:00.000Z"; },
       "glperiod", {"202403"}},
      {"invoice date outside the window: the default period", [](Task& t) {
         // The window starts on 2023-01-01, so this date does not give period 202212 but falls
         // back to glinfo's 202405. The invoice date itself is stored unchanged. The zero date in
         // the next case ends in the same fallback.
         t.Data.Invoice.InvoiceDate = "2022-12-30T00:00:00.000Z";
       },
       "glperiod, invdate", {"202405", "2022-12-30"}},
      {"unreadable invoice date is the zero date", [](Task& t) { t.Data.Invoice.InvoiceDate = "10/05/2024"; },
       "invdate, glperiod", {"0001-01-01", "202405"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case writes INV-1 again and expects exactly one row for it, so nothing may be left from
    // the case before.
    reset();
    task = sampleInvoiceTask();
    c.tweak(task);
    mavrel::testing::CaptureOutput log;
    ASSERT_EQ(write().ErrorMessage, "");
    EXPECT_EQ(ce.rows(std::string("SELECT ") + c.columns + " FROM apvoucher WHERE invnum = 'INV-1'"), Rows{c.expected});
  }
}

// Line values: tax switches, discount and retention per line, units, credits,
// account fallbacks and the cut descriptions.
TEST_P(InvoiceWriterTest, LineValues) {
  struct Case {
    const char* name;
    std::function<void(Task&)> tweak;
    const char* distColumns;
    std::vector<std::string> dist;
    const char* costColumns;
    std::vector<std::string> cost;
  } cases[] = {
      {"price with tax by default", [](Task&) {}, "amount, taxnum", {"108.25", ""}, "cost", {"108.25"}},
      {"direct pay: price without tax and the line's tax code",
       [](Task& t) {
         t.Data.AgentData.TaxAsDirectPayCode = true;
         t.Data.Invoice.InvoiceItems[0].TaxCode = "ST";
       },
       "amount, taxnum", {"100.0", "ST"}, "cost", {"100.0"}},
      {"tax code linking off: no tax code even with direct pay",
       [](Task& t) {
         t.Data.AgentData.TaxAsDirectPayCode = true;
         // Only the tax code is dropped by this switch: the amount stays at 100, the price without
         // tax, because direct pay is still on.
         t.Data.IntegrationData.ComputerEaseDirect.DisableTaxCodeLinking = true;
         t.Data.Invoice.InvoiceItems[0].TaxCode = "ST";
       },
       "amount, taxnum", {"100.0", ""}, "cost", {"100.0"}},
      {"line discount after tax, retention on the cost", [](Task& t) { t.Data.Vendor.Vennum = "V200"; },
       "discamt, retamt", {"2.17", "10.83"}, "who", {"Builders Depot"}},
      {"line discount before tax", [](Task& t) {
         t.Data.Vendor.Vennum = "V200";
         t.Data.AgentData.ApplyDiscountPreTax = true;
       },
       "discamt, retamt", {"2.0", "10.83"}, "who", {"Builders Depot"}},
      {"a credit line", [](Task& t) {
         // Only the line is turned negative; the header total stays at 108.25. The sign is kept in
         // both tables, and the quantity loses its fraction in job cost alone.
         InvoiceItem& l = t.Data.Invoice.InvoiceItems[0];
         l.ShipQuantity = -2.5;
         l.ExtPriceFloat = -100;
         l.ExtPriceFloatIncludingTax = -108.25;
       },
       "amount, quantity", {"-108.25", "-2.5"}, "cost, quantity", {"-108.25", "-2.0"}},
      {"a given GL code", [](Task& t) { t.Data.Invoice.InvoiceItems[0].GlCode.Code = "6100"; }, "glacct", {"6100"},
       "type", {"5"}},
      {"department without an account: the vendor's", [](Task& t) { t.Data.Invoice.Job.Code = "J200"; }, "glacct, jobnum",
       {"2000", "J200"}, "jobnum", {"J200"}},
      {"300-character description", [](Task& t) { t.Data.Invoice.InvoiceItems[0].Description = std::string(300, 'd'); },
       "length(des)", {"255"}, "length(des1)", {"30"}},
      {"without the equipment module", [](Task&) {}, "ecunique, jcunique", {"0", "1000"}, "jcunique", {"0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    task = sampleInvoiceTask();
    c.tweak(task);
    mavrel::testing::CaptureOutput log;
    // The flag hangs on the case's name, so the two texts must stay equal. With the module on,
    // ecunique would be 1000 instead of the expected 0.
    const bool equipment = std::string(c.name) != "without the equipment module";
    ASSERT_EQ(write(equipment).ErrorMessage, "");
    EXPECT_EQ(ce.rows(std::string("SELECT ") + c.distColumns + " FROM apvoucherdist"), Rows{c.dist});
    EXPECT_EQ(ce.rows(std::string("SELECT ") + c.costColumns + " FROM jcdetail"), Rows{c.cost});
  }
}

// Lines with equal numbers keep their payload order; both are written.
TEST_P(InvoiceWriterTest, EqualLineNumbersKeepPayloadOrder) {
  // Payload order 2, 1, 2 is written as First, Second, Second too. The sequence is the line
  // number, not a running count, so two rows share sequence 2; ordering by rowid shows the order
  // of the inserts.
  invoice.InvoiceItems = {invoiceLine(2, "Second", 1, "EA", 5, 5, 5, "01-100", "M1", "M"),
                          invoiceLine(1, "First", 1, "EA", 5, 5, 5, "01-100", "M1", "M"),
                          invoiceLine(2, "Second too", 1, "EA", 5, 5, 5, "01-100", "M1", "M")};
  invoice.TotalDue = 15;
  ASSERT_EQ(write().ErrorMessage, "");
  EXPECT_EQ(rows("SELECT sequence, des FROM apvoucherdist ORDER BY rowid"),
            (Rows{{"1", "First"}, {"2", "Second"}, {"2", "Second too"}}));
}

TEST_P(InvoiceWriterTest, InvoiceWithoutLinesWritesTheHeaderOnly) {
  // The total stays at 108.25 with no lines to add up to it, and the header is written all the
  // same.
  invoice.InvoiceItems.clear();
  ASSERT_EQ(write().ErrorMessage, "");
  EXPECT_EQ(ce.scalar("SELECT COUNT(*) FROM apvoucher WHERE invnum = 'INV-1'"), "1");
  EXPECT_EQ(ce.scalar("SELECT COUNT(*) FROM apvoucherdist") + ce.scalar("SELECT COUNT(*) FROM jcdetail"), "00");
}

// Runs every InvoiceWriterTest case above once for each entry of kDrivers, so an expectation has
// to hold for all drivers alike.
INSTANTIATE_TEST_SUITE_P(Drivers, InvoiceWriterTest, ::testing::ValuesIn(kDrivers));

}  // namespace
}  // namespace mavrel::computerease::testing
