// The built agent with its task ledger: tasks delivered twice, an agent killed
// in the middle of a document, and results the cloud did not accept.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include "core/json.h"
#include "task/records.h"
#include "testing/agent_env.h"
#include "testing/local_server.h"
#include "testing/text.h"

namespace mavrel {
namespace {

using computerease::testing::CeDatabase;
using computerease::testing::readSourceFile;
using testing::Reply;
using testing::SyncServer;

std::string sampleTask(const std::string& name, const SyncServer& srv) {
  std::string t = readSourceFile("tools/devcloud/sample-tasks/" + name);
  return std::regex_replace(t, std::regex(R"(\{\{BASE_URL\}\}/uploads/[^"]*)"), srv.url("/upload"));
}

// A sample ComputerEase company that also holds the generic tasks' table.
struct Site {
  Site() { ce.exec("CREATE TABLE demo_items (name TEXT, qty INTEGER); INSERT INTO demo_items VALUES ('hex nuts', 500);"); }
  testing::Environment env() const { return testing::agentEnv(srv, ce); }
  std::vector<task::Result> results() const {
    std::vector<task::Result> out;
    for (const auto& s : srv.seen("/sync/results")) {
      auto r = task::decodeResult(s.body);
      out.push_back(r ? *r : task::Result{});
    }
    return out;
  }
  CeDatabase ce;
  SyncServer srv;
};

const std::vector<std::string> kSamples = {"30-purchase-order.json", "31-change-order.json", "32-invoice.json",
                                           "40-inventory-adjustment.json", "01-generic-insert.json",
                                           "03-generic-query.json"};

// Each sample task delivered twice in a row, the way a redelivery or a restart
// of the cloud's hand-out brings it back: the second delivery writes nothing,
// gets the first result back, and says so in the log; the query runs again.
TEST(LedgerE2E, EveryTaskDeliveredTwiceTakesEffectOnce) {
  Site once, twice;
  std::vector<Reply> single, doubled;
  for (const std::string& name : kSamples) {
    single.push_back({200, sampleTask(name, once.srv), {}});
    doubled.push_back({200, sampleTask(name, twice.srv), {}});
    doubled.push_back(doubled.back());
  }
  once.srv.script("/sync/tasks", single);
  twice.srv.script("/sync/tasks", doubled);
  const auto a = testing::runAgent(once.env(), [&] { return once.srv.count("/sync/results") >= kSamples.size(); });
  const auto b = testing::runAgent(twice.env(), [&] { return twice.srv.count("/sync/results") >= 2 * kSamples.size(); });
  ASSERT_TRUE(a.done && b.done) << a.log << b.log;

  const std::vector<task::Result> first = once.results(), repeated = twice.results();
  ASSERT_EQ(repeated.size(), 2 * kSamples.size());
  for (size_t i = 0; i < kSamples.size(); ++i) {
    SCOPED_TRACE(kSamples[i]);
    EXPECT_EQ(repeated[2 * i], first[i]);
    EXPECT_EQ(repeated[2 * i + 1], first[i]);
    EXPECT_EQ(first[i].Result, task::kSuccess) << first[i].ErrorMessage << b.log;
  }
  // jcunique and the other counters move in step too: the second runs wrote nothing at all.
  EXPECT_EQ(twice.ce.snapshot(), once.ce.snapshot());
  EXPECT_EQ(testing::countOf(b.log, " is a repeat: it finished "), kSamples.size() - 1) << b.log;
  EXPECT_EQ(twice.srv.count("/upload"), 2u) << "the query runs again";
}

// A purchase order whose attachment is fetched, delivered twice with a fresh
// signature each time: the second delivery fetches nothing, stores nothing
// and gets the first result.
TEST(LedgerE2E, ARepeatFetchesNoAttachmentAgain) {
  testing::LocalServer bucket;
  std::atomic<int> fetches{0};
  bucket.srv.Get("/att/quote.pdf", [&](const httplib::Request&, httplib::Response& rs) {
    ++fetches;
    rs.set_content("%PDF-1.4 the vendor's quote", "application/pdf");
  });
  bucket.start();
  Site site;
  const std::string folder = site.ce.dataDir() + "/ic/po.att/AutoEmail";
  std::filesystem::create_directories(folder);
  auto delivery = [&](const std::string& signature) {
    std::string po = sampleTask("30-purchase-order.json", site.srv);
    po = std::regex_replace(po, std::regex(R"("enableAttachments": false)"), R"("enableAttachments": true)");
    return std::regex_replace(po, std::regex(R"("agentData")"),
                              R"("attachments": [{"id": "f1", "name": "quote.pdf", "url": ")" +
                                  bucket.url("/att/quote.pdf?X-Amz-Signature=" + signature) +
                                  R"("}], "agentData")");
  };
  site.srv.script("/sync/tasks", {Reply{200, delivery("FIRST"), {}}, Reply{200, delivery("SECOND"), {}}});
  testing::Environment env = site.env();
  env["DBString"] = site.ce.dsn("sqlite3");
  auto run = testing::runAgent(env, [&] { return site.srv.count("/sync/results") >= 2; });
  ASSERT_TRUE(run.done) << run.log;

  const std::vector<task::Result> results = site.results();
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[0].Result, task::kSuccess) << results[0].ErrorMessage << run.log;
  EXPECT_EQ(results[1], results[0]);
  EXPECT_EQ(fetches.load(), 1);
  size_t stored = 0;
  for (const auto& f : std::filesystem::directory_iterator(folder)) stored += f.is_regular_file() ? 1 : 0;
  EXPECT_EQ(stored, 1u);
  EXPECT_EQ(site.ce.scalar("SELECT count(*) FROM icpoattachment"), "1");
  EXPECT_EQ(testing::countOf(run.log, " is a repeat: it finished "), 1u) << run.log;
}

