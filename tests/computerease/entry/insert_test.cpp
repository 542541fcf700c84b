/*
 * Runs insert tasks against a real test database and checks the order of the steps by their
 * messages, log lines and side effects. A task has its client looked up and its database opened,
 * then its attachments fetched, then the last used counters probed, and at the end it is
 * dispatched on its entity type. A failure ends the task at that step, except for a missing
 * equipment counter. The fixtures share one task and one runtime, which a test changes before it
 * calls Insert. The last test starts one level higher, with task data that is still JSON text.
 */
#include "computerease/entry/insert.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "computerease/entry/entry.h"
#include "computerease/writer/attachments.h"
#include "testing/capture.h"
#include "testing/ce_database.h"
#include "testing/local_server.h"

namespace mavrel::computerease {
namespace {

namespace fs = std::filesystem;
using testing::CeDatabase;

const char* kLockMessage =
    "Database seems to be locked. Please check if ComputerEase database migration was done after ComputerEase "
    "application update.";

// Points the entry at one test database and records the handles it opens.
class InsertEntry : public ::testing::TestWithParam<std::string> {
 protected:
  // The parameter is the driver name. The default entity type is one that dispatch refuses, so a
  // task that passes all earlier steps still ends with a known message and reaches no writer.
  void SetUp() override {
    client = ce.client(GetParam());
    task.Id = "task-1";
    task.Type = "INSERT";
    task.ClientId = "client-1";
    task.EntityType = "UNKNOWN_TYPE";
    task.IntegrationType = "computerEaseDirect";
  }
  // The handle was closed when Insert returned.
  void expectClosed() {
    // The loop checks nothing if no database was opened, so a test that depends on an open having
    // happened must assert the size of opened itself.
    for (auto& db : opened) {
      EXPECT_EQ(db->openConnections(), 0);
      EXPECT_FALSE(db->query("SELECT 1")) << "closed handle still answers";
    }
  }

  CeDatabase ce;
  config::ClientConfig client;
  std::string lookedUp;
  // Shared ownership keeps a handle alive after Insert returns, so that expectClosed can still ask
  // it whether it was closed.
  std::vector<std::shared_ptr<sql::DB>> opened;
  Task task;

 private:
  // Gives the fixture's own client whatever the id, and notes the id so a test can check which one
  // was asked for. The pointer leads to a member, so changes a test makes to client are seen by
  // the next Insert.
  const config::ClientConfig* lookUp(const std::string& id) {
    lookedUp = id;
    return &client;
  }
  // A failed open has no handle to keep; its error goes back to Insert unchanged.
  Expected<std::shared_ptr<sql::DB>> openAndKeep(std::string_view driver, std::string_view dsn) {
    auto db = sql::open(driver, dsn);
    if (db) opened.push_back(*db);
    return db;
  }

