// The built agent applies the demo inventory issue (devcloud's sample task)
// to the demo ComputerEase database, served by a local sync API.
#include <gtest/gtest.h>

#include "core/json.h"
#include "testing/agent_env.h"

namespace mavrel {
namespace {

using testing::Reply;
using testing::SyncServer;
using Rows = std::vector<std::vector<std::string>>;

// Serves one task to the agent process from a local server, waits for its result to be posted
// back, then checks the outcome from three sides: the posted JSON, the agent's log and the rows
// left in the database. The database and the server are shared between the test and the agent
// through the environment built from both. The stock figures are read before the run, so the later
// ones can be traced to this task.
TEST(InventoryAdjustmentE2E, TheDemoIssueLeavesStockAndChargesTheJob) {
  computerease::testing::CeDatabase ce;  // the demo's schema and seed
  const std::string task =
      computerease::testing::readSourceFile("tools/devcloud/sample-tasks/40-inventory-adjustment.json");
  ASSERT_FALSE(task.empty());
  // Fixes the starting point that the later numbers rest on: 10 on hand at a cost of 10 each,
  // worth 100.
  ASSERT_EQ(ce.rows("SELECT onhand, onhandvalue, cost FROM icitem WHERE itemnum = 'PIPE-1'"),
            (Rows{{"10.0", "100.0", "10.0"}}));

  SyncServer srv;
  srv.setDefault("/sync/config", Reply{200, R"({"pollIntervalSeconds": 1, "heartbeatIntervalSeconds": 30})", {}});
  srv.script("/sync/tasks", {Reply{200, task, {}}});
  const testing::AgentRun run =
      testing::runAgent(testing::agentEnv(srv, ce), [&] { return srv.count("/sync/results") >= 1; });
  const std::string& log = run.log;
  ASSERT_TRUE(run.done) << log;
  EXPECT_EQ(run.status, 0) << log;

  auto results = srv.seen("/sync/results");
  // Exactly one result is allowed, and the assertion must stop the test before results[0] is read
  // from an empty list.
  ASSERT_EQ(results.size(), 1u) << log;
  auto doc = json::parse(results[0].body);
  ASSERT_TRUE(doc.ok()) << results[0].body;
  EXPECT_EQ((*doc)["id"], "demo-inv-1") << results[0].body;
  EXPECT_EQ((*doc)["result"], "SUCCESS") << results[0].body << "\n" << log;
  EXPECT_EQ((*doc)["errorMessage"], "") << results[0].body;

  EXPECT_NE(log.find("EntityType:INVENTORY_ADJUSTMENT , IntegrationType:computerEaseDirect"), std::string::npos) << log;
  EXPECT_NE(log.find(R"(UPDATE "icstock" SET "lastsaledate"={d '2024-05-02'},"onhand"=6 )"
                     R"(WHERE (("itemnum" = 'PIPE-1') AND ("locationnum" = 'MAIN')))"),
            std::string::npos)
      << log;
  // Issuing 4 leaves 10 - 4 = 6 on hand, worth 6 x 10 = 60, while the unit cost stays at 10.
  EXPECT_EQ(ce.rows("SELECT onhand, onhandvalue, cost, lastsaledate FROM icitem WHERE itemnum = 'PIPE-1'"),
            (Rows{{"6.0", "60.0", "10.0", "2024-05-02"}}));
  EXPECT_EQ(ce.rows("SELECT locationnum, onhand FROM icstock WHERE itemnum = 'PIPE-1'"), (Rows{{"MAIN", "6.0"}}));
  EXPECT_EQ(ce.rows("SELECT jobnum, \"transaction\", quantity, prevonhand FROM ichistory"),
            (Rows{{"J100", "9", "4.0", "10.0"}}));
  // The job is charged 4 x 10 = 40; with no WHERE clause, a second row from any source would fail
  // this too.
  EXPECT_EQ(ce.rows("SELECT des1, jobnum, quantity, cost, jcunique FROM jcdetail"),
            (Rows{{"ITEM:PIPE-1", "J100", "4.0", "40.0", "0"}}));
  EXPECT_EQ(ce.rows("SELECT lastused FROM jcunique"), (Rows{{"1000"}})) << "the job-cost counter is not used";
}

}  // namespace
}  // namespace mavrel
