// The built agent's --dry-run: every sample task dry-run on the company as
// the real run finds it, then run for real; what the dry run may not do
// (download, upload, hand off, send); the body `mavrel task ID` shows, and
// the one `--from-ledger ID` runs again.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>

#include "core/json.h"
#include "task/records.h"
#include "testing/agent_env.h"
#include "testing/text.h"

namespace mavrel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using computerease::testing::CeDatabase;
using computerease::testing::readSourceFile;
using testing::Reply;
using testing::SyncServer;

std::string sampleTask(const std::string& name, const SyncServer& srv) {
  std::string t = readSourceFile("tools/devcloud/sample-tasks/" + name);
  return std::regex_replace(t, std::regex(R"(\{\{BASE_URL\}\}/uploads/[^"]*)"), srv.url("/upload"));
}

// Every file below the folder with its content: the database and anything
// that a download or an export would leave beside it.
std::map<std::string, std::string> filesBelow(const std::string& dir) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    out[e.path().string()] = e.is_regular_file() ? testing::readFile(e.path()) : "(folder)";
  return out;
}

size_t requests(const SyncServer& srv) {
  size_t n = 0;
  for (const char* p : {"/oauth2/token", "/sync/config", "/sync/tasks", "/sync/results", "/sync/heartbeat", "/upload"})
    n += srv.count(p);
  return n;
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// The statement lines of a log, without their time prefix.
std::vector<std::string> loggedStatements(const std::string& log) {
  static const std::regex logged(R"(^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d ((SELECT|INSERT|UPDATE|DELETE) .*)$)");
  std::vector<std::string> out;
  std::smatch m;
  for (const auto& l : lines(log))
    if (std::regex_match(l, m, logged)) out.push_back(m[1]);
  return out;
}

// The statements of the dry run's report ("  <n>. <text>").
std::vector<std::string> reportedStatements(const std::string& output) {
  static const std::regex reported(R"(^  \d+\. (.*)$)");
  std::vector<std::string> out;
  std::smatch m;
  for (const auto& l : lines(output))
    if (std::regex_match(l, m, reported)) out.push_back(m[1]);
  return out;
}

// Each statement a real run logged is among those the dry run reported.
void expectEveryLoggedStatementReported(const std::string& realLog, const std::string& dryOutput) {
  std::vector<std::string> sent = reportedStatements(dryOutput);
  for (std::string logged : loggedStatements(realLog)) {
    if (logged.size() > 3 && logged.compare(logged.size() - 3, 3, " []") == 0) logged.resize(logged.size() - 3);
    auto at = std::find(sent.begin(), sent.end(), logged);
    EXPECT_NE(at, sent.end()) << "not among the statements reported: " << logged << "\n" << dryOutput;
    if (at != sent.end()) sent.erase(at);
  }
}

task::Result lastLineResult(const std::string& output) {
  auto all = lines(output);
  auto r = task::decodeResult(all.empty() ? "" : all.back());
  if (r) return *r;
  task::Result none;
  none.ErrorMessage = "(no result document on the last line)";
  return none;
}

// A sample company that also holds the generic tasks' table, reached
// through one driver.
struct Site {
  explicit Site(std::string driver) : driver(std::move(driver)) {
    ce.exec("CREATE TABLE demo_items (name TEXT, qty INTEGER); INSERT INTO demo_items VALUES ('hex nuts', 500);");
  }
  testing::Environment env() const {
    testing::Environment e = testing::agentEnv(srv, ce);
    e["DBDriver"] = driver;
    e["DBString"] = ce.dsn(driver);
    return e;
  }
  // The document in a file of its own, outside the company's folder.
  std::string file(const std::string& body) {
    const std::string path = docs.file("task-" + std::to_string(++files) + ".json");
    std::ofstream(path, std::ios::binary) << body;
    return path;
  }
  testing::AgentRun runForReal(const std::string& body) {
    const size_t want = srv.count("/sync/results") + 1;
    srv.script("/sync/tasks", {Reply{200, body, {}}});
    return testing::runAgent(env(), [&] { return srv.count("/sync/results") >= want; });
  }
  task::Result lastResult() const {
    auto r = task::decodeResult(srv.seen("/sync/results").back().body);
    return r ? *r : task::Result{};
  }

  std::string driver;
  CeDatabase ce;
  SyncServer srv;
  testing::TempDir docs{"dry-run-docs"};
  int files = 0;
};

struct DryRun {
  int status;
  std::string output, log;
};

DryRun dryRun(const Site& site, const std::vector<std::string>& args, testing::Environment env = {}) {
  if (env.empty()) env = site.env();
  std::vector<std::string> all = {"--dry-run"};
  all.insert(all.end(), args.begin(), args.end());
  testing::ChildProcess p(testing::kAgentPath, all, env);
  const int status = p.wait(30s);
  return {status, p.output(), p.errors()};
}

class DryRunSamples : public ::testing::TestWithParam<std::string> {};

// In the demo's order, so that the change order and the invoice find their
// purchase order: each dry run leaves every file as it was, reaches no
// server, logs the statements the real run then logs, reports each of them
// among those it sent, and prints the result the real run sends.
TEST_P(DryRunSamples, EachLeavesEverythingAsItWasAndShowsWhatTheRealRunDoes) {
  Site site(GetParam());
  struct Sample {
    const char* name;
    int status;
  } samples[] = {{"30-purchase-order.json", 0}, {"31-change-order.json", 0}, {"32-invoice.json", 0},
                 {"40-inventory-adjustment.json", 0}, {"01-generic-insert.json", 0}, {"03-generic-query.json", 0},
                 {"02-invalid-type.json", 1}};
  for (const Sample& s : samples) {
    SCOPED_TRACE(s.name);
    const std::string body = sampleTask(s.name, site.srv);
    const std::string path = site.file(body);
    const auto files = filesBelow(site.ce.dir());
    const auto rows = site.ce.snapshot();
    const size_t asked = requests(site.srv);

    const DryRun dry = dryRun(site, {path});
    EXPECT_EQ(dry.status, s.status) << dry.output << dry.log;
    EXPECT_TRUE(filesBelow(site.ce.dir()) == files) << "a file changed";
    EXPECT_EQ(site.ce.snapshot(), rows);
    EXPECT_EQ(requests(site.srv), asked);
    if (&s == &samples[0]) {
      EXPECT_FALSE(fs::exists(site.srv.ledgerPath())) << "the dry run made a task ledger";
    }

    const testing::AgentRun real = site.runForReal(body);
    ASSERT_TRUE(real.done) << real.log;
    if (std::string(s.name).rfind("0", 0) != 0) {
      EXPECT_FALSE(loggedStatements(real.log).empty()) << "a writer logs its statements\n" << real.log;
    }
    EXPECT_EQ(loggedStatements(dry.log), loggedStatements(real.log)) << dry.log << "\n---\n" << real.log;
    expectEveryLoggedStatementReported(real.log, dry.output);
    const Json doc = json::parse(body).value();
    const std::string command = doc.contains("command") ? doc["command"].get<std::string>() : "";
    if (!command.empty() && s.status == 0) {
      EXPECT_EQ(reportedStatements(dry.output), std::vector<std::string>{command}) << dry.output;
    }
    EXPECT_EQ(lastLineResult(dry.output), site.lastResult()) << dry.output;
  }
  EXPECT_EQ(site.ce.scalar("SELECT count(*) FROM icpo WHERE ponum = 'DEMO-PO-1001'"), "1") << "the real runs wrote";
}

INSTANTIATE_TEST_SUITE_P(Drivers, DryRunSamples, ::testing::ValuesIn(computerease::testing::kDrivers),
                         [](const auto& info) { return info.param; });

// What a dry run refuses or cannot do, and that nothing moved meanwhile.
TEST(DryRunE2E, RefusalsNameTheirReasonAndChangeNothing) {
  Site site("sqlite3");
  const std::string po = sampleTask("30-purchase-order.json", site.srv);
  struct Case {
    const char* name;
    std::vector<std::string> args;
    const char* stderrHas;
  } cases[] = {
      {"no file", {}, "--dry-run wants a task document"},
      {"missing file", {site.docs.file("absent.json")}, "mavrel: dry run: cannot read "},
      {"not JSON", {site.file("{\"id\": \"x\", \"type\": ")}, "is not a task document: "},
      {"unknown client", {site.file(po), "--client", "nobody"},
       "mavrel: dry run: no client entry with ClientID \"nobody\" in the configuration"},
      {"client without id", {site.file(po), "--client"}, "--client wants a client id"},
      {"two files", {site.file(po), site.file(po)}, "unexpected argument"},
      {"QuickBooks",
       {site.file(R"({"id":"q1","type":"QUERY","integrationType":"quickbooksDesktop","command":"<QBXML/>"})")},
       "is handed to QuickBooks Desktop, not run against a database; a dry run hands nothing off"},
      {"Sage",
       {site.file(R"({"id":"s1","type":"INSERT","integrationType":"sage300CREDirect","downloadUrl":""})")},
       "is handed to Sage 300 CRE"},
      {"rest in the cloud",
       {site.file(R"({"id":"d1","type":"INSERT","downloadUrl":")" + site.srv.url("/upload") + R"("})")},
       "continues at its downloadUrl"},
  };
  const auto files = filesBelow(site.ce.dir());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const DryRun dry = dryRun(site, c.args);
    EXPECT_EQ(dry.status, 2) << dry.log;
    EXPECT_NE(dry.log.find(c.stderrHas), std::string::npos) << dry.log;
    EXPECT_EQ(dry.output.find("Statements sent"), std::string::npos) << dry.output;
  }
  EXPECT_TRUE(filesBelow(site.ce.dir()) == files);
  EXPECT_EQ(requests(site.srv), 0u);
}

