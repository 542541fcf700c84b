// The built agent tells a (fake) service manager and `mavrel status` what it
// does: idle, a task, an outage of devcloud and the recovery; SIGHUP changes nothing.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "core/json.h"
#include "testing/agent_env.h"
#include "testing/agent_run.h"
#include "testing/datagram_listener.h"
#include "testing/temp_dir.h"
#include "testing/text.h"

namespace mavrel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string firstLine(std::string s) { return s.substr(0, s.find('\n')); }

struct StatusRun {
  int status;
  std::string out;
};

// `ledger` is the task ledger the agent keeps, as the command finds it through
// the same settings.
StatusRun mavrelStatus(const std::string& runtimeDir, const std::string& ledger, std::vector<std::string> args = {}) {
  args.insert(args.begin(), "status");
  testing::ChildProcess p(testing::kAgentPath, args, {{"RUNTIME_DIRECTORY", runtimeDir}, {"LedgerPath", ledger}});
  int status = p.wait(10s);
  return {status, p.output()};
}

TEST(LiveStatus, TheServiceManagerAndStatusSeeIdleATaskAnOutageAndTheRecovery) {
  testing::TempDir tmp("e2e-live");
  const fs::path dir = tmp.path();
  const std::string db = (dir / "client.db").string();
  {
    sqlite3* h = nullptr;
    ASSERT_EQ(sqlite3_open(db.c_str(), &h), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(h, "CREATE TABLE items (name TEXT)", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(h);
  }
  // About a second and a half of work, long enough for `mavrel status` to see it
  // running, even under a sanitizer.
  std::ofstream(dir / "task.json") << R"j({"id":"t-slow","type":"INSERT","command":"INSERT INTO items )j"
                                      R"j(SELECT 'n' || max(x) FROM (WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL )j"
                                      R"j(SELECT x+1 FROM c WHERE x < 8000000) SELECT x FROM c)"})j";
  // One outage, asked for through the admin port once the task is done: the
  // sync port closes for 4 s, long enough to be seen, and then comes back.
  const std::string portFile = (dir / "port").string(), adminFile = (dir / "admin").string();
  testing::ChildProcess cloud(
      testing::kDevcloudPath,
      {"--port", "0", "--port-file", portFile, "--admin-port-file", adminFile, "--client-id", "live-agent",
       "--client-secret", "live-s3cr3t", "--poll-interval", "1", "--restart-down-ms", "4000"},
      {});
  ASSERT_TRUE(testing::waitFor(
      [&] { return !testing::readFile(portFile).empty() && !testing::readFile(adminFile).empty(); }, 10s))
      << cloud.errors();
  const std::string port = firstLine(testing::readFile(portFile)), adminPort = firstLine(testing::readFile(adminFile));

  testing::DatagramListener manager((dir / "notify").string());
  const std::string runtime = (dir / "run").string(), ledger = (dir / "ledger.db").string();
  fs::create_directories(runtime);
  testing::ChildProcess agent(testing::kAgentPath, {},
                              {{"SYNC_API_URL", "http://127.0.0.1:" + port},
                               {"SYNC_CLIENT_ID", "live-agent"},
                               {"SYNC_CLIENT_SECRET", "live-s3cr3t"},
                               {"DBDriver", "sqlite3"},
                               {"DBString", db},
                               {"TMPDIR", dir.string()},
                               {"NOTIFY_SOCKET", manager.path()},
                               {"WATCHDOG_USEC", "1000000"},
                               {"RUNTIME_DIRECTORY", runtime},
                               {"LOG_LEVEL", "info"},
                               {"LedgerPath", ledger}});
  auto sent = [&](const std::string& prefix) {
    return manager.waitFor([&](const std::string& d) { return d.rfind(prefix, 0) == 0; }, 20s);
  };
  // The agent's back-off after an outage is drawn at random and grows, so the
  // way back may take up to about 20 s.
  auto stateIs = [&](const char* state) {
    return testing::waitFor(
        [&] {
          auto j = json::parse(testing::readFile(runtime + "/status.json"));
          return j && j->is_object() && (*j)["state"] == state;
        },
        40s);
  };
  auto admin = [&](const std::string& path, std::vector<std::string> args) {
    args.insert(args.begin(), {"-sf", "-X", "POST"});
    args.push_back("http://127.0.0.1:" + adminPort + path);
    testing::ChildProcess curl("/usr/bin/curl", args, {});
    return curl.wait(10s) == 0 ? std::string() : "curl: " + curl.errors();
  };

  ASSERT_TRUE(sent("READY=1")) << agent.errors();
  ASSERT_TRUE(sent("STATUS=idle; no task yet")) << agent.errors();
  StatusRun idle = mavrelStatus(runtime, ledger);
  EXPECT_EQ(idle.status, 0) << idle.out;
  EXPECT_EQ(firstLine(idle.out), "idle; no task yet");

  // A task, added through devcloud's admin port (never restarted).
  ASSERT_EQ(admin("/admin/tasks", {"--data-binary", "@" + (dir / "task.json").string()}), "");
  ASSERT_TRUE(stateIs("running")) << agent.errors();
  StatusRun running = mavrelStatus(runtime, ledger);
  EXPECT_EQ(running.status, 0) << running.out;
  EXPECT_EQ(firstLine(running.out).rfind("running INSERT t-slow for ", 0), 0u) << running.out;
  ASSERT_TRUE(sent("STATUS=running INSERT t-slow for ")) << agent.errors();
  ASSERT_TRUE(sent("STATUS=idle; last task t-slow SUCCESS ")) << agent.errors();

  ASSERT_EQ(admin("/admin/restart", {"--data", ""}), "");
  ASSERT_TRUE(stateIs("unreachable")) << agent.errors();
  StatusRun outage = mavrelStatus(runtime, ledger);
  EXPECT_EQ(outage.status, 0) << outage.out;
  EXPECT_EQ(firstLine(outage.out).rfind("cloud unreachable since ", 0), 0u) << outage.out;
  // The last tasks come from the task ledger; without it, from the status file.
  EXPECT_NE(outage.out.find("last tasks (task ledger):\nFINISHED "), std::string::npos) << outage.out;
  EXPECT_TRUE(std::regex_search(outage.out, std::regex("\n[-0-9]+ [:0-9]+ UTC +t-slow +INSERT .* SUCCESS ")))
      << outage.out;
  StatusRun noLedger = mavrelStatus(runtime, (dir / "missing.db").string());
  EXPECT_NE(noLedger.out.find("last tasks (the task ledger cannot be read: "), std::string::npos) << noLedger.out;
  EXPECT_NE(noLedger.out.find(" SUCCESS t-slow INSERT ("), std::string::npos) << noLedger.out;
  StatusRun tooLong = mavrelStatus(runtime, ledger, {"--max-outage", "0s"});
  EXPECT_EQ(tooLong.status, 1) << tooLong.out;
  ASSERT_TRUE(sent("STATUS=cloud unreachable since ")) << agent.errors();
  ASSERT_TRUE(stateIs("idle")) << agent.errors();
  ASSERT_TRUE(
      testing::waitFor([&] { return agent.errors().find("Cloud reachable again after ") != std::string::npos; }, 5s))
      << agent.errors();

  agent.signal(SIGHUP);
  ASSERT_TRUE(
      testing::waitFor([&] { return agent.errors().find("SIGHUP received and ignored") != std::string::npos; }, 5s))
      << agent.errors();
  EXPECT_EQ(agent.wait(200ms), -1) << "SIGHUP ended the agent";
  EXPECT_GE(manager.count("WATCHDOG=1"), 2u);

  testing::AgentRun stopped = testing::stopAgent(agent);
  EXPECT_EQ(stopped.status, 0) << stopped.log;
  StatusRun gone = mavrelStatus(runtime, ledger);
  EXPECT_EQ(gone.status, 3) << gone.out;
  EXPECT_EQ(firstLine(gone.out).rfind("not running (process ", 0), 0u) << gone.out;
  StatusRun none = mavrelStatus((dir / "nowhere").string(), ledger);
  EXPECT_EQ(none.status, 3) << none.out;
  cloud.signal(SIGTERM);
  cloud.wait(10s);

  // The recovery line names how many attempts failed and for how long.
  const std::string log = stopped.log;
  auto at = log.find("Cloud reachable again after ");
  ASSERT_NE(at, std::string::npos);
  EXPECT_NE(log.substr(at, log.find('\n', at) - at).find(" failed attempts over "), std::string::npos) << log;
}

