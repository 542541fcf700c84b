// The revert deletes the order's rows by PO number from five tables. An order
// whose number one of them already holds (an invoice billed against a PO that
// was never written, rows left behind) is refused before its first write, so
// that a later failure cannot delete another document's rows.
#include "computerease/purchase_order/insert_po_orders.h"

namespace mavrel::computerease::testing {
namespace {

using PORevertScope = POWriterTest;

// Advanced for good by a failed order, as SQLite's row numbers are.
const std::vector<std::string> kCounters = {"jcunique", "ecunique", "sqlite_sequence"};

TEST_P(PORevertScope, Table) {
  struct Case {
    const char* name;
    const char* seed;     // rows of other documents, present before the order
    const char* message;  // the refusal starts with this; empty: the order is written
  } cases[] = {
      // An invoice billed "GHOST-1" before the PO existed: its job cost and history.
      {"PO number in jcdetail",
       "INSERT INTO jcdetail (jobnum, ponum, invnum, who, type, cost) VALUES "
       "('J100', 'PO-100', 'INV-9', 'Acme Supply', 5, 100), ('J100', 'PO-100', 'INV-9', 'Acme Supply', 22, -100);",
       R"(jcdetail already has 2 rows where ("ponum" = 'PO-100'); nothing was written)"},
      {"PO number in icpohist",
       "INSERT INTO icpohist (ponum, invnum, vennum, type, amount) VALUES ('PO-100', 'INV-9', 'V100', 1, 100);",
       R"(icpohist already has 1 row where ("ponum" = 'PO-100'); nothing was written)"},
      {"PO number in icpoitem", "INSERT INTO icpoitem (ponum, itemid, des) VALUES ('PO-100', 1, 'left behind');",
       R"(icpoitem already has 1 row where ("ponum" = 'PO-100'); nothing was written)"},
      {"PO number in icpodist", "INSERT INTO icpodist (ponum, itemid) VALUES ('PO-100', 1);",
       R"(icpodist already has 1 row where ("ponum" = 'PO-100'); nothing was written)"},
      {"a table that cannot be checked", "ALTER TABLE icpohist RENAME TO icpohist_moved;",
       R"(Error while checking icpohist where ("ponum" = 'PO-100'):)"},
      // Near misses: other numbers, and the number in another column.
      {"other orders' rows",
       "INSERT INTO jcdetail (jobnum, ponum, invnum, who, type) VALUES ('J100', 'PO-1000', 'PO-100', 'Acme Supply', 5);"
       "INSERT INTO icpohist (ponum, invnum, vennum, type) VALUES ('PO-10', 'PO-100', 'V100', 1);",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    ce.exec(c.seed);
    const auto before = exactSnapshot(ce);
    const auto beforeButCounters = exactSnapshot(ce, kCounters);
    task = samplePOTask();
    if (!*c.message) {
      // A positive case fails last first: the revert still removes everything it wrote.
      ce.forceFailure("INSERT", "icpohist", "NEW.ponum = 'PO-100'");
      mavrel::testing::CaptureOutput failing;
      EXPECT_TRUE(startsWith(write().ErrorMessage, "Unable to insert icpohist query:"));
      ce.clearForcedFailures();
      EXPECT_EQ(exactSnapshot(ce, kCounters), beforeButCounters);
      mavrel::testing::CaptureOutput log;
      EXPECT_EQ(write().Result, "SUCCESS");
      EXPECT_EQ(poRows("icpoitem").size(), 2u);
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

INSTANTIATE_TEST_SUITE_P(Drivers, PORevertScope, ::testing::ValuesIn(kDrivers),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace mavrel::computerease::testing