// A connection that ignores transactions (the SQLite ODBC driver with
// NoTXN=1) would keep the dry run's writes: the probe finds that out before
// the task runs, and the company and its tables stay as they were.
TEST(DryRunE2E, AConnectionThatIgnoresRollbacksIsRefusedBeforeTheTaskRuns) {
  Site site("odbc");
  testing::Environment env = site.env();
  env["DBString"] = site.ce.dsn("odbc") + ";NoTXN=1";
  const CeDatabase::Snapshot before = site.ce.snapshot();
  const std::string tables = site.ce.scalar("SELECT group_concat(name) FROM sqlite_master WHERE type = 'table'");
  const DryRun dry = dryRun(site, {site.file(sampleTask("30-purchase-order.json", site.srv))}, env);
  EXPECT_EQ(dry.status, 2) << dry.output << dry.log;
  EXPECT_NE(dry.log.find("the database connection keeps what a rollback should undo"), std::string::npos) << dry.log;
  EXPECT_EQ(dry.output.find("Statements sent"), std::string::npos) << dry.output;
  EXPECT_EQ(site.ce.snapshot(), before);
  EXPECT_EQ(site.ce.scalar("SELECT group_concat(name) FROM sqlite_master WHERE type = 'table'"), tables)
      << "the probe's table is gone";

  // The same company through a connection that honours the rollback.
  const DryRun honoured = dryRun(site, {site.file(sampleTask("30-purchase-order.json", site.srv))});
  EXPECT_EQ(honoured.status, 0) << honoured.output << honoured.log;
  EXPECT_EQ(site.ce.snapshot(), before);
}