// Started by hand, without the unit's RuntimeDirectory=, the agent keeps its
// status beside its ledger, where `mavrel status` finds it through the same
// settings; it says what the agent is and did, and that it ended.
TEST(LiveStatus, StatusFindsAnAgentStartedByHand) {
  computerease::testing::CeDatabase ce;
  ce.exec("CREATE TABLE demo_items (name TEXT, qty INTEGER);");
  testing::SyncServer srv;
  srv.script("/sync/tasks",
             {{200, computerease::testing::readSourceFile("tools/devcloud/sample-tasks/01-generic-insert.json"), {}}});
  testing::ChildProcess agent(testing::kAgentPath, {}, testing::agentEnv(srv, ce));
  ASSERT_TRUE(testing::waitFor([&] { return srv.count("/sync/results") >= 1; }, 30s)) << agent.errors();
  const testing::Environment settings = {{"LedgerPath", srv.ledgerPath()}};
  {
    testing::ChildProcess status(testing::kAgentPath, {"status"}, settings);
    ASSERT_EQ(status.wait(10s), 0) << status.output();
    for (const char* shown : {"idle; last task demo-insert-1 SUCCESS", "version ", ", up ", "cloud last answered",
                              "1 task answered (1 SUCCESS)"})
      EXPECT_NE(status.output().find(shown), std::string::npos) << shown << "\n" << status.output();
  }
  {
    // A LedgerPath named only in the agent's env file or config file.
    const std::string envFile = ce.dir() + "/status.env", configFile = ce.dir() + "/status.yml";
    std::ofstream(envFile) << "LedgerPath=" << srv.ledgerPath() << "\n";
    std::ofstream(configFile) << "LedgerPath: " << srv.ledgerPath() << "\n";
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"status", "--env-file", envFile}, {"status", "--config=" + configFile}}) {
      testing::ChildProcess status(testing::kAgentPath, args, {});
      EXPECT_EQ(status.wait(10s), 0) << args[1] << "\n" << status.output() << status.errors();
      EXPECT_NE(status.output().find("idle; last task demo-insert-1 SUCCESS"), std::string::npos) << status.output();
    }
  }
  EXPECT_EQ(testing::stopAgent(agent).status, 0);
  testing::ChildProcess ended(testing::kAgentPath, {"status"}, settings);
  EXPECT_EQ(ended.wait(10s), 3);
  EXPECT_NE(ended.output().find("not running (process"), std::string::npos) << ended.output();
}

