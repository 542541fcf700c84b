// The built agent writes devcloud's sample invoice, billed against the sample
// purchase order written just before it, into the demo ComputerEase database.
#include <gtest/gtest.h>

#include "core/json.h"
#include "testing/agent_env.h"

namespace mavrel {
namespace {

using testing::Reply;
using testing::SyncServer;

// Serves two tasks in sequence to one agent run, an order and then the invoice that bills it, and
// waits until both results are posted. The second result is checked in detail, followed by the
// logged SQL and the rows in the database. Those rows are followed from the voucher to its
// distribution lines, then to the order's own quantities and the job-cost entries, so the totals
// can be compared across tables.
TEST(InvoiceE2E, TheDemoInvoiceBillsTheDemoOrder) {
  computerease::testing::CeDatabase ce;  // the demo's schema and seed
  const std::string order = computerease::testing::readSourceFile("tools/devcloud/sample-tasks/30-purchase-order.json");
  const std::string invoice = computerease::testing::readSourceFile("tools/devcloud/sample-tasks/32-invoice.json");
  ASSERT_FALSE(order.empty());
  ASSERT_FALSE(invoice.empty());

  SyncServer srv;
  srv.setDefault("/sync/config", Reply{200, R"({"pollIntervalSeconds": 1, "heartbeatIntervalSeconds": 30})", {}});
  // The order of the replies matters: the invoice refers to DEMO-PO-1001, which the first task
  // creates.
  srv.script("/sync/tasks", {Reply{200, order, {}}, Reply{200, invoice, {}}});
  const testing::AgentRun run =
      testing::runAgent(testing::agentEnv(srv, ce), [&] { return srv.count("/sync/results") >= 2; });
  const std::string& log = run.log;
  ASSERT_TRUE(run.done) << log;
  EXPECT_EQ(run.status, 0) << log;

  auto results = srv.seen("/sync/results");
  ASSERT_EQ(results.size(), 2u) << log;
  // Index 1 is the invoice's result, as the id check below confirms; the order's own result is
  // only counted.
  auto doc = json::parse(results[1].body);
  ASSERT_TRUE(doc.ok()) << results[1].body;
  EXPECT_EQ((*doc)["id"], "demo-invoice-1") << results[1].body;
  EXPECT_EQ((*doc)["result"], "SUCCESS") << results[1].body << "\n" << log;
  EXPECT_EQ((*doc)["errorMessage"], "") << results[1].body;

  EXPECT_NE(log.find("EntityType:INVOICE , IntegrationType:computerEaseDirect"), std::string::npos) << log;
  EXPECT_NE(log.find(R"(INSERT INTO "icpohist" ("amount", "date", "des", "invnum", "ponum", "type", "vennum") )"
                     R"(VALUES (233.25, {d '2024-05-10'}, 'Copper and fittings', 'DEMO-INV-7001', 'DEMO-PO-1001', 1, 'V100'))"),
            std::string::npos)
      << log;
  using Rows = std::vector<std::vector<std::string>>;
  EXPECT_EQ(ce.rows("SELECT vouchernum, vennum, ponum, amount, invdate, glperiod, entryfrom FROM apvoucher "
                     "WHERE invnum = 'DEMO-INV-7001'"),
            (Rows{{"5001", "V100", "DEMO-PO-1001", "233.25", "2024-05-10", "202405", "4"}}));
  // The two lines add up to the voucher: 108.25 + 125.0 = 233.25. The voucher number 5001 comes
  // from the row checked just above.
  EXPECT_EQ(ce.rows("SELECT sequence, glacct, amount, quantity, poitemid FROM apvoucherdist WHERE vouchernum = 5001 "
                     "ORDER BY sequence"),
            (Rows{{"1", "5200", "108.25", "5.0", "1"}, {"2", "5200", "125.0", "50.0", "2"}}));
  EXPECT_EQ(ce.rows("SELECT itemid, qty, price FROM appodist WHERE vouchernum = 5001 ORDER BY itemid"),
            (Rows{{"1", "5.0", "20.0"}, {"2", "50.0", "2.5"}}));
  // Billing more than was open takes outstanding below zero instead of stopping at it: item 2 has
  // 50 received and -10 outstanding, while item 1 still has 5 open.
  EXPECT_EQ(ce.rows("SELECT itemid, outstanding, received FROM icpoitem WHERE ponum = 'DEMO-PO-1001' ORDER BY itemid"),
            (Rows{{"1", "5.0", "5.0"}, {"2", "-10.0", "50.0"}}));
  EXPECT_EQ(ce.rows("SELECT COUNT(*) FROM jcdetail WHERE invnum = 'DEMO-INV-7001'"), (Rows{{"6"}}));
}

}  // namespace
}  // namespace mavrel