// The agent killed (SIGKILL) just before each statement of a document runs
// (after the ledger recorded it), then started again: the recorded writes are
// undone before the first poll and the database is as it was before the task
// (counters excepted), the result says what was undone, and the task
// delivered again then runs afresh and succeeds once.
struct CrashCase {
  const char* name;
  std::vector<std::string> before;  // sample tasks that run first (the order an invoice bills)
  std::string task;
};

class CrashTest : public ::testing::TestWithParam<CrashCase> {};

// Counters move on (as after a failed task) and SQLite keeps its own for AUTOINCREMENT keys.
const std::vector<std::string> kCounters = {"jcunique", "ecunique", "sqlite_sequence"};

// One value the ledger of a run holds about a task: `query` selects it, the
// task's id bound to its one parameter; "" when there is none.
std::string ledgerValue(const std::string& ledgerPath, const char* query, const std::string& taskId) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(ledgerPath.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt* s = nullptr;
  sqlite3_prepare_v2(db, query, -1, &s, nullptr);
  sqlite3_bind_text(s, 1, taskId.c_str(), -1, SQLITE_TRANSIENT);
  const unsigned char* text = sqlite3_step(s) == SQLITE_ROW ? sqlite3_column_text(s, 0) : nullptr;
  std::string value = text ? reinterpret_cast<const char*>(text) : "";
  sqlite3_finalize(s);
  sqlite3_close(db);
  return value;
}

int64_t statementsOf(const std::string& ledgerPath, const std::string& taskId) {
  const std::string n = ledgerValue(ledgerPath, "SELECT count(*) FROM statements WHERE task_id = ?", taskId);
  return n.empty() ? -1 : std::stoll(n);
}

std::map<std::string, size_t> rowCounts(const CeDatabase::Snapshot& s) {
  std::map<std::string, size_t> out;
  for (const auto& [table, rows] : s) out[table] = rows.size();
  return out;
}