// READY=1 comes once the configuration and the ledger are open, before the
// token: what follows may wait for the cloud past the manager's start
// time-out, and an exit before READY=1 is a failed start whatever its status.
// The status says "starting" until the loop polls.
TEST(LiveStatus, ReadyComesBeforeTheTokenAndTheLoopPolls) {
  testing::TempDir tmp("e2e-ready");
  testing::SyncServer srv;
  srv.script("/oauth2/token", {{200, R"({"access_token":"tok-slow","token_type":"Bearer","expires_in":3600})", {},
                                std::chrono::milliseconds(8000)}});
  testing::DatagramListener manager(tmp.file("notify"));
  testing::Environment env = testing::syncEnv(srv);
  env["NOTIFY_SOCKET"] = manager.path();
  testing::ChildProcess agent(testing::kAgentPath, {}, env);
  // The token is held back for 8 s, within the agent's 10 s for it.
  ASSERT_TRUE(manager.waitFor([](const std::string& d) { return d == "READY=1"; }, 6s))
      << "no READY=1 while the token was awaited\n" << agent.errors();
  EXPECT_EQ(srv.count("/sync/tasks"), 0u);
  ASSERT_TRUE(manager.waitFor([](const std::string& d) { return d == "STATUS=idle; no task yet"; }, 20s))
      << agent.errors();
  std::vector<std::string> told;
  for (const auto& d : manager.received())
    if (d == "READY=1" || d.rfind("STATUS=", 0) == 0) told.push_back(d);
  ASSERT_GE(told.size(), 3u);
  EXPECT_EQ(told[0], "STATUS=starting");
  EXPECT_EQ(told[1], "READY=1");
  EXPECT_EQ(told[2], "STATUS=idle; no task yet");
  EXPECT_GE(srv.count("/oauth2/token"), 1u);
  EXPECT_EQ(testing::stopAgent(agent).status, 0);
}

TEST(LiveStatus, TheAgentLinksNoLibsystemd) {
  testing::ChildProcess ldd("/usr/bin/ldd", {testing::kAgentPath}, {});
  ASSERT_EQ(ldd.wait(10s), 0) << ldd.errors();
  EXPECT_EQ(ldd.output().find("libsystemd"), std::string::npos) << ldd.output();
  EXPECT_NE(ldd.output().find("libc.so"), std::string::npos) << ldd.output();
}

}  // namespace
}  // namespace mavrel
