// The built agent writes devcloud's sample invoice, billed against the sample
// purchase order written just before it, into the demo ComputerEase database.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/json.h"
#include "testing/process.h"
#include "transport/sync_server.h"

namespace mavrel {
namespace {

using testing::Reply;
using testing::SyncServer;

const std::string kAgent = MAVREL_BINARY_DIR "/mavrel";

std::string readSource(const std::string& relativePath) {
  std::ifstream in(std::string(MAVREL_SOURCE_DIR) + "/" + relativePath, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Every row of a query, columns as text.
std::vector<std::vector<std::string>> rows(const std::string& db, const std::string& sql) {
  std::vector<std::vector<std::string>> out;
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

TEST(InvoiceE2E, TheDemoInvoiceBillsTheDemoOrder) {
  auto dir = std::filesystem::temp_directory_path() / ("mavrel-e2e-invoice-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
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
  const std::string order = readSource("tools/devcloud/sample-tasks/30-purchase-order.json");
  const std::string invoice = readSource("tools/devcloud/sample-tasks/31-invoice.json");
  ASSERT_FALSE(order.empty());
  ASSERT_FALSE(invoice.empty());

  SyncServer srv;
  srv.setDefault("/sync/config", Reply{200, R"({"pollIntervalSeconds": 1, "heartbeatIntervalSeconds": 30})", {}});
  srv.script("/sync/tasks", {Reply{200, order, {}}, Reply{200, invoice, {}}});
  auto cfg = srv.cfg();
  testing::ChildProcess agent(kAgent, {},
                              {{"SYNC_API_URL", *cfg.ApiUrl},
                               {"SYNC_CLIENT_ID", *cfg.ClientID},
                               {"SYNC_CLIENT_SECRET", *cfg.ClientSecret},
                               {"SYNC_AGENT_ID", *cfg.AgentID},
                               {"DBDriver", "sqlite3"},
                               {"DBString", db},
                               {"TMPDIR", dir.string()}});
  bool answered = srv.waitUntil([&] { return srv.count("/sync/results") >= 2; }, std::chrono::seconds(30));
  agent.signal(SIGTERM);
  int status = agent.wait(std::chrono::seconds(20));
  const std::string log = agent.errors();
  ASSERT_TRUE(answered) << log;
  EXPECT_EQ(status, 0) << log;

  auto results = srv.seen("/sync/results");
  ASSERT_EQ(results.size(), 2u) << log;
  auto doc = json::parse(results[1].body);
  ASSERT_TRUE(doc.ok()) << results[1].body;
  EXPECT_EQ((*doc)["id"], "demo-invoice-1") << results[1].body;
  EXPECT_EQ((*doc)["result"], "SUCCESS") << results[1].body << "\n" << log;
  EXPECT_EQ((*doc)["errorMessage"], "") << results[1].body;

  EXPECT_NE(log.find("EntityType:INVOICE , IntegrationType:computerEaseDirect"), std::string::npos) << log;
  EXPECT_NE(log.find(R"(INSERT INTO "icpohist" ("amount", "date", "des", "invnum", "ponum", "type", "vennum") )"
                     R"(VALUES (233.25, {d '2024-05-10'}, 'Copper and fittings', 'DEMO-INV-7001', 'DEMO-PO-1001', 1, 'V100'))"),
            std::string::npos)
      << log;
  using Rows = std::vector<std::vector<std::string>>;
  EXPECT_EQ(rows(db, "SELECT vouchernum, vennum, ponum, amount, invdate, glperiod, entryfrom FROM apvoucher "
                     "WHERE invnum = 'DEMO-INV-7001'"),
            (Rows{{"5001", "V100", "DEMO-PO-1001", "233.25", "2024-05-10", "202405", "4"}}));
  EXPECT_EQ(rows(db, "SELECT sequence, glacct, amount, quantity, poitemid FROM apvoucherdist WHERE vouchernum = 5001 "
                     "ORDER BY sequence"),
            (Rows{{"1", "5200", "108.25", "5.0", "1"}, {"2", "5200", "125.0", "50.0", "2"}}));
  EXPECT_EQ(rows(db, "SELECT itemid, qty, price FROM appodist WHERE vouchernum = 5001 ORDER BY itemid"),
            (Rows{{"1", "5.0", "20.0"}, {"2", "50.0", "2.5"}}));
  EXPECT_EQ(rows(db, "SELECT itemid, outstanding, received FROM icpoitem WHERE ponum = 'DEMO-PO-1001' ORDER BY itemid"),
            (Rows{{"1", "5.0", "5.0"}, {"2", "-10.0", "50.0"}}));
  EXPECT_EQ(rows(db, "SELECT COUNT(*) FROM jcdetail WHERE invnum = 'DEMO-INV-7001'"), (Rows{{"6"}}));
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace mavrel