// --client picks a ClientConfigs entry of config.yml by its ClientID; without
// it the task's clientId picks, as in the service.
TEST(DryRunE2E, TheClientOptionPicksTheEntry) {
  Site site("sqlite3");
  CeDatabase empty(CeDatabase::Seed::No);
  fs::create_directories(site.docs.file("bin"));
  const std::string agent = site.docs.file("bin/mavrel");
  fs::copy_file(testing::kAgentPath, agent);
  std::ofstream(site.docs.file("bin/config.yml"))
      << "ClientConfigs:\n"
      << "  - ClientID: unseeded\n    DBDriver: sqlite3\n    DBString: " << empty.path() << "\n"
      << "  - ClientID: demo\n    DBDriver: sqlite3\n    DBString: " << site.ce.path() << "\n";
  const std::string doc = site.file(sampleTask("30-purchase-order.json", site.srv));  // clientId "demo"
  const testing::Environment env = {{"TMPDIR", site.ce.dir()}};
  auto run = [&](const std::vector<std::string>& args) {
    testing::ChildProcess p(agent, args, env);
    const int status = p.wait(30s);
    return DryRun{status, p.output(), p.errors()};
  };

  const DryRun byTask = run({"--dry-run", doc});
  EXPECT_EQ(byTask.status, 0) << byTask.output << byTask.log;
  EXPECT_NE(byTask.output.find("against client \"demo\" (sqlite3)"), std::string::npos) << byTask.output;

  // The unseeded company has the tables but not the counters the writer needs.
  const DryRun picked = run({"--dry-run", doc, "--client", "unseeded"});
  EXPECT_EQ(picked.status, 1) << picked.output << picked.log;
  EXPECT_NE(picked.output.find("against client \"unseeded\" (sqlite3)"), std::string::npos) << picked.output;
  EXPECT_EQ(lastLineResult(picked.output).ErrorMessage.rfind("Cannot fetch last used value", 0), 0u) << picked.output;

  const DryRun unknown = run({"--dry-run", doc, "--client", "nobody"});
  EXPECT_EQ(unknown.status, 2);
  EXPECT_NE(unknown.log.find("(entries: \"unseeded\", \"demo\")"), std::string::npos) << unknown.log;
  EXPECT_EQ(site.ce.scalar("SELECT count(*) FROM icpo"), "0");
}

