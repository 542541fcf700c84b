// The sample tasks at each log level: which kinds of line the agent writes,
// and that no level shows a secret.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "testing/agent_run.h"
#include "testing/temp_dir.h"
#include "testing/text.h"

namespace mavrel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(LogLevel, DebugWritesStatementsAndPayloadsInfoOnlyWhatTheAdminNeeds) {
  const std::string kSecret = "e2e-l0g-s3cr3t", kAwsSecret = "aws-l0g-s3cr3t", kSagePassword = "sage-l0g-s3cr3t";
  // The installed service reads the package's config.yml, whose placeholders
  // the variables below override; its LogLevel line is what decides there.
  const std::string packaged = testing::readFile(fs::path(MAVREL_SOURCE_DIR) / "packaging/config.yml.sample");
  struct Case {
    const char* level;     // as the test names it
    const char* variable;  // LOG_LEVEL, "" for none
    bool packagedConfig;   // run with --config <the package's config.yml>
    bool statements;       // SQL texts and the task dumps
  } cases[] = {
      {"debug", "debug", false, true},
      {"info", "info", false, false},
      {"the packaged service", "", true, false},
      {"the packaged service with LOG_LEVEL=debug for a day", "debug", true, true},
  };
  for (const auto& c : cases) {
    testing::TempDir tmp("e2e-loglevel");
    const fs::path dir = tmp.path();
    std::vector<std::string> args;
    if (c.packagedConfig) {
      std::ofstream(dir / "config.yml") << packaged;
      args = {"--config", (dir / "config.yml").string()};
    }
    const std::string db = (dir / "ce.db").string();
    {
      sqlite3* h = nullptr;
      ASSERT_EQ(sqlite3_open(db.c_str(), &h), SQLITE_OK);
      const std::string schema =
          testing::readFile(fs::path(MAVREL_SOURCE_DIR) / "tools/devcloud/sample-data/computerease-schema.sql") +
          testing::readFile(fs::path(MAVREL_SOURCE_DIR) / "tools/devcloud/sample-data/computerease-seed.sql");
      EXPECT_EQ(sqlite3_exec(h, schema.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
      sqlite3_close(h);
    }
    const std::string results = (dir / "results.jsonl").string(), portFile = (dir / "port").string();
    testing::ChildProcess cloud(
        testing::kDevcloudPath,
        {"--port", "0", "--port-file", portFile, "--tasks",
         std::string(MAVREL_SOURCE_DIR) + "/tools/devcloud/sample-tasks", "--results", results, "--uploads",
         (dir / "uploads").string(), "--client-id", "e2e-agent", "--client-secret", kSecret, "--poll-interval", "1"},
        {});
    ASSERT_TRUE(testing::waitFor([&] { return !testing::readFile(portFile).empty(); }, 10s)) << cloud.errors();
    std::string port = testing::readFile(portFile);
    port = port.substr(0, port.find('\n'));
    const size_t tasks = std::distance(
        fs::directory_iterator(fs::path(MAVREL_SOURCE_DIR) / "tools/devcloud/sample-tasks"), fs::directory_iterator());
    auto run = testing::runAgent(
        {{"SYNC_API_URL", "http://127.0.0.1:" + port},
         {"SYNC_CLIENT_ID", "e2e-agent"},
         {"SYNC_CLIENT_SECRET", kSecret},
         {"SYNC_AGENT_ID", "e2e"},
         {"DBDriver", "sqlite3"},
         {"DBString", db},
         {"TMPDIR", dir.string()},
         {"AWS_SECRET_ACCESS_KEY", kAwsSecret},
         {"SAGE_PASSWORD", kSagePassword},
         {"LOG_LEVEL", c.variable},
         {"LedgerPath", (dir / "ledger.db").string()}},
        [&] { return testing::countOf(testing::readFile(results), "\n") >= tasks; }, std::chrono::seconds(30), args);
    cloud.signal(SIGTERM);
    cloud.wait(10s);
    ASSERT_TRUE(run.done) << c.level << "\n" << run.log;
    EXPECT_EQ(run.status, 0) << run.log;

    // Kept at every level: the start-up line, one line per task, the failures.
    EXPECT_EQ(testing::countOf(run.log, " Start-up: version "), 1u) << c.level;
    EXPECT_EQ(testing::countOf(run.log, " Task finished: "), tasks) << c.level << "\n" << run.log;
    EXPECT_NE(run.log.find("result=FAILED duration="), std::string::npos) << c.level << ": the invalid task's line";
    // A document is named on both lines; the finish line counts what its statements wrote.
    EXPECT_EQ(testing::countOf(run.log, " Task started: "), tasks) << c.level;
    EXPECT_EQ(testing::countOf(run.log, R"( entity="INVOICE" document="DEMO-INV-7001")"), 1u) << c.level << "\n"
                                                                                              << run.log;
    EXPECT_NE(run.log.find(R"( document="DEMO-INV-7001" rows_written=)"), std::string::npos) << c.level;
    EXPECT_EQ(testing::countOf(run.log, R"( document="DEMO-PO-1001" rows_written=)"), 2u)
        << c.level << ": the purchase order and its change order";
    // Only at debug: the statement texts and the payload dumps.
    for (const char* detail : {R"(INSERT INTO "icpo" )", R"(SELECT "lastused" FROM "jcunique")"})
      EXPECT_EQ(run.log.find(detail) != std::string::npos, c.statements) << c.level << ": " << detail;
    EXPECT_EQ(run.output.find("] task: ") != std::string::npos, c.statements) << c.level << "\n" << run.output;
    for (const std::string& secret : {kSecret, kAwsSecret, kSagePassword}) {
      EXPECT_EQ(run.log.find(secret), std::string::npos) << c.level << ": " << secret;
      EXPECT_EQ(run.output.find(secret), std::string::npos) << c.level << ": " << secret;
    }
    std::cout << c.level << ": " << testing::countOf(run.log, "\n") << " log lines, "
              << testing::countOf(run.output, "\n") << " output lines for " << tasks << " tasks\n";
  }
}

}  // namespace
}  // namespace mavrel
