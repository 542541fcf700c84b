// The built agent writes the demo purchase order (devcloud's sample task)
// into the demo ComputerEase database, served by a local sync API.
#include <gtest/gtest.h>
#include <signal.h>

#include "computerease/ce_database.h"
#include "core/json.h"
#include "testing/process.h"
#include "transport/sync_server.h"

namespace mavrel {
namespace {

using testing::Reply;
using testing::SyncServer;

const std::string kAgent = MAVREL_BINARY_DIR "/mavrel";

TEST(PurchaseOrderE2E, TheDemoOrderIsWrittenAndAnsweredSuccess) {
  computerease::testing::CeDatabase ce;  // the demo's schema and seed
  const std::string dir = ce.dir();
  const std::string db = ce.path();
  const std::string task = computerease::testing::readSourceFile("tools/devcloud/sample-tasks/30-purchase-order.json");
  ASSERT_FALSE(task.empty());

  SyncServer srv;
  srv.setDefault("/sync/config", Reply{200, R"({"pollIntervalSeconds": 1, "heartbeatIntervalSeconds": 30})", {}});
  srv.script("/sync/tasks", {Reply{200, task, {}}});
  auto cfg = srv.cfg();
  testing::ChildProcess agent(kAgent, {},
                              {{"SYNC_API_URL", *cfg.ApiUrl},
                               {"SYNC_CLIENT_ID", *cfg.ClientID},
                               {"SYNC_CLIENT_SECRET", *cfg.ClientSecret},
                               {"SYNC_AGENT_ID", *cfg.AgentID},
                               {"DBDriver", "sqlite3"},
                               {"DBString", db},
                               {"TMPDIR", dir}});
  bool answered = srv.waitUntil([&] { return srv.count("/sync/results") >= 1; }, std::chrono::seconds(30));
  agent.signal(SIGTERM);
  int status = agent.wait(std::chrono::seconds(20));
  const std::string log = agent.errors();
  ASSERT_TRUE(answered) << log;
  EXPECT_EQ(status, 0) << log;

  auto results = srv.seen("/sync/results");
  ASSERT_EQ(results.size(), 1u) << log;
  auto doc = json::parse(results[0].body);
  ASSERT_TRUE(doc.ok()) << results[0].body;
  EXPECT_EQ((*doc)["id"], "demo-po-1") << results[0].body;
  EXPECT_EQ((*doc)["result"], "SUCCESS") << results[0].body << "\n" << log;
  EXPECT_EQ((*doc)["errorMessage"], "") << results[0].body;

  EXPECT_NE(log.find("EntityType:PURCHASE_ORDER , IntegrationType:computerEaseDirect"), std::string::npos) << log;
  EXPECT_NE(log.find(R"(INSERT INTO "icpohist" ("amount", "date", "des", "invnum", "ponum", "type", "vennum") )"
                     R"(VALUES (322.5, {d '2024-05-01'}, 'Copper and fittings', '', 'DEMO-PO-1001', 0, 'V100'))"),
            std::string::npos)
      << log;
  using Rows = std::vector<std::vector<std::string>>;
  EXPECT_EQ(ce.rows("SELECT serialnum, vennum, defaultjobnum, defaultloc, salestaxcode, total, totaltax, podate "
                     "FROM icpo WHERE ponum = 'DEMO-PO-1001'"),
            (Rows{{"1", "V100", "J100", "WH2", "ST", "322.5", "22.5", "2024-05-01"}}));
  EXPECT_EQ(ce.rows("SELECT itemid, des, unitprice, taxable FROM icpoitem WHERE ponum = 'DEMO-PO-1001' ORDER BY itemid"),
            (Rows{{"1", "Copper pipe", "20.0", "1"}, {"2", "Elbow fitting", "2.5", "1"}}));
  EXPECT_EQ(ce.rows("SELECT jcunique, type, cost FROM jcdetail WHERE ponum = 'DEMO-PO-1001' ORDER BY jcunique, type"),
            (Rows{{"1001", "20", "215.0"}, {"1001", "22", "215.0"}, {"1002", "20", "107.5"}, {"1002", "22", "107.5"}}));
  EXPECT_EQ(ce.rows("SELECT COUNT(*) FROM icpodist WHERE ponum = 'DEMO-PO-1001'"), (Rows{{"2"}}));
  EXPECT_EQ(ce.rows("SELECT amount FROM icpohist WHERE ponum = 'DEMO-PO-1001'"), (Rows{{"322.5"}}));
  EXPECT_EQ(ce.rows("SELECT lastused FROM jcunique"), (Rows{{"1002"}}));
}

}  // namespace
}  // namespace mavrel