// --config and --env-file are the agent's: a configuration elsewhere, or the
// database settings in the environment file the unit reads, reach the dry run
// of an executable with no config.yml beside it.
TEST(DryRunE2E, TheAgentsConfigAndEnvFileReachTheDatabase) {
  Site site("sqlite3");
  fs::create_directories(site.docs.file("bin"));
  const std::string agent = site.docs.file("bin/mavrel");
  fs::copy_file(testing::kAgentPath, agent);
  const std::string yml = site.docs.file("elsewhere.yml"), envFile = site.docs.file("env");
  std::ofstream(yml) << "ClientConfigs:\n  - ClientID: demo\n    DBDriver: sqlite3\n    DBString: " << site.ce.path()
                     << "\n";
  std::ofstream(envFile) << "# as the package leaves it, filled in\nDBDriver=sqlite3\nDBString=" << site.ce.path()
                         << "\n";
  const std::string doc = site.file(sampleTask("30-purchase-order.json", site.srv));
  const auto files = filesBelow(site.ce.dir());
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int status;
    const char* has;  // in standard output, or for status 2 in standard error
  } cases[] = {
      {"neither: no database", {}, 2, "has no DBString"},
      {"--config", {"--config", yml}, 0, "against client \"demo\" (sqlite3)"},
      {"--env-file", {"--env-file", envFile}, 0, "(sqlite3)"},
      {"--env-file missing", {"--env-file", site.docs.file("absent")}, 2, "mavrel: dry run: "},
      {"--config without a file", {"--config"}, 2, "--config wants a file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"--dry-run", doc};
    args.insert(args.end(), c.args.begin(), c.args.end());
    testing::ChildProcess p(agent, args, {{"TMPDIR", site.ce.dir()}});
    const DryRun dry{p.wait(30s), p.output(), p.errors()};
    EXPECT_EQ(dry.status, c.status) << dry.output << dry.log;
    EXPECT_NE((c.status == 2 ? dry.log : dry.output).find(c.has), std::string::npos) << dry.output << dry.log;
  }
  EXPECT_TRUE(filesBelow(site.ce.dir()) == files) << "a file changed";
}

