// The built agent with a credential in every form it accepts: none of them
// shows in `--check`, in the start-up line or in the task logs.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "config/build_info.h"
#include "testing/agent_run.h"
#include "testing/secret_forms.h"
#include "testing/secret_site.h"
#include "testing/sync_server.h"
#include "testing/temp_dir.h"

namespace mavrel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::Reply;

TEST(Secrets, NoFormShowsInCheckStartupLineOrTaskLogs) {
  testing::TempDir tmp("e2e-secrets");
  const fs::path dir = tmp.path();
  fs::create_directories(dir / "bin");
  const std::string agent = (dir / "bin" / "mavrel").string();
  fs::copy_file(testing::kAgentPath, agent);
  const std::string db = (dir / "client.db").string();
  {
    sqlite3* h = nullptr;
    ASSERT_EQ(sqlite3_open(db.c_str(), &h), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(h, "CREATE TABLE items (name TEXT)", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(h);
  }
  testing::SyncServer srv;
  const std::string syncHost = srv.url("/").substr(std::string("http://").size(), srv.url("/").size() - 8);
  const bool stamped = !std::string(config::builtVersion()).empty();  // a stamped build would ask the update server

  // One config file with every setting form, one client entry per connection
  // string form, and one task per client entry (plus a query whose upload fails).
  const testing::SecretSite site = testing::secretSite(db, syncHost, stamped);
  const std::vector<Reply>& tasks = site.tasks;
  std::ofstream(dir / "bin" / "config.yml") << site.configYaml;
  ::chmod((dir / "bin" / "config.yml").c_str(), 0600);
  const std::map<std::string, std::string> env = {{"TMPDIR", dir.string()}, {"PATH", "/usr/bin:/bin"}};

  testing::ChildProcess check(agent, {"--check"}, env);
  EXPECT_EQ(check.wait(60s), 1) << "the unreachable databases fail";
  const std::string checkOut = check.output() + check.errors();
  EXPECT_NE(checkOut.find("OK    token: received from"), std::string::npos) << checkOut;

  srv.script("/sync/tasks", tasks);
  testing::ChildProcess run(agent, {}, env);
  const bool allDone = testing::waitFor([&] { return srv.count("/sync/results") >= tasks.size(); }, 60s);
  testing::AgentRun ran = testing::stopAgent(run);
  EXPECT_TRUE(allDone) << ran.log;
  const std::string runOut = ran.output + ran.log;
  EXPECT_NE(runOut.find("Start-up: version"), std::string::npos) << runOut;
  EXPECT_NE(runOut.find(R"(Task finished: id="t-c1")"), std::string::npos) << runOut;
  EXPECT_NE(runOut.find(R"(Task finished: id="t-upload")"), std::string::npos) << runOut;
  // Masking takes whole secrets, not the words around them.
  EXPECT_NE(runOut.find("Checking for updates..."), std::string::npos) << runOut;

  for (const auto& f : testing::secretForms()) {
    for (const std::string& text : testing::mustNotShow(f)) {
      EXPECT_EQ(checkOut.find(text), std::string::npos) << f.name << ": " << text << " shown by --check\n" << checkOut;
      EXPECT_EQ(runOut.find(text), std::string::npos) << f.name << ": " << text << " shown by the agent\n" << runOut;
    }
  }
}

}  // namespace
}  // namespace mavrel
