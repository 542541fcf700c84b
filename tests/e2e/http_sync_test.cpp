// The built agent against a local sync API: token, remote settings, one task
// poll, the result with its headers, and a clean stop on SIGTERM.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>

#include "config/build_info.h"
#include "core/json.h"
#include "testing/agent_env.h"
#include "testing/temp_dir.h"

namespace mavrel {
namespace {

using testing::Reply;
using testing::SyncServer;

// The version the agent is expected to report, in the X-Client-Version header and in the result
// document alike; a build whose builtVersion() is empty must report "dev", never an empty string.
std::string expectedVersion() {
  std::string v = config::builtVersion();
  return v.empty() ? "dev" : v;
}

TEST(HTTPSync, AgentAnswersTasksWithVersionAndHeadersThenStopsOnSigterm) {
  ASSERT_FALSE(std::filesystem::exists(MAVREL_BINARY_DIR "/config.yml")) << "the agent must run on environment only";

  testing::TempDir dir("e2e-http");
  const std::string db = dir.file("client.db");
  {
    // The block closes this handle before the agent, a process of its own, opens the same file.
    // The table has to exist by then, as the scripted INSERT does not create it.
    sqlite3* h = nullptr;
    ASSERT_EQ(sqlite3_open(db.c_str(), &h), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(h, "CREATE TABLE items (name TEXT)", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(h);
  }

  SyncServer srv;
  // One-second intervals keep the wait for the second task and the first heartbeat short.
  srv.setDefault("/sync/config", Reply{200, R"({"pollIntervalSeconds": 1, "heartbeatIntervalSeconds": 1})", {}});
  // The order matters: results are compared with want[] by index, so the refused UPSERT comes
  // first and also shows that a bad task does not stop the next one. The second body needs the
  // R"j( delimiter because its SQL ends in )", which would close a plain R"( literal early.
  srv.script("/sync/tasks", {Reply{200, R"({"id":"e2e-bad","type":"UPSERT"})", {}},
                             Reply{200,
                                   R"j({"id":"e2e-insert","type":"INSERT","clientId":"c1","integrationType":"generic",)j"
                                   R"j("command":"INSERT INTO items (name) VALUES ('bolt')"})j",
                                   {}}});
  auto cfg = srv.cfg();
  testing::Environment env = testing::syncEnv(srv);
  env.insert({{"DBDRIVER", "sqlite3"}, {"DBSTRING", db}, {"TMPDIR", dir.path()}});

  // Results and heartbeats arrive independently, so the run is done only once both counts are
  // reached.
  const testing::AgentRun run =
      testing::runAgent(env, [&] { return srv.count("/sync/results") >= 2 && srv.count("/sync/heartbeat") >= 1; });
  const std::string& log = run.log;
  ASSERT_TRUE(run.done) << log;
  EXPECT_EQ(run.status, 0) << log;

  auto results = srv.seen("/sync/results");
  // Exactly two, so a result posted twice fails here; it is an ASSERT because the loop indexes
  // both entries.
  ASSERT_EQ(results.size(), 2u) << log;
  struct Want {
    const char* id;
    const char* result;
    const char* error;
  } want[] = {{"e2e-bad", "FAILED", "invalid task type"}, {"e2e-insert", "SUCCESS", ""}};
  for (size_t i = 0; i < 2; ++i) {
    const auto& r = results[i];
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.header("Authorization"), "Bearer tok-1");
    EXPECT_EQ(r.header("X-Client-Version"), expectedVersion());
    EXPECT_EQ(r.header("X-Agent-Id"), "agent-7");
    EXPECT_EQ(r.header("Content-Type"), "application/json");
    auto doc = json::parse(r.body);
    ASSERT_TRUE(doc.ok()) << r.body;
    // Comparing the whole list rejects extra fields as well as missing ones; errorMessage must be
    // present even on success, as an empty string.
    std::vector<std::string> keys;
    for (auto& [k, v] : doc->items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "result", "errorMessage", "version"})) << r.body;
    EXPECT_EQ((*doc)["id"], want[i].id) << r.body;
    EXPECT_EQ((*doc)["result"], want[i].result) << r.body;
    EXPECT_EQ((*doc)["errorMessage"], want[i].error) << r.body;
    EXPECT_EQ((*doc)["version"], expectedVersion()) << r.body;
  }

  // One finish line per task, the failure with its error text; one start-up summary.
  EXPECT_NE(log.find(R"(Task finished: id="e2e-bad" type="UPSERT" integration="" entity="" result=FAILED duration=)"),
            std::string::npos) << log;
  // Searched separately because the duration, which varies from run to run, stands between result=
  // and error=.
  EXPECT_NE(log.find(R"( error="invalid task type")"), std::string::npos) << log;
  EXPECT_NE(log.find(R"(Task finished: id="e2e-insert" type="INSERT" integration="generic" entity="" )"
                     R"(result=SUCCESS duration=)"),
            std::string::npos) << log;
  EXPECT_NE(log.find("Start-up: version " + expectedVersion() + ", platform linux-"), std::string::npos) << log;
  EXPECT_NE(log.find(", config file none, transport HTTP sync to 127.0.0.1:"), std::string::npos) << log;
  EXPECT_NE(log.find(", agent id agent-7, clients [(any) sqlite3 " + db + "], "), std::string::npos) << log;

  auto beats = srv.seen("/sync/heartbeat");
  ASSERT_FALSE(beats.empty());
  auto beat = json::parse(beats.front().body);
  ASSERT_TRUE(beat.ok());
  EXPECT_TRUE(beat->contains("status") && beat->contains("uptimeSeconds") && beat->contains("memoryUsageMB"));
  // One token has to serve the settings, polls, results and heartbeats of the whole run.
  EXPECT_EQ(srv.count("/oauth2/token"), 1u);
  EXPECT_EQ(log.find(*cfg.ClientSecret), std::string::npos) << "the client secret leaked into the log";
  EXPECT_EQ(run.output.find(*cfg.ClientSecret), std::string::npos);
}

}  // namespace
}  // namespace mavrel