// Attachments are listed, not fetched: no request reaches the server and no
// file lands in the data folder, while the rows that register them are
// written and rolled back like every other.
TEST(DryRunE2E, AttachmentsAreReportedNotDownloaded) {
  Site site("sqlite3");
  fs::create_directories(site.ce.dataDir() + "/ic/po.att/AutoEmail");
  std::string po = sampleTask("30-purchase-order.json", site.srv);
  po = std::regex_replace(po, std::regex(R"("enableAttachments": false)"), R"("enableAttachments": true)");
  const std::string attachments = R"("attachments": [{"id": "f1", "name": "quote.pdf", "url": ")" +
                                  site.srv.url("/upload") + R"(/quote.pdf?X-Amz-Signature=SIGNED"}],
    "agentData")";
  po = std::regex_replace(po, std::regex(R"("agentData")"), attachments);
  const auto files = filesBelow(site.ce.dir());
  const auto rows = site.ce.snapshot();

  const DryRun dry = dryRun(site, {site.file(po)});
  EXPECT_EQ(dry.status, 0) << dry.output << dry.log;
  EXPECT_NE(dry.output.find("Not downloaded: attachment " + site.srv.url("/upload") + "/quote.pdf (id f1) into " +
                            site.ce.dataDir() + "/ic/po.att/AutoEmail"),
            std::string::npos)
      << dry.output;
  EXPECT_EQ(dry.output.find("SIGNED"), std::string::npos) << dry.output;
  EXPECT_NE(dry.output.find("icpoattachment"), std::string::npos) << dry.output;
  EXPECT_EQ(requests(site.srv), 0u);
  EXPECT_TRUE(filesBelow(site.ce.dir()) == files);
  EXPECT_EQ(site.ce.snapshot(), rows);
}

// The body `mavrel task ID` shows (URL queries removed), saved as a file, is
// a task document the dry run takes: the query runs and its export is
// measured, not uploaded.
TEST(DryRunE2E, TheBodyTheLedgerShowsIsAccepted) {
  Site site("sqlite3");
  std::string query = sampleTask("03-generic-query.json", site.srv);
  query = std::regex_replace(query, std::regex("/upload\""), "/upload?X-Amz-Signature=SIGNED\"");
  const testing::AgentRun real = site.runForReal(query);
  ASSERT_TRUE(real.done) << real.log;
  ASSERT_EQ(site.lastResult().Result, task::kSuccess);

  testing::ChildProcess show(testing::kAgentPath, {"task", "demo-query-1"}, site.env());
  ASSERT_EQ(show.wait(10s), 0) << show.errors();
  const std::string report = show.output();
  const std::string header = "Body as received (URL queries and secrets removed):\n";
  const size_t at = report.find(header);
  ASSERT_NE(at, std::string::npos) << report;
  const size_t from = at + header.size();
  const std::string body = report.substr(from, report.find("\n\n", from) - from);
  ASSERT_EQ(body.find("SIGNED"), std::string::npos) << body;

  const size_t asked = requests(site.srv);
  const DryRun dry = dryRun(site, {site.file(body)});
  EXPECT_EQ(dry.status, 0) << dry.output << dry.log;
  EXPECT_EQ(reportedStatements(dry.output), std::vector<std::string>{"SELECT name, qty FROM demo_items ORDER BY name"});
  EXPECT_NE(dry.output.find("Not uploaded: the export of 1 row(s), "), std::string::npos) << dry.output;
  EXPECT_EQ(lastLineResult(dry.output), site.lastResult());
  EXPECT_EQ(requests(site.srv), asked);
}

