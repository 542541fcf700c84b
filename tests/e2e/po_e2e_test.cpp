// The built agent writes the demo purchase order (devcloud's sample task)
// into the demo ComputerEase database, served by a local sync API.
#include <gtest/gtest.h>

#include "core/json.h"
#include "testing/agent_env.h"

namespace mavrel {
namespace {

using testing::Reply;
using testing::SyncServer;

// A demo ComputerEase database in a fresh folder, and a local sync API that
// hands out the demo purchase order once.
class DemoOrder {
 public:
  // `extraSql` runs on the database after the schema and seed.
  explicit DemoOrder(const std::string& extraSql = "") {
    if (!extraSql.empty()) ce.exec(extraSql);
    const std::string task = computerease::testing::readSourceFile("tools/devcloud/sample-tasks/30-purchase-order.json");
    EXPECT_FALSE(task.empty());
    srv.setDefault("/sync/config", Reply{200, R"({"pollIntervalSeconds": 1, "heartbeatIntervalSeconds": 30})", {}});
    srv.script("/sync/tasks", {Reply{200, task, {}}});
  }

  testing::Environment env() const { return testing::agentEnv(srv, ce); }

  // One result was sent, the order's SUCCESS, and every row of the order is there.
  void expectCompleteOrder(const std::string& log) {
    auto results = srv.seen("/sync/results");
    ASSERT_EQ(results.size(), 1u) << log;
    auto doc = json::parse(results[0].body);
    ASSERT_TRUE(doc.ok()) << results[0].body;
    EXPECT_EQ((*doc)["id"], "demo-po-1") << results[0].body;
    EXPECT_EQ((*doc)["result"], "SUCCESS") << results[0].body << "\n" << log;
    EXPECT_EQ((*doc)["errorMessage"], "") << results[0].body;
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

  computerease::testing::CeDatabase ce;  // the demo's schema and seed
  SyncServer srv;
};

const char* const kHistoryInsert =
    R"(INSERT INTO "icpohist" ("amount", "date", "des", "invnum", "ponum", "type", "vennum") )"
    R"(VALUES (322.5, {d '2024-05-01'}, 'Copper and fittings', '', 'DEMO-PO-1001', 0, 'V100'))";
const char* const kOrderStarted = "EntityType:PURCHASE_ORDER , IntegrationType:computerEaseDirect";

TEST(PurchaseOrderE2E, TheDemoOrderIsWrittenAndAnsweredSuccess) {
  DemoOrder demo;
  const testing::AgentRun run = testing::runAgent(demo.env(), [&] { return demo.srv.count("/sync/results") >= 1; });
  const std::string& log = run.log;
  ASSERT_TRUE(run.done) << log;
  EXPECT_EQ(run.status, 0) << log;
  EXPECT_NE(log.find(kOrderStarted), std::string::npos) << log;
  EXPECT_NE(log.find(kHistoryInsert), std::string::npos) << log;
  demo.expectCompleteOrder(log);
}

TEST(PurchaseOrderE2E, AStopRequestDuringTheOrderLetsItFinish) {
  // Every job-cost and line row takes a while (a trigger running a large
  // join), so the stop request arrives while the order is being written.
  DemoOrder demo(R"(
    CREATE TABLE slowdown (x INTEGER);
    WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 1500) INSERT INTO slowdown SELECT x FROM c;
    CREATE TRIGGER slow_jcdetail AFTER INSERT ON jcdetail BEGIN SELECT sum(a.x * b.x) FROM slowdown a, slowdown b; END;
    CREATE TRIGGER slow_icpoitem AFTER INSERT ON icpoitem BEGIN SELECT sum(a.x * b.x) FROM slowdown a, slowdown b; END;
  )");
  testing::ChildProcess agent(testing::kAgentPath, {}, demo.env());
  std::string atSignal;
  testing::waitFor(
      [&] {
        atSignal = agent.errors();
        return atSignal.find(kOrderStarted) != std::string::npos;
      },
      std::chrono::seconds(30));
  const testing::AgentRun run = testing::stopAgent(agent, std::chrono::seconds(90));
  ASSERT_NE(atSignal.find(kOrderStarted), std::string::npos) << atSignal;
  ASSERT_EQ(atSignal.find(kHistoryInsert), std::string::npos) << "the order was already written:\n" << atSignal;

  const std::string& log = run.log;
  EXPECT_EQ(run.status, 0) << "a stop requested by the service manager ends with 0\n" << log;
  EXPECT_NE(log.find("Waiting for the task in progress to finish"), std::string::npos) << log;
  demo.expectCompleteOrder(log);
}

}  // namespace
}  // namespace mavrel
