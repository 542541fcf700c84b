// The ledger as the admin reads it: local times with their zone, the same
// records as JSON for a program, and the tasks of one document number.
#include "ledger/show.h"

#include <gtest/gtest.h>

#include "core/json.h"
#include "ledger/store.h"
#include "testing/scoped_time_zone.h"
#include "testing/temp_dir.h"

namespace mavrel::ledger {
namespace {

constexpr int64_t kNewYear = 1704067200000;  // 2024-01-01 00:00:00 UTC, in milliseconds

TaskEntry finishedOrder() {
  return {.id = "t-po",
          .type = "INSERT",
          .integration = "computerEaseDirect",
          .entity = "PURCHASE_ORDER",
          .document = "PO-1001",
          .client = "client-1",
          .receivedAt = kNewYear,
          .startedAt = kNewYear + 250,
          .finishedAt = kNewYear + 1750,
          .state = TaskState::ResultSent,
          .result = R"({"id":"t-po","result":"SUCCESS","errorMessage":""})",
          .outcome = "SUCCESS",
          .error = "",
          .rowsWritten = 2,
          .rowsReverted = 0,
          .changed = true,
          .body = R"({"id":"t-po","clientId":"client-1"})",
          .bodyDigest = ""};
}

TaskEntry runningQuery() {
  TaskEntry t;
  t.id = "t-query";
  t.type = "QUERY";
  t.receivedAt = t.startedAt = kNewYear + 60'000;
  t.state = TaskState::Running;
  return t;
}

TaskDetail orderDetail() {
  TaskDetail d;
  d.task = finishedOrder();
  d.statements = {{1, R"(INSERT INTO "icpo" VALUES ('PO-1001'))", StatementState::Applied, 1, InDoubt::Unknown, {}},
                  {2, "UPDATE \"icitem\" SET des = '\xe9t\xe9'", StatementState::Applied, 1, InDoubt::Unknown, {}}};
  d.undo = {{1, 2, {R"(UPDATE "icitem" SET des = 'old')", "unable to revert:", true}}};
  d.plan = {{R"(DELETE FROM "icpo" WHERE "ponum" = 'PO-1001')", "unable to revert:", false}};
  return d;
}

// The admin reads the ledger beside the log and the machine's clock: its
// times are theirs, and say which zone they are in.
TEST(LedgerShow, TimesAreTheMachinesLocalTimeWithTheZone) {
  testing::ScopedTimeZone tz("Europe/Berlin");
  const std::string table = tasksTable({finishedOrder(), runningQuery()});
  EXPECT_NE(table.find("\n2024-01-01 01:00:01 CET  t-po "), std::string::npos) << table;
  EXPECT_NE(table.find("\n-                        t-query "), std::string::npos) << table;
  const std::string report = taskReport(orderDetail());
  EXPECT_NE(report.find("  received:    2024-01-01 01:00:00 CET\n  finished:    2024-01-01 01:00:01 CET (1.5 s)\n"),
            std::string::npos)
      << report;
  // The service's log lines quote recorded times as they always did.
  EXPECT_EQ(formatTime(kNewYear), "2024-01-01 00:00:00 UTC");
}

TEST(LedgerShow, JsonHoldsWhatTheTextShowsWithOffsetTimes) {
  testing::ScopedTimeZone tz("America/New_York");
  auto list = json::parse(tasksJson({finishedOrder(), runningQuery()}));
  ASSERT_TRUE(list) << list.error().text();
  ASSERT_TRUE(list->is_array());
  ASSERT_EQ(list->size(), 2u);
  const Json& po = (*list)[0];
  EXPECT_EQ(po["id"], "t-po");
  EXPECT_EQ(po["type"], "INSERT");
  EXPECT_EQ(po["integration"], "computerEaseDirect");
  EXPECT_EQ(po["entity"], "PURCHASE_ORDER");
  EXPECT_EQ(po["document"], "PO-1001");
  EXPECT_EQ(po["client"], "client-1");
  EXPECT_EQ(po["state"], "result sent");
  EXPECT_EQ(po["outcome"], "SUCCESS");
  EXPECT_EQ(po["received"], "2023-12-31T19:00:00-05:00");
  EXPECT_EQ(po["started"], "2023-12-31T19:00:00-05:00");
  EXPECT_EQ(po["finished"], "2023-12-31T19:00:01-05:00");
  EXPECT_EQ(po["durationSeconds"], 1.5);
  EXPECT_EQ(po["rowsWritten"], 2);
  EXPECT_EQ(po["changed"], true);
  EXPECT_FALSE(po.contains("body")) << "the list leaves bodies to `task`";
  const Json& query = (*list)[1];
  EXPECT_TRUE(query["finished"].is_null());
  EXPECT_TRUE(query["durationSeconds"].is_null());
  EXPECT_EQ(query["state"], "running");

  // One task: the same members, then its record. A byte that is not UTF-8
  // (a Windows code page's) is replaced rather than failing the output.
  auto one = json::parse(taskJson(orderDetail()));
  ASSERT_TRUE(one) << one.error().text();
  EXPECT_EQ((*one)["id"], "t-po");
  EXPECT_EQ((*one)["finished"], "2023-12-31T19:00:01-05:00");
  EXPECT_EQ((*one)["body"], R"({"id":"t-po","clientId":"client-1"})");
  EXPECT_EQ((*one)["result"]["result"], "SUCCESS");
  const Json& statements = (*one)["statements"];
  ASSERT_EQ(statements.size(), 2u);
  EXPECT_EQ(statements[0]["seq"], 1);
  EXPECT_EQ(statements[0]["state"], "applied");
  EXPECT_EQ(statements[0]["rows"], 1);
  EXPECT_EQ(statements[0]["sql"], R"(INSERT INTO "icpo" VALUES ('PO-1001'))");
  EXPECT_TRUE(statements[0]["undo"].empty());
  EXPECT_EQ(statements[1]["sql"], "UPDATE \"icitem\" SET des = '\xef\xbf\xbdt\xef\xbf\xbd'");
  EXPECT_EQ(statements[1]["undo"], Json::array({R"(UPDATE "icitem" SET des = 'old')"}));
  EXPECT_EQ((*one)["undoByDocumentKey"], Json::array({R"(DELETE FROM "icpo" WHERE "ponum" = 'PO-1001')"}));
  EXPECT_EQ((*one)["revert"], "");

  TaskDetail running;
  running.task = runningQuery();
  auto unfinished = json::parse(taskJson(running));
  ASSERT_TRUE(unfinished);
  EXPECT_TRUE((*unfinished)["result"].is_null());
}

// When the cloud took the result and what a query exported are shown, in
// text and in JSON; a task without them shows neither.
TEST(LedgerShow, TheAcceptanceAndAQuerysExportAreShown) {
  testing::ScopedTimeZone tz("Europe/Berlin");
  TaskDetail d;
  d.task = finishedOrder();
  d.task.type = "QUERY";
  d.task.sentAt = kNewYear + 2000;
  d.task.exportRows = 1200;
  d.task.exportBytes = 58213;
  d.task.upload = "stored";
  const std::string report = taskReport(d);
  EXPECT_NE(report.find("  accepted:    2024-01-01 01:00:02 CET\n"), std::string::npos) << report;
  EXPECT_NE(report.find("  export:      1200 rows, 58213 bytes of CSV, upload stored\n"), std::string::npos) << report;
  auto j = json::parse(taskJson(d));
  ASSERT_TRUE(j) << j.error().text();
  EXPECT_EQ((*j)["accepted"], "2024-01-01T01:00:02+01:00");
  EXPECT_EQ((*j)["export"], (Json{{"rows", 1200}, {"bytes", 58213}, {"upload", "stored"}}));

  const std::string order = taskReport(orderDetail());
  EXPECT_EQ(order.find("accepted:"), std::string::npos) << order;
  EXPECT_EQ(order.find("export:"), std::string::npos) << order;
  auto none = json::parse(tasksJson({finishedOrder()}));
  ASSERT_TRUE(none);
  EXPECT_TRUE((*none)[0]["accepted"].is_null());
  EXPECT_TRUE((*none)[0]["export"].is_null());
}

// `mavrel task PO-1001`: a document sent again under new task ids has
// several records; the newest comes first, and the number is matched as
// recorded.
TEST(LedgerShow, TheTasksOfADocumentNumberNewestFirst) {
  testing::TempDir dir("ledger");
  auto l = Ledger::open(dir.file("ledger.db"));
  ASSERT_TRUE(l) << l.error().text();
  for (auto [id, document, at] : {std::tuple{"t-1", "PO-1", 1}, {"t-2", "PO-2", 2}, {"t-3", "PO-1", 3}}) {
    TaskEntry e;
    e.id = id;
    e.type = "INSERT";
    e.document = document;
    e.receivedAt = e.startedAt = at;
    ASSERT_TRUE((*l)->start(e).ok());
  }
  auto ids = [&](const std::string& document) {
    std::vector<std::string> out;
    auto tasks = (*l)->withDocument(document);
    EXPECT_TRUE(tasks) << tasks.error().text();
    if (tasks)
      for (const TaskEntry& t : *tasks) out.push_back(t.id);
    return out;
  };
  EXPECT_EQ(ids("PO-1"), (std::vector<std::string>{"t-3", "t-1"}));
  EXPECT_EQ(ids("PO-2"), (std::vector<std::string>{"t-2"}));
  EXPECT_TRUE(ids("po-1").empty());
  EXPECT_TRUE(ids("PO-9").empty());
}

}  // namespace
}  // namespace mavrel::ledger