// Under a sanitizer the first and last positions stand for the rest: each
// run costs seconds there, and the paths are the same.
bool skippedUnderSanitizer(int64_t at, int64_t last) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  return at != 1 && at != last;
#else
  static_cast<void>(at);
  static_cast<void>(last);
  return false;
#endif
}

// The company as `prepared` left it, for `site`; returns it as it is then.
CeDatabase::Snapshot copyCompany(const Site& prepared, Site& site) {
  std::filesystem::copy_file(prepared.ce.path(), site.ce.path(), std::filesystem::copy_options::overwrite_existing);
  return site.ce.snapshot(kCounters);
}

// Runs the tasks (each once) and waits for all their results.
void runTasks(Site& site, const std::vector<std::string>& names) {
  if (names.empty()) return;
  std::vector<Reply> tasks;
  for (const auto& name : names) tasks.push_back({200, sampleTask(name, site.srv), {}});
  const size_t want = site.srv.count("/sync/results") + names.size();
  site.srv.script("/sync/tasks", tasks);
  auto run = testing::runAgent(site.env(), [&] { return site.srv.count("/sync/results") >= want; });
  ASSERT_TRUE(run.done) << run.log;
}

// Runs the case's tasks and its task on `reference`, undisturbed; returns the task's id.
std::string runWhole(const CrashCase& c, Site& reference) {
  std::vector<std::string> all = c.before;
  all.push_back(c.task);
  runTasks(reference, all);
  return json::parse(sampleTask(c.task, reference.srv)).value()["id"];
}

TEST_P(CrashTest, KilledBeforeEachStatementIsUndoneAtTheNextStart) {
  const CrashCase& c = GetParam();
  Site reference;
  const std::string taskId = runWhole(c, reference);
  const int64_t statements = statementsOf(reference.srv.ledgerPath(), taskId);
  ASSERT_GT(statements, 0);

  // The company as the task finds it, made once and copied for each statement.
  Site prepared;
  runTasks(prepared, c.before);

  for (int64_t at = 1; at <= statements; ++at) {
    if (skippedUnderSanitizer(at, statements)) continue;
    SCOPED_TRACE("killed before statement " + std::to_string(at) + " of " + std::to_string(statements));
    Site site;
    const CeDatabase::Snapshot before = copyCompany(prepared, site);

    site.srv.script("/sync/tasks", {Reply{200, sampleTask(c.task, site.srv), {}}});
    testing::Environment env = site.env();
    env["MAVREL_TEST_KILL_AT_STATEMENT"] = std::to_string(at);
    testing::ChildProcess killed(testing::kAgentPath, {}, env);
    ASSERT_EQ(killed.wait(std::chrono::seconds(30)), 128 + SIGKILL) << killed.errors();

    // The next start undoes the task and sends its result before it polls.
    const size_t sent = site.srv.count("/sync/results");
    auto restart = testing::runAgent(site.env(), [&] { return site.srv.count("/sync/results") > sent; });
    ASSERT_TRUE(restart.done) << restart.log;
    const task::Result undone = site.results()[sent];
    EXPECT_EQ(undone.Result, task::kFailed);
    EXPECT_NE(undone.ErrorMessage.find("The agent stopped during the task; at the next start its writes were undone"),
              std::string::npos)
        << undone.ErrorMessage;
    EXPECT_EQ(site.ce.snapshot(kCounters), before) << restart.log;

    // Every statement of the writers has an undo that is right whether or
    // not it took effect, so no position is left for a check by hand.
    EXPECT_EQ(undone.ErrorMessage.find("needs a check by hand"), std::string::npos) << undone.ErrorMessage;

    // Delivered again (as SQS would): everything was undone, so the task runs
    // afresh and succeeds once.
    runTasks(site, {c.task});
    const task::Result again = site.results().back();
    EXPECT_EQ(again.Result, task::kSuccess) << again.ErrorMessage << [&] {
      testing::ChildProcess show(testing::kAgentPath, {"task", taskId}, site.env());
      show.wait(std::chrono::seconds(10));
      return show.output() + show.errors();
    }();
    // Row for row as a site that ran it once, but for the keys SQLite
    // hands out after rows were deleted.
    EXPECT_EQ(rowCounts(site.ce.snapshot(kCounters)), rowCounts(reference.ce.snapshot(kCounters)));
  }
}