 protected:
  // Attachments are downloaded for real.
  task::Runtime rt{
      .clientConfig = [this](const std::string& id) { return lookUp(id); },
      .openDatabase = [this](std::string_view driver, std::string_view dsn) { return openAndKeep(driver, dsn); },
      .fetchAttachments = DownloadAttachments};
};

// Entity types are matched with regard to case, so the lower-case form of a real type is refused.
// The log shows that this happens in dispatch, after the attachment step and the probes.
TEST_P(InsertEntry, UnknownEntityType) {
  task.EntityType = "purchase_order";
  mavrel::testing::CaptureOutput out;
  Result r = Insert(rt, task);
  EXPECT_EQ(r, (Result{"task-1", "FAILED", "", "", "Unknown entity type: purchase_order", ""}));
  EXPECT_EQ(lookedUp, "client-1");
  EXPECT_EQ(out.logLines(), (std::vector<std::string>{"Attachments are disabled", R"(SELECT "lastused" FROM "ecunique")",
                                                      "EntityType:purchase_order , IntegrationType:computerEaseDirect"}));
  ASSERT_EQ(opened.size(), 1u);
  expectClosed();
}

// The table is there but holds no row. That has its own message, apart from the one for a query
// that fails.
TEST_P(InsertEntry, EmptyJobCostCounter) {
  ce.exec("DELETE FROM jcunique");
  Result r = Insert(rt, task);
  EXPECT_EQ(r.ErrorMessage, "Cannot fetch last used value, it seems to not exist:sql: no rows in result set");
  expectClosed();
}

// The rest of the message is the driver's own text, which may differ between drivers, so the first
// half compares the prefix and looks for the table name.
TEST_P(InsertEntry, ProbeFailures) {
  ce.exec("DROP TABLE jcunique");
  Result r = Insert(rt, task);
  EXPECT_EQ(r.ErrorMessage.rfind("Cannot fetch last used value:", 0), 0u) << r.ErrorMessage;
  EXPECT_NE(r.ErrorMessage.find("jcunique"), std::string::npos) << r.ErrorMessage;

  // The driver's text carries the lock signature of a ComputerEase database
  // that was not migrated after an application update.
  ce.exec(R"(CREATE VIEW jcunique AS SELECT lastused FROM "{28000} Error 2000001E")");
  // The view reads a table that does not exist. Creating it works, but reading it in Insert fails
  // with that table's name in the error, which is how the lock signature gets into the driver's
  // text.
  mavrel::testing::CaptureOutput out;
  r = Insert(rt, task);
  EXPECT_EQ(r.ErrorMessage, kLockMessage);
  const auto lines = out.logLines();
  ASSERT_EQ(lines.size(), 2u);
  const std::string& line = lines[1];
  // The log line is the lock message without its closing full stop, hence the length less one,
  // then a colon and the driver's text in single quotes. The result carries the plain message
  // without that text.
  EXPECT_EQ(line.rfind(std::string(kLockMessage, strlen(kLockMessage) - 1) + ": '", 0), 0u) << line;
  EXPECT_NE(line.find("{28000} Error 2000001E"), std::string::npos) << line;
  EXPECT_EQ(line.back(), '\'');
  expectClosed();
}

// The job-cost counter is required, but a database without the equipment counter is accepted: the
// failed probe is logged and the task goes on to dispatch.
TEST_P(InsertEntry, MissingEquipmentModuleDoesNotStopTheTask) {
  ce.exec("DROP TABLE ecunique");
  mavrel::testing::CaptureOutput out;
  Result r = Insert(rt, task);
  EXPECT_EQ(r.ErrorMessage, "Unknown entity type: UNKNOWN_TYPE") << "dispatch still reached";
  EXPECT_EQ(out.logLines(), (std::vector<std::string>{"Attachments are disabled", R"(SELECT "lastused" FROM "ecunique")",
                                                      "Equipment module not found, skipping it...",
                                                      "EntityType:UNKNOWN_TYPE , IntegrationType:computerEaseDirect"}));
}

TEST_P(InsertEntry, DatabaseThatCannotBeOpened) {
  client.DBDriver = "nodriver";
  mavrel::testing::CaptureOutput out;
  Result r = Insert(rt, task);
  EXPECT_EQ(r.ErrorMessage, "sql: unknown driver \"nodriver\"");
  // The missing attachment line shows that the task ended before the attachment step.
  EXPECT_EQ(out.logLines(), (std::vector<std::string>{"Error:sql: unknown driver \"nodriver\""}));

  // The driver name is still the unknown one, so getting this other message proves that a missing
  // client configuration ends the task before an open is tried.
  rt.clientConfig = [](const std::string&) -> const config::ClientConfig* { return nullptr; };
  r = Insert(rt, task);
  EXPECT_EQ(r.ErrorMessage, "no client configuration for client id \"client-1\"");
}

// Attachment handling runs before the probe; an empty job-cost counter ends
// each task right after it, before any writer.
class InsertAttachments : public InsertEntry {
 protected:
  // The base SetUp has to run first, because it fills the client and task that are extended here.
  void SetUp() override {
    InsertEntry::SetUp();
    // One request per connection: the server closes it after the response, so no idle connection
    // is left when TearDown stops the server.
    server.srv.set_keep_alive_max_count(1);
    server.srv.Get(R"(/f/(.*))", [this](const httplib::Request& req, httplib::Response& res) {
      ++hits;
      res.set_content("body of " + req.matches[1].str(), "application/pdf");
    });
    server.start();
    ce.exec("DELETE FROM jcunique");
    task.Data.Attachments = {{"77", "Quote 1.pdf", server.url("/f/Quote%201.pdf")}, {"78", "b.pdf", server.url("/f/b.pdf")}};
    // The target folders are made in advance: AutoEmail for purchase orders and Bills for the
    // invoice test, which names it in its agent data.
    fs::create_directories(ce.dataDir() + "/ic/po.att/AutoEmail");
    fs::create_directories(ce.dataDir() + "/ap/vouchers.att/Bills");
  }
  void TearDown() override { server.stop(); }
  // Getting this message means that the attachment step let the task pass and that it then stopped
  // at the empty job-cost counter.
  const std::string kNoRows = "Cannot fetch last used value, it seems to not exist:sql: no rows in result set";
  mavrel::testing::LocalServer server;
  // Atomic because the request handler counts on a server thread while the test reads the value on
  // its own.
  std::atomic<int> hits{0};
};

TEST_P(InsertAttachments, Disabled) {
  task.EntityType = "PURCHASE_ORDER";
  task.Data.AgentData.EnableInvoiceAttachments = true;  // for invoices only
  mavrel::testing::CaptureOutput out;
  EXPECT_EQ(Insert(rt, task).ErrorMessage, kNoRows);
  EXPECT_EQ(out.logLines().at(0), "Attachments are disabled");
  EXPECT_EQ(hits, 0);
}

// No folder is named in the task, and the files land in AutoEmail. A saved name starts with the
// attachment id, as in 77-Quote 1.pdf, and the %20 of the URL has become a space.
TEST_P(InsertAttachments, PurchaseOrderFilesFetchedBeforeTheProbe) {
  task.EntityType = "PURCHASE_ORDER";
  task.Data.AgentData.EnableAttachments = true;
  EXPECT_EQ(Insert(rt, task).ErrorMessage, kNoRows);
  EXPECT_EQ(hits, 2);
  const std::string folder = ce.dataDir() + "/ic/po.att/AutoEmail/";
  EXPECT_TRUE(fs::exists(folder + "77-Quote 1.pdf"));
  EXPECT_TRUE(fs::exists(folder + "78-b.pdf"));
}

// The general attachment switch stays off; for an invoice its own switch is enough. The folder
// named in the agent data is taken below ap/vouchers.att.
TEST_P(InsertAttachments, InvoiceFilesWithTheInvoiceSwitchAlone) {
  task.EntityType = "INVOICE";
  task.Data.AgentData.EnableInvoiceAttachments = true;
  task.Data.AgentData.DefaultInvoiceAttachmentsFolder = "Bills";
  EXPECT_EQ(Insert(rt, task).ErrorMessage, kNoRows);
  EXPECT_TRUE(fs::exists(ce.dataDir() + "/ap/vouchers.att/Bills/77-Quote 1.pdf"));
}

// A change order has no download path, so the files are skipped with a message and the task goes
// on. An empty attachment list skips the step silently, even with the switch on.
TEST_P(InsertAttachments, NothingToFetchOrNowhereToPutIt) {
  task.Data.AgentData.EnableAttachments = true;
  task.EntityType = "CHANGE_ORDER";
  {
    mavrel::testing::CaptureOutput out;
    EXPECT_EQ(Insert(rt, task).ErrorMessage, kNoRows);
    EXPECT_EQ(out.logLines().at(0), "Download path not defined, skipping attachments download...");
  }
  task.EntityType = "PURCHASE_ORDER";
  task.Data.Attachments.clear();
  {
    mavrel::testing::CaptureOutput out;
    EXPECT_EQ(Insert(rt, task).ErrorMessage, kNoRows);
    EXPECT_TRUE(out.logLines().empty()) << "no download step, no message";
  }
  EXPECT_EQ(hits, 0);
}

TEST_P(InsertAttachments, DownloadFailureEndsTheTaskBeforeTheDatabase) {
  // With the counter filled again, a task that wrongly went on would reach the equipment probe,
  // whose logged SELECT contains "lastused". With an empty counter it would stop earlier and the
  // log check below could not notice.
  ce.exec("INSERT INTO jcunique VALUES (1)");
  task.EntityType = "PURCHASE_ORDER";
  task.Data.AgentData.EnableAttachments = true;
  // The file name comes from the decoded end of the URL and not from the name "x": %2e%2e%2fup.pdf
  // becomes ../up.pdf, and with the id in front 79-../up.pdf, which is refused.
  task.Data.Attachments.push_back({"79", "x", server.url("/f/%2e%2e%2fup.pdf")});
  mavrel::testing::CaptureOutput out;
  Result r = Insert(rt, task);
  EXPECT_EQ(r.ErrorMessage, "refusing attachment file name \"79-../up.pdf\": it would leave the attachments folder");
  EXPECT_EQ(hits, 2) << "files before the refused one stay";
  const auto lines = out.logLines();
  for (const std::string& line : lines) EXPECT_EQ(line.find("lastused"), std::string::npos) << "no probe";
  expectClosed();
}

INSTANTIATE_TEST_SUITE_P(Drivers, InsertEntry, ::testing::ValuesIn(testing::kDrivers));
// The derived fixture needs its own instantiation. Tests written for InsertEntry are not run again
// under it.
INSTANTIATE_TEST_SUITE_P(Drivers, InsertAttachments, ::testing::ValuesIn(testing::kDrivers));

// Takes the task with its data as text. A decoding error becomes a FAILED result with the
// decoder's message, and Insert is reached when the text decodes.
TEST(RunInsertTask, DecodesDataThenInserts) {
  CeDatabase ce;
  config::ClientConfig client = ce.client("sqlite3");
  task::Runtime rt{
      .clientConfig = [&](const std::string&) { return &client; },
      .openDatabase = [](std::string_view driver, std::string_view dsn) { return sql::open(driver, dsn); }};

  task::Task t;
  t.Id = "t9";
  t.Type = "INSERT";
  t.EntityType = "NOTHING";
  t.IntegrationType = "computerEaseDirect";
  {
    mavrel::testing::CaptureOutput out;
    task::Result r = RunInsertTask(rt, t);
    EXPECT_EQ(r.Result, "FAILED");
    EXPECT_EQ(r.ErrorMessage, "unexpected end of JSON input") << "absent data";
    EXPECT_EQ(out.logLines(), (std::vector<std::string>{"Error: unexpected end of JSON input"}));
  }
  // A line number must be a whole number, so 1.5 is an error and is not cut to 1. The message
  // gives the full path of the field, with the index of the item.
  t.Data = R"({"order": {"items": [{"lineNumber": 1.5}]}})";
  EXPECT_EQ(RunInsertTask(rt, t).ErrorMessage,
            "json: cannot unmarshal number 1.5 into field Data.order.items[0].lineNumber of type int32");

  // This data decodes, so the failure now comes from dispatch, which shows that the task's id and
  // types were carried over to Insert.
  t.Data = R"({"order": {"purchaseOrderNumber": "P1"}})";
  task::Result r = RunInsertTask(rt, t);
  EXPECT_EQ(r, (task::Result{"t9", "FAILED", "", "", "Unknown entity type: NOTHING", ""}));
}

}  // namespace
}  // namespace mavrel::computerease
