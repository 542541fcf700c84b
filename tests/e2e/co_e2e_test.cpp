// The built agent, fed by the built devcloud with the demo's sample purchase
// order and the change order to it, writes the order and then applies the
// change to the demo ComputerEase database.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <thread>

#include "core/json.h"
#include "testing/agent_run.h"
#include "testing/temp_dir.h"
#include "testing/text.h"

namespace mavrel {
namespace {

namespace fs = std::filesystem;
using Rows = std::vector<std::vector<std::string>>;

std::string readSource(const std::string& relativePath) {
  return testing::readFile(fs::path(MAVREL_SOURCE_DIR) / relativePath);
}

Rows rows(const std::string& db, const std::string& sql) {
  Rows out;
  sqlite3* h = nullptr;
  sqlite3_stmt* st = nullptr;
  if (sqlite3_open(db.c_str(), &h) == SQLITE_OK && sqlite3_prepare_v2(h, sql.c_str(), -1, &st, nullptr) == SQLITE_OK) {
    while (sqlite3_step(st) == SQLITE_ROW) {
      std::vector<std::string> row;
      for (int i = 0; i < sqlite3_column_count(st); ++i) {
        auto* t = sqlite3_column_text(st, i);
        row.push_back(t ? reinterpret_cast<const char*>(t) : "NULL");
      }
      out.push_back(std::move(row));
    }
  } else {
    ADD_FAILURE() << sqlite3_errmsg(h) << "\n" << sql;
  }
  sqlite3_finalize(st);
  sqlite3_close(h);
  return out;
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);)
    if (!l.empty()) out.push_back(l);
  return out;
}

TEST(ChangeOrderE2E, TheDemoChangeOrderIsAppliedThroughDevcloud) {
  testing::TempDir tmp("e2e-co");
  const fs::path dir = tmp.path();
  fs::create_directories(dir / "tasks");
  const std::string db = (dir / "ce.db").string();
  {
    sqlite3* h = nullptr;
    ASSERT_EQ(sqlite3_open(db.c_str(), &h), SQLITE_OK);
    char* err = nullptr;
    const std::string schema = readSource("tools/devcloud/sample-data/computerease-schema.sql") +
                               readSource("tools/devcloud/sample-data/computerease-seed.sql");
    ASSERT_FALSE(schema.empty());
    EXPECT_EQ(sqlite3_exec(h, schema.c_str(), nullptr, nullptr, &err), SQLITE_OK) << (err ? err : "");
    sqlite3_free(err);
    sqlite3_close(h);
  }
  for (const char* name : {"30-purchase-order.json", "31-change-order.json"})
    fs::copy_file(fs::path(MAVREL_SOURCE_DIR) / "tools/devcloud/sample-tasks" / name, dir / "tasks" / name);

  const std::string results = (dir / "results.jsonl").string();
  const std::string portFile = (dir / "port").string();
  testing::ChildProcess cloud(
      testing::kDevcloudPath,
      {"--port", "0", "--port-file", portFile, "--tasks", (dir / "tasks").string(), "--results", results, "--client-id",
       "e2e-agent", "--client-secret", "e2e-secret", "--poll-interval", "1", "--heartbeat-interval", "30"},
      {});
  std::string port;
  for (int i = 0; i < 100 && port.empty(); ++i) {
    port = testing::readFile(portFile);
    if (port.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_FALSE(port.empty()) << cloud.errors();
  while (!port.empty() && (port.back() == '\n' || port.back() == ' ')) port.pop_back();

  const testing::AgentRun run = testing::runAgent({{"SYNC_API_URL", "http://127.0.0.1:" + port},
                                                   {"SYNC_CLIENT_ID", "e2e-agent"},
                                                   {"SYNC_CLIENT_SECRET", "e2e-secret"},
                                                   {"SYNC_AGENT_ID", "e2e"},
                                                   {"DBDriver", "sqlite3"},
                                                   {"DBString", db},
                                                   {"TMPDIR", dir.string()}},
                                                  [&] { return lines(testing::readFile(results)).size() >= 2; });
  cloud.signal(SIGTERM);
  cloud.wait(std::chrono::seconds(10));
  const std::string& log = run.log;

  const std::vector<std::string> answers = lines(testing::readFile(results));
  ASSERT_EQ(answers.size(), 2u) << log << cloud.errors();
  EXPECT_EQ(run.status, 0) << log;
  auto po = json::parse(answers[0]);
  auto co = json::parse(answers[1]);
  ASSERT_TRUE(po.ok() && co.ok()) << answers[0] << answers[1];
  EXPECT_EQ((*po)["id"], "demo-po-1");
  EXPECT_EQ((*po)["result"], "SUCCESS") << answers[0];
  EXPECT_EQ((*co)["id"], "demo-co-1");
  EXPECT_EQ((*co)["result"], "SUCCESS") << answers[1] << "\n" << log;
  EXPECT_EQ((*co)["errorMessage"], "") << answers[1];

  EXPECT_NE(log.find("EntityType:CHANGE_ORDER , IntegrationType:computerEaseDirect"), std::string::npos) << log;
  EXPECT_NE(log.find(R"(UPDATE "icpoitem" SET "outstanding"=60 WHERE (("itemid" = 2) AND ("ponum" = 'DEMO-PO-1001')))"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("VALUES (65.80000000000001, {d '2024-05-01'}, 'Copper and fittings', '', 'DEMO-PO-1001', 0, 'V100')"),
            std::string::npos)
      << log;
  // Line 2 raised to 60, line 3 added with its own job-cost number.
  EXPECT_EQ(rows(db, "SELECT i.itemid, i.des, i.outstanding, i.unitprice, d.outstandingtax, d.jobdetunique "
                     "FROM icpoitem i JOIN icpodist d ON d.ponum = i.ponum AND d.itemid = i.itemid "
                     "WHERE i.ponum = 'DEMO-PO-1001' ORDER BY i.itemid"),
            (Rows{{"1", "Copper pipe", "10.0", "20.0", "15.0", "1001"},
                  {"2", "Elbow fitting", "60.0", "2.5", "9.0", "1002"},
                  {"3", "Solder", "5.0", "4.0", "1.5", "1003"}}));
  EXPECT_EQ(rows(db, "SELECT jcunique, type, quantity, cost FROM jcdetail WHERE ponum = 'DEMO-PO-1001' "
                     "ORDER BY serialnum"),
            (Rows{{"1001", "20", "10.0", "215.0"},
                  {"1001", "22", "10.0", "215.0"},
                  {"1002", "20", "60.0", "159.0"},
                  {"1002", "22", "40.0", "107.5"},
                  {"1003", "20", "5.0", "21.5"},
                  {"1003", "22", "5.0", "21.5"},
                  {"1002", "22", "20.0", "53.0"}}));
  EXPECT_EQ(rows(db, "SELECT total, totaltax FROM icpo WHERE ponum = 'DEMO-PO-1001'"), (Rows{{"388.3", "22.5"}}));
  EXPECT_EQ(rows(db, "SELECT amount FROM icpohist WHERE ponum = 'DEMO-PO-1001' ORDER BY _tempid"),
            (Rows{{"322.5"}, {"65.8"}}));  // as SQLite prints 65.80000000000001
  EXPECT_EQ(rows(db, "SELECT lastused FROM jcunique"), (Rows{{"1003"}}));
}

}  // namespace
}  // namespace mavrel
