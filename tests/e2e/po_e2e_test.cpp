// The built agent writes the demo purchase order (devcloud's sample task)
// into the demo ComputerEase database, served by a local sync API.
#include <gtest/gtest.h>
#include <signal.h>

#include <map>
#include <memory>
#include <thread>

#include "core/json.h"
#include "testing/ce_database.h"
#include "testing/process.h"
#include "testing/sync_server.h"

namespace mavrel {
namespace {

using testing::Reply;
using testing::SyncServer;

const std::string kAgent = MAVREL_BINARY_DIR "/mavrel";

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

  std::unique_ptr<testing::ChildProcess> start() {
    auto cfg = srv.cfg();
    return std::make_unique<testing::ChildProcess>(kAgent, std::vector<std::string>{},
                                                   std::map<std::string, std::string>{
                                                       {"SYNC_API_URL", *cfg.ApiUrl},
                                                       {"SYNC_CLIENT_ID", *cfg.ClientID},
                                                       {"SYNC_CLIENT_SECRET", *cfg.ClientSecret},
                                                       {"SYNC_AGENT_ID", *cfg.AgentID},
                                                       {"DBDriver", "sqlite3"},
                                                       {"DBString", ce.path()},
                                                       {"TMPDIR", ce.dir()}});
  }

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
  auto agent = demo.start();
  bool answered = demo.srv.waitUntil([&] { return demo.srv.count("/sync/results") >= 1; }, std::chrono::seconds(30));
  agent->signal(SIGTERM);
  int status = agent->wait(std::chrono::seconds(20));
  const std::string log = agent->errors();
  ASSERT_TRUE(answered) << log;
  EXPECT_EQ(status, 0) << log;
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
  auto agent = demo.start();
  std::string atSignal;
  for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30); std::chrono::steady_clock::now() < end;) {
    atSignal = agent->errors();
    if (atSignal.find(kOrderStarted) != std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  agent->signal(SIGTERM);
  ASSERT_NE(atSignal.find(kOrderStarted), std::string::npos) << atSignal;
  ASSERT_EQ(atSignal.find(kHistoryInsert), std::string::npos) << "the order was already written:\n" << atSignal;

  int status = agent->wait(std::chrono::seconds(90));
  const std::string log = agent->errors();
  EXPECT_EQ(status, 0) << "a stop requested by the service manager ends with 0\n" << log;
  EXPECT_NE(log.find("Waiting for the task in progress to finish"), std::string::npos) << log;
  demo.expectCompleteOrder(log);
}

}  // namespace
}  // namespace mavrel