// A purchase order the agent ran, run again from its ledger record: against
// the company as the order found it (a copy made before the real run), the
// dry run sends the statements the real run logged and answers what it
// answered, and neither company keeps anything.
TEST(DryRunE2E, FromTheLedgerRunsTheRecordedTaskAgain) {
  Site site("sqlite3");
  const std::string asFound = site.docs.file("as-found.db");
  site.ce.exec("VACUUM INTO '" + asFound + "'");
  const testing::AgentRun real = site.runForReal(sampleTask("30-purchase-order.json", site.srv));
  ASSERT_TRUE(real.done) << real.log;
  ASSERT_EQ(site.lastResult().Result, task::kSuccess) << site.lastResult().ErrorMessage;
  const auto rows = site.ce.snapshot();
  const std::string asFoundBytes = testing::readFile(asFound);
  const size_t asked = requests(site.srv);

  testing::Environment env = site.env();
  env["DBString"] = asFound;
  const DryRun dry = dryRun(site, {"--from-ledger", "demo-po-1"}, env);
  EXPECT_EQ(dry.status, 0) << dry.output << dry.log;
  EXPECT_NE(dry.log.find("Dry run of the body recorded for task demo-po-1, as the task ledger keeps it"),
            std::string::npos)
      << dry.log;
  ASSERT_FALSE(loggedStatements(real.log).empty()) << real.log;
  EXPECT_EQ(loggedStatements(dry.log), loggedStatements(real.log)) << dry.log << "\n---\n" << real.log;
  expectEveryLoggedStatementReported(real.log, dry.output);
  EXPECT_EQ(lastLineResult(dry.output), site.lastResult()) << dry.output;
  EXPECT_TRUE(testing::readFile(asFound) == asFoundBytes) << "the copy changed";
  EXPECT_EQ(site.ce.snapshot(), rows);
  EXPECT_EQ(requests(site.srv), asked);

  // Against the company that holds the order now, the writer refuses the order it finds there.
  const DryRun again = dryRun(site, {"--from-ledger", "demo-po-1"});
  EXPECT_EQ(again.status, 1) << again.output << again.log;
  EXPECT_EQ(lastLineResult(again.output).ErrorMessage, "PO number is a duplicate.") << again.output;
  EXPECT_EQ(site.ce.snapshot(), rows);
}

// What the ledger cannot give again is refused with status 2, naming why.
TEST(DryRunE2E, FromTheLedgerRefusesWhatWasNotRecordedWhole) {
  Site site("sqlite3");
  ASSERT_TRUE(site.runForReal(sampleTask("02-invalid-type.json", site.srv)).done);
  struct Case {
    const char* name;
    std::vector<std::string> args;
    const char* stderrHas;
  } cases[] = {
      {"refused when received",
       {"--from-ledger", "demo-bad-type"},
       "mavrel: dry run: task demo-bad-type was refused when it was received ("},
      {"no such task", {"--from-ledger", "nope"}, "mavrel: dry run: no task \"nope\" in the task ledger "},
      {"no id", {"--from-ledger"}, "--from-ledger wants a task id"},
      {"a file too", {"--from-ledger", "demo-bad-type", site.file("{}")}, "unexpected argument"},
  };
  const auto rows = site.ce.snapshot();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const DryRun dry = dryRun(site, c.args);
    EXPECT_EQ(dry.status, 2) << dry.output << dry.log;
    EXPECT_NE(dry.log.find(c.stderrHas), std::string::npos) << dry.log;
    EXPECT_EQ(dry.output.find("Statements sent"), std::string::npos) << dry.output;
  }
  EXPECT_EQ(site.ce.snapshot(), rows);
}

}  // namespace
}  // namespace mavrel
