// The built agent, started the way an admin would start it.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "testing/agent_run.h"
#include "testing/local_server.h"
#include "testing/temp_dir.h"
#include "testing/text.h"

namespace mavrel {
namespace {

TEST(AgentStart, ATransportConfigurationProblemEndsWithStatus1) {
  ASSERT_FALSE(std::filesystem::exists(MAVREL_BINARY_DIR "/config.yml")) << "tests run the agent without a config file";
  struct Case {
    std::map<std::string, std::string> env;
    const char* want;
  } cases[] = {
      {{}, "Synchronization stopped after a permanent transport failure: invalid transport configuration: "
           "SQS configuration requires non-empty Queues.Receive and Queues.Send"},
      {{{"SYNC_AGENT_ID", "agent-1"}},
       "Synchronization stopped after a permanent transport failure: invalid transport configuration: "
       "incomplete HTTP sync configuration: missing Sync.ApiUrl, Sync.ClientID, Sync.ClientSecret"},
  };
  // Each start its own ledger: the one beside the shared binary is held by whichever test's agent runs.
  testing::TempDir tmp("e2e-start");
  for (auto c : cases) {
    c.env["LedgerPath"] = tmp.file("ledger.db");
    testing::ChildProcess agent(testing::kAgentPath, {}, c.env);
    EXPECT_EQ(agent.wait(std::chrono::seconds(20)), 1);
    std::string err = agent.errors();
    EXPECT_NE(err.find(c.want), std::string::npos) << err;
    EXPECT_NE(err.find(" Version:  dev\n"), std::string::npos) << err;
    EXPECT_NE(err.find("Running in terminal."), std::string::npos) << err;
  }
}

TEST(AgentStart, AMalformedValueEndsWithStatus2) {
  // A config file cannot be placed beside the shared binary, so copy the agent.
  testing::TempDir tmp("e2e");
  const std::filesystem::path dir = tmp.path();
  std::filesystem::copy_file(testing::kAgentPath, dir / "mavrel", std::filesystem::copy_options::overwrite_existing);
  std::ofstream(dir / "config.yml") << "Sync: not-a-group\n";
  testing::ChildProcess agent((dir / "mavrel").string(), {}, {});
  EXPECT_EQ(agent.wait(std::chrono::seconds(20)), 2);
  std::string err = agent.errors();
  EXPECT_NE(err.find("Config file found"), std::string::npos) << err;
  EXPECT_EQ(err.find("Configs loaded"), std::string::npos) << err;
}

TEST(AgentStart, AnOrphanWithoutSystemdStillWritesItsExitReasonToStandardError) {
  // A container's init or a detached shell leaves PID 1 as the parent with no
  // service manager to read the service log: the reason must reach stderr.
  testing::TempDir tmp("e2e-orphan");
  const std::filesystem::path dir = tmp.path();
  const std::string err = (dir / "agent.err").string(), ppid = (dir / "ppid").string();
  // The subshell outlives its parent, notes its new parent and becomes the agent.
  const std::string script =
      "agent=$0 err=$1 pp=$2; "
      "(sleep 0.3; read -r stat < /proc/self/stat; set -- $stat; echo \"$4\" > \"$pp\"; exec \"$agent\" 2> \"$err\") &";
  testing::ChildProcess launcher("/bin/sh", {"-c", script, testing::kAgentPath, err, ppid},
                                 {{"PATH", "/usr/bin:/bin"}, {"LedgerPath", (dir / "ledger.db").string()}});
  ASSERT_EQ(launcher.wait(std::chrono::seconds(10)), 0);
  const std::string want =
      "Synchronization stopped after a permanent transport failure: invalid transport configuration: ";
  std::string got;
  for (int i = 0; i < 400 && got.find(want) == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    got = testing::readFile(err);
  }
  EXPECT_NE(got.find(want), std::string::npos) << "parent " << testing::readFile(ppid) << "\n" << got;
  EXPECT_NE(got.find("Running in terminal."), std::string::npos) << got;
}

TEST(AgentStart, AFailedTlsHandshakeIsExplainedInWords) {
  // The agent leaves libcrypto's error texts unloaded; libssl's own must still
  // come with the first TLS context. A plain HTTP server answers the handshake.
  testing::LocalServer plain;
  plain.start();
  testing::TempDir tmp("e2e-tls");
  testing::ChildProcess agent(testing::kAgentPath, {},
                              {{"LedgerPath", tmp.file("ledger.db")},
                               {"SYNC_API_URL", "https://127.0.0.1:" + std::to_string(plain.port())},
                               {"SYNC_CLIENT_ID", "agent-1"},
                               {"SYNC_CLIENT_SECRET", "secret-1"},
                               {"SYNC_AGENT_ID", "agent-1"}});
  const std::string want = "SSL connect error: OpenSSL/";
  std::string err;
  for (int i = 0; i < 400 && err.find(want) == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    err = agent.errors();
  }
  agent.signal(SIGTERM);
  EXPECT_EQ(agent.wait(std::chrono::seconds(20)), 0) << err;
  EXPECT_NE(err.find(want), std::string::npos) << err;
  EXPECT_NE(err.find(":SSL routines::wrong version number"), std::string::npos) << err;
}

}  // namespace
}  // namespace mavrel
