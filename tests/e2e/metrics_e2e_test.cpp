// The built agent's metrics file, as node_exporter's textfile collector reads
// it: a real node_exporter scrapes the folder after the agent answered a
// purchase order, a command and a document that was no task.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "testing/agent_env.h"
#include "testing/local_server.h"
#include "testing/text.h"

namespace mavrel {
namespace {

using namespace std::chrono_literals;
using computerease::testing::readSourceFile;

const char* const kNodeExporter = "/usr/bin/prometheus-node-exporter";

// The agent runs first and the exporter afterwards, so the scrape reads the file the agent left
// behind; the two share only the folder.
TEST(Metrics, NodeExportersTextfileCollectorReadsEveryAnsweredTask) {
  ASSERT_TRUE(std::filesystem::exists(kNodeExporter)) << "scripts/install-deps installs prometheus-node-exporter";
  computerease::testing::CeDatabase ce;
  ce.exec("CREATE TABLE demo_items (name TEXT, qty INTEGER);");
  testing::SyncServer srv;
  // The sample's upload address holds a `{{BASE_URL}}` placeholder; it is pointed at the local
  // server here. `[^"]*` stops at the closing quote, so the JSON string stays intact.
  const std::string po = std::regex_replace(readSourceFile("tools/devcloud/sample-tasks/30-purchase-order.json"),
                                            std::regex(R"(\{\{BASE_URL\}\}/uploads/[^"]*)"), srv.url("/upload"));
  // Three answers, three outcomes: the order and the insert count as SUCCESS under their own
  // types, while "DANCE" is counted as FAILED under type "unknown" and still adds to the duration
  // count of 3.
  srv.script("/sync/tasks", {{200, po, {}},
                             {200, readSourceFile("tools/devcloud/sample-tasks/01-generic-insert.json"), {}},
                             {200, R"({"id":"not-a-task","type":"DANCE"})", {}}});
  // A folder of its own, since the collector is given a directory and not a file name.
  const std::string folder = ce.dir() + "/textfile";
  std::filesystem::create_directories(folder);
  const std::string file = folder + "/mavrel.prom";
  testing::Environment env = testing::agentEnv(srv, ce);
  env["MetricsFile"] = file;
  // Waits on the metrics file, not on the results sent: a count of 3 there shows that the last
  // task has been written out too.
  auto run = testing::runAgent(env, [&] {
    return testing::readFile(file).find("mavrel_task_duration_seconds_count 3") != std::string::npos;
  });
  ASSERT_TRUE(run.done) << run.log << testing::readFile(file);

  const int port = testing::unusedLoopbackPort();
  // With the default collectors off, the scrape does not depend on what the host offers them.
  testing::ChildProcess exporter(kNodeExporter,
                                 {"--collector.disable-defaults", "--collector.textfile",
                                  "--collector.textfile.directory=" + folder,
                                  "--web.listen-address=127.0.0.1:" + std::to_string(port)},
                                 {});
  // Keeps the body of the successful scrape for the checks below, where entries ending in a space
  // or an open brace leave the varying value unchecked.
  std::string scraped;
  ASSERT_TRUE(testing::waitFor(
      [&] {
        // The exporter needs a moment before it listens, so a refused connection means another
        // try. `-f` turns an HTTP error into a non-zero exit, which keeps an error page from
        // passing as metrics.
        testing::ChildProcess curl("/usr/bin/curl", {"-sf", "http://127.0.0.1:" + std::to_string(port) + "/metrics"},
                                   {});
        if (curl.wait(5s) != 0) return false;
        scraped = curl.output();
        return true;
      },
      10s))
      << exporter.errors();
  // The collector sorts the labels by name.
  for (const char* line : {R"(mavrel_tasks_total{result="SUCCESS",type="PURCHASE_ORDER"} 1)",
                           R"(mavrel_tasks_total{result="SUCCESS",type="INSERT"} 1)",
                           R"(mavrel_tasks_total{result="FAILED",type="unknown"} 1)",
                           "mavrel_task_duration_seconds_count 3", R"(mavrel_task_duration_seconds_bucket{le="+Inf"} 3)",
                           "mavrel_cloud_reachable 1", "mavrel_last_successful_poll_timestamp_seconds ",
                           "mavrel_ledger_bytes ", "mavrel_build_info{", "node_textfile_scrape_error 0"})
    EXPECT_NE(scraped.find(line), std::string::npos) << line << "\n" << scraped;
}

}  // namespace
}  // namespace mavrel