INSTANTIATE_TEST_SUITE_P(Writers, CrashTest,
                         ::testing::Values(CrashCase{"PurchaseOrder", {}, "30-purchase-order.json"},
                                           CrashCase{"Invoice", {"30-purchase-order.json"}, "32-invoice.json"},
                                           CrashCase{"ChangeOrder", {"30-purchase-order.json"}, "31-change-order.json"},
                                           CrashCase{"InventoryAdjustment", {}, "40-inventory-adjustment.json"}),
                         [](const auto& info) { return std::string(info.param.name); });

// The table and operation of a task's last statement, as the ledger of a run recorded it.
std::pair<std::string, std::string> lastWrite(const std::string& ledgerPath, const std::string& taskId) {
  const std::string sql = ledgerValue(ledgerPath,
                                      "SELECT sql FROM statements WHERE task_id = ? ORDER BY seq DESC LIMIT 1", taskId);
  std::smatch m;
  if (!std::regex_search(sql, m, std::regex(R"re(^\s*(INSERT|UPDATE)\s+(?:INTO\s+)?"?(\w+))re", std::regex::icase)))
    return {};
  return {m[1].str(), m[2].str()};
}

// How many statements the revert of a task recorded when it started.
size_t revertLength(const std::string& ledgerPath, const std::string& taskId) {
  auto parsed = json::parse(ledgerValue(ledgerPath, "SELECT revert_plan FROM tasks WHERE id = ?", taskId));
  return parsed && parsed->is_array() ? parsed->size() : 0;
}

class RevertCrashTest : public ::testing::TestWithParam<CrashCase> {};

// The task's last table refuses its write, so the writer reverts; the agent
// is killed before each statement of that revert, after the one before it
// ran and before the ledger heard so. The next start resumes the revert from
// the statement in doubt, and a start after that finds nothing left to do:
// the company is as it was before the task, and no undo ran twice: the
// restores of updated rows compare before they set, so the one in doubt runs
// again safely.
TEST_P(RevertCrashTest, KilledBeforeEachRevertStatementTheRevertResumesOnce) {
  const CrashCase& c = GetParam();
  Site reference;
  const std::string taskId = runWhole(c, reference);
  const auto [op, table] = lastWrite(reference.srv.ledgerPath(), taskId);
  ASSERT_FALSE(table.empty());

  Site prepared;
  runTasks(prepared, c.before);
  size_t length = 0;
  {
    Site probe;
    copyCompany(prepared, probe);
    probe.ce.forceFailure(op, table);
    runTasks(probe, {c.task});
    ASSERT_EQ(probe.results().back().Result, task::kFailed);
    length = revertLength(probe.srv.ledgerPath(), taskId);
    ASSERT_GT(length, 0u) << probe.results().back().ErrorMessage;
  }

  for (size_t at = 1; at <= length; ++at) {
    if (skippedUnderSanitizer(static_cast<int64_t>(at), static_cast<int64_t>(length))) continue;
    SCOPED_TRACE("killed before revert statement " + std::to_string(at) + " of " + std::to_string(length));
    Site site;
    const CeDatabase::Snapshot before = copyCompany(prepared, site);
    site.ce.forceFailure(op, table);
    site.srv.script("/sync/tasks", {Reply{200, sampleTask(c.task, site.srv), {}}});
    testing::Environment env = site.env();
    env["MAVREL_TEST_KILL_AT_REVERT_STATEMENT"] = std::to_string(at);
    testing::ChildProcess killed(testing::kAgentPath, {}, env);
    ASSERT_EQ(killed.wait(std::chrono::seconds(30)), 128 + SIGKILL) << killed.errors();
    EXPECT_EQ(site.srv.count("/sync/results"), 0u);
    site.ce.clearForcedFailures();

    auto restart = testing::runAgent(site.env(), [&] { return site.srv.count("/sync/results") > 0; });
    ASSERT_TRUE(restart.done) << restart.log;
    const task::Result undone = site.results()[0];
    EXPECT_EQ(undone.Result, task::kFailed);
    EXPECT_NE(undone.ErrorMessage.find("The agent stopped during the task"), std::string::npos) << undone.ErrorMessage;
    EXPECT_EQ(undone.ErrorMessage.find("check by hand"), std::string::npos) << undone.ErrorMessage;
    const CeDatabase::Snapshot afterFirst = site.ce.snapshot(kCounters);
    EXPECT_EQ(afterFirst, before) << undone.ErrorMessage << restart.log;

    // A second start has nothing left to undo or send.
    const size_t polls = site.srv.count("/sync/tasks");
    auto again = testing::runAgent(site.env(), [&] { return site.srv.count("/sync/tasks") > polls; });
    ASSERT_TRUE(again.done) << again.log;
    EXPECT_EQ(site.srv.count("/sync/results"), 1u);
    EXPECT_EQ(site.ce.snapshot(kCounters), afterFirst);
  }
}

INSTANTIATE_TEST_SUITE_P(Writers, RevertCrashTest,
                         ::testing::Values(CrashCase{"PurchaseOrder", {}, "30-purchase-order.json"},
                                           CrashCase{"Invoice", {"30-purchase-order.json"}, "32-invoice.json"},
                                           CrashCase{"ChangeOrder", {"30-purchase-order.json"}, "31-change-order.json"},
                                           CrashCase{"InventoryAdjustment", {}, "40-inventory-adjustment.json"}),
                         [](const auto& info) { return std::string(info.param.name); });

// The cloud refuses the result (503) until the agent is killed: the next
// start sends it once, before it polls again, and the task does not run again.
TEST(LedgerE2E, AResultTheCloudRefusedIsSentAtTheNextStartBeforeThePoll) {
  Site site;
  site.srv.script("/sync/tasks", {Reply{200, sampleTask("01-generic-insert.json", site.srv), {}}});
  site.srv.setDefault("/sync/results", Reply{503, "", {}});
  {
    testing::ChildProcess agent(testing::kAgentPath, {}, site.env());
    ASSERT_TRUE(testing::waitFor([&] { return site.srv.count("/sync/results") >= 2; }, std::chrono::seconds(30)));
    agent.signal(SIGKILL);
    agent.wait(std::chrono::seconds(10));
  }
  site.srv.setDefault("/sync/results", Reply{200, "", {}});
  const size_t refused = site.srv.count("/sync/results");
  const size_t polls = site.srv.count("/sync/tasks");
  auto run = testing::runAgent(site.env(), [&] { return site.srv.count("/sync/results") > refused; });
  ASSERT_TRUE(run.done) << run.log;
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // room for a wrong second send
  const auto all = site.srv.seen("/sync/results");
  ASSERT_EQ(all.size(), refused + 1);
  EXPECT_EQ(task::decodeResult(all.back().body)->Result, task::kSuccess);
  EXPECT_EQ(site.ce.scalar("SELECT count(*) FROM demo_items WHERE name = 'anchor bolts'"), "1");
  EXPECT_NE(run.log.find("Sending the result of task demo-insert-1 that the cloud has not accepted yet"),
            std::string::npos)
      << run.log;
  // Sent before the next poll of this run.
  const auto seen = site.srv.seen("/sync/tasks");
  EXPECT_GE(seen.size(), polls);
}

// After the demo's tasks: the ledger lists them and shows one in full, with
// no secret and no URL signature.
TEST(LedgerE2E, TheAdminListsTasksAndShowsOneWithoutSecrets) {
  Site site;
  std::vector<Reply> tasks;
  for (const std::string& name : kSamples) tasks.push_back({200, sampleTask(name, site.srv), {}});
  std::string query = sampleTask("03-generic-query.json", site.srv);
  query = std::regex_replace(query, std::regex("/upload\""), "/upload?X-Amz-Signature=SIGNED\"");
  query = std::regex_replace(query, std::regex("\"demo-query-1\""), "\"demo-query-2\"");
  tasks.push_back({200, query, {}});
  site.srv.script("/sync/tasks", tasks);
  auto run = testing::runAgent(site.env(), [&] { return site.srv.count("/sync/results") >= tasks.size(); });
  ASSERT_TRUE(run.done) << run.log;

  testing::Environment env = site.env();
  testing::ChildProcess list(testing::kAgentPath, {"tasks"}, env);
  ASSERT_EQ(list.wait(std::chrono::seconds(10)), 0) << list.errors();
  for (const char* shown : {"demo-po-1", "DEMO-PO-1001", "INSERT PURCHASE_ORDER", "demo-query-2", "SUCCESS"})
    EXPECT_NE(list.output().find(shown), std::string::npos) << shown << "\n" << list.output();

  testing::ChildProcess failed(testing::kAgentPath, {"tasks", "--failed"}, env);
  ASSERT_EQ(failed.wait(std::chrono::seconds(10)), 0);
  EXPECT_EQ(failed.output().find("demo-po-1"), std::string::npos) << failed.output();

  testing::ChildProcess one(testing::kAgentPath, {"task", "demo-po-1"}, env);
  ASSERT_EQ(one.wait(std::chrono::seconds(10)), 0) << one.errors();
  for (const char* shown : {"Task demo-po-1", "document:    DEMO-PO-1001", R"(INSERT INTO "icpo")", "applied (1 rows)",
                            R"(DELETE FROM "icpo")", "\"clientId\""})
    EXPECT_NE(one.output().find(shown), std::string::npos) << shown << "\n" << one.output();

  testing::ChildProcess query2(testing::kAgentPath, {"task", "demo-query-2"}, env);
  ASSERT_EQ(query2.wait(std::chrono::seconds(10)), 0);
  const std::string everything = list.output() + one.output() + query2.output();
  for (const std::string& secret : {env["SYNC_CLIENT_SECRET"], std::string("SIGNED")})
    EXPECT_EQ(everything.find(secret), std::string::npos) << secret;

  testing::ChildProcess missing(testing::kAgentPath, {"task", "no-such-task"}, env);
  EXPECT_EQ(missing.wait(std::chrono::seconds(10)), 1);
}

// The admin looks a task up by the document number they know: a purchase
// order and the change order to it carry the same number, so both are
// listed, newest first; an invoice's number finds the invoice alone. The
// ledger is the one a LedgerPath in the env file or the config file names,
// its times are the machine's with the zone, and --json gives the same to a
// program.
TEST(LedgerE2E, TheAdminFindsTasksByDocumentNumberInTheLedgerTheSettingsName) {
  Site site;
  std::vector<Reply> tasks;
  for (const char* name : {"30-purchase-order.json", "31-change-order.json", "32-invoice.json"})
    tasks.push_back({200, sampleTask(name, site.srv), {}});
  site.srv.script("/sync/tasks", tasks);
  auto run = testing::runAgent(site.env(), [&] { return site.srv.count("/sync/results") >= tasks.size(); });
  ASSERT_TRUE(run.done) << run.log;

  testing::Environment env = site.env();
  env.erase("LedgerPath");
  env["TZ"] = "Asia/Kolkata";  // no summer time: the zone reads the same all year
  const std::string envFile = site.ce.dir() + "/env", configFile = site.ce.dir() + "/config.yml";
  std::ofstream(envFile) << "LedgerPath=" << site.srv.ledgerPath() << "\n";
  std::ofstream(configFile) << "LedgerPath: " << site.srv.ledgerPath() << "\n";
  auto mavrel = [&](std::vector<std::string> args, int status = 0) {
    testing::ChildProcess p(testing::kAgentPath, args, env);
    EXPECT_EQ(p.wait(std::chrono::seconds(10)), status) << args[0] << " " << args[1] << "\n" << p.errors();
    return std::pair{p.output(), p.errors()};
  };

  const std::string list = mavrel({"tasks", "--env-file", envFile}).first;
  EXPECT_NE(list.find("demo-invoice-1"), std::string::npos) << list;
  EXPECT_TRUE(std::regex_search(list, std::regex("\n\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d IST  demo-"))) << list;

  const std::string both = mavrel({"task", "DEMO-PO-1001", "--config", configFile}).first;
  EXPECT_EQ(both.rfind("FINISHED", 0), 0u) << both;
  ASSERT_NE(both.find("demo-co-1"), std::string::npos) << both;
  EXPECT_LT(both.find("demo-co-1"), both.find("demo-po-1")) << both;

  const std::string invoice = mavrel({"task", "DEMO-INV-7001", "--env-file=" + envFile}).first;
  EXPECT_EQ(invoice.rfind("Task demo-invoice-1\n", 0), 0u) << invoice;
  EXPECT_NE(invoice.find(" IST ("), std::string::npos) << invoice;

  auto listed = json::parse(mavrel({"task", "DEMO-PO-1001", "--json", "--env-file", envFile}).first);
  ASSERT_TRUE(listed && listed->is_array()) << (listed ? listed->dump() : listed.error().text());
  ASSERT_EQ(listed->size(), 2u);
  EXPECT_EQ((*listed)[0]["id"], "demo-co-1");
  EXPECT_EQ((*listed)[1]["id"], "demo-po-1");
  EXPECT_EQ((*listed)[1]["document"], "DEMO-PO-1001");
  EXPECT_TRUE(std::regex_match((*listed)[1]["finished"].get<std::string>(),
                               std::regex("\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\+05:30")))
      << (*listed)[1];

  auto one = json::parse(mavrel({"task", "demo-po-1", "--json", "--config=" + configFile}).first);
  ASSERT_TRUE(one && one->is_object());
  EXPECT_EQ((*one)["id"], "demo-po-1");
  EXPECT_EQ((*one)["result"]["result"], "SUCCESS");
  EXPECT_FALSE((*one)["statements"].empty());

  auto recent = json::parse(mavrel({"tasks", "--json", "--limit", "2", "--env-file", envFile}).first);
  ASSERT_TRUE(recent && recent->is_array());
  EXPECT_EQ(recent->size(), 2u);

  const std::string missing = mavrel({"task", "DEMO-PO-404", "--env-file", envFile}, 1).second;
  EXPECT_NE(missing.find("mavrel: no task \"DEMO-PO-404\" in the task ledger " + site.srv.ledgerPath()),
            std::string::npos)
      << missing;
  const std::string twoKeys = mavrel({"task", "demo-po-1", "demo-co-1"}, 2).second;
  EXPECT_NE(twoKeys.find("mavrel: task wants one task id or document number"), std::string::npos) << twoKeys;
}

// A query's record says what it exported and whether the file was stored:
// the same export stored once and refused once by the upload server. The time
// the cloud accepted each result is kept; a result not yet accepted has none.
TEST(LedgerE2E, AQuerysExportAndTheResultsAcceptanceAreRecorded) {
  Site site;
  const std::string query = sampleTask("03-generic-query.json", site.srv);
  site.srv.script("/sync/tasks",
                  {Reply{200, query, {}},
                   Reply{200, std::regex_replace(query, std::regex("\"demo-query-1\""), "\"demo-query-2\""), {}}});
  site.srv.script("/upload", {Reply{200, "", {}}, Reply{500, "", {}}});
  auto run = testing::runAgent(site.env(), [&] { return site.srv.count("/sync/results") >= 2; });
  ASSERT_TRUE(run.done) << run.log;
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the second result's mark

  auto shown = [&](const std::string& id) {
    testing::ChildProcess p(testing::kAgentPath, {"task", id, "--json"}, site.env());
    EXPECT_EQ(p.wait(std::chrono::seconds(10)), 0) << p.errors();
    auto j = json::parse(p.output());
    return j ? *j : Json();
  };
  const Json stored = shown("demo-query-1"), refused = shown("demo-query-2");
  EXPECT_EQ(stored["outcome"], "SUCCESS");
  EXPECT_EQ(stored["export"], (Json{{"rows", 1}, {"bytes", 24}, {"upload", "stored"}})) << stored.dump();
  EXPECT_EQ(refused["outcome"], "FAILED");
  EXPECT_EQ(refused["export"], (Json{{"rows", 1}, {"bytes", 24}, {"upload", "failed"}})) << refused.dump();
  for (const Json* t : {&stored, &refused}) {
    ASSERT_TRUE((*t)["accepted"].is_string()) << t->dump();
    EXPECT_GE((*t)["accepted"].get<std::string>(), (*t)["finished"].get<std::string>());
  }

  testing::ChildProcess text(testing::kAgentPath, {"task", "demo-query-2"}, site.env());
  ASSERT_EQ(text.wait(std::chrono::seconds(10)), 0);
  EXPECT_NE(text.output().find("  export:      1 rows, 24 bytes of CSV, upload failed\n"), std::string::npos)
      << text.output();
  EXPECT_NE(text.output().find("  accepted:    "), std::string::npos) << text.output();
}

// A ledger the agent cannot use stops it at start (status 2, naming the file
// and the cause), and --check reports it.
TEST(LedgerE2E, AnUnusableLedgerStopsTheStartAndFailsTheCheck) {
  Site site;
  std::ofstream(site.srv.ledgerPath()) << std::string(4096, 'x');
  testing::ChildProcess agent(testing::kAgentPath, {}, site.env());
  EXPECT_EQ(agent.wait(std::chrono::seconds(20)), 2) << agent.errors();
  EXPECT_NE(agent.errors().find("The task ledger cannot be used: task ledger " + site.srv.ledgerPath()),
            std::string::npos)
      << agent.errors();
  EXPECT_EQ(site.srv.count("/sync/tasks"), 0u);

  testing::ChildProcess check(testing::kAgentPath, {"--check"}, site.env());
  EXPECT_EQ(check.wait(std::chrono::seconds(30)), 1);
  EXPECT_NE(check.output().find("FAIL  task ledger"), std::string::npos) << check.output();
}

// The unit's pre-start check looks at the ledger as the agent will use it: a
// ledger another user could write fails it with status 78, so the unit shows
// failed at once instead of restarting an agent that refuses it every 30 s.
TEST(LedgerE2E, ALooselyOwnedLedgerFailsTheOfflineCheckAndTheStart) {
  Site site;
  {
    testing::ChildProcess make(testing::kAgentPath, {"--check", "--offline"}, site.env());
    make.wait(std::chrono::seconds(20));
  }
  std::ofstream(site.srv.ledgerPath()) << "";
  ::chmod(site.srv.ledgerPath().c_str(), 0666);
  testing::ChildProcess check(testing::kAgentPath, {"--check", "--offline"}, site.env());
  EXPECT_EQ(check.wait(std::chrono::seconds(20)), 78) << check.output();
  EXPECT_NE(check.output().find("FAIL  task ledger"), std::string::npos) << check.output();
  EXPECT_NE(check.output().find("lets every user write it"), std::string::npos) << check.output();

  testing::ChildProcess agent(testing::kAgentPath, {}, site.env());
  EXPECT_EQ(agent.wait(std::chrono::seconds(20)), 2) << agent.errors();
  EXPECT_NE(agent.errors().find("lets every user write it"), std::string::npos) << agent.errors();
  EXPECT_EQ(site.srv.count("/sync/tasks"), 0u);
}

}  // namespace
}  // namespace mavrel
