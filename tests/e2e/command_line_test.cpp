// The built agent asked something from the command line: --version, --help,
// a wrong argument, and --check against devcloud and real databases.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "testing/agent_run.h"
#include "testing/ce_database.h"
#include "testing/local_server.h"
#include "testing/temp_dir.h"
#include "testing/text.h"

namespace mavrel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(CommandLine, VersionHelpAndAWrongArgument) {
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* stdoutHas;
    const char* stderrHas;
  } cases[] = {
      {{"--version"}, 0, "platform: linux-", ""},
      {{"--help"}, 0, "usage: mavrel [--config PATH] [--env-file PATH]", ""},
      {{"--bogus"}, 2, "", "mavrel: unknown argument \"--bogus\"\n\nusage: mavrel"},
      {{"--check", "extra"}, 2, "", "usage: mavrel"},
      {{"--offline"}, 2, "", "mavrel: --offline goes with --check"},
      {{"--version", "--config", "x"}, 2, "", "mavrel: --config and --env-file go with the agent, --check or status"},
      {{"status", "--max-outage", "soon"}, 2, "", "mavrel: \"soon\" is not a duration (90s, 15m, 2h)"},
  };
  for (const auto& c : cases) {
    testing::ChildProcess p(testing::kAgentPath, c.args, {});
    EXPECT_EQ(p.wait(10s), c.status) << c.args[0];
    EXPECT_NE(p.output().find(c.stdoutHas), std::string::npos) << c.args[0] << "\n" << p.output();
    EXPECT_NE(p.errors().find(c.stderrHas), std::string::npos) << c.args[0] << "\n" << p.errors();
    // Never the agent itself: no configuration loaded, nothing started.
    EXPECT_EQ(p.errors().find("Starting synchronization process"), std::string::npos) << p.errors();
  }
  testing::ChildProcess v(testing::kAgentPath, {"--version"}, {});
  v.wait(10s);
  EXPECT_EQ(v.output().rfind("mavrel ", 0), 0u) << v.output();
  EXPECT_NE(v.output().find("libraries: libcurl "), std::string::npos) << v.output();
}

// devcloud with one task that --check must leave alone, and a copy of the
// agent in a folder of its own so that each case can give its config.yml.
class Check : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir_ / "bin");
    fs::copy_file(testing::kAgentPath, agent(), fs::copy_options::overwrite_existing);
    db_ = (dir_ / "client.db").string();
    // A ComputerEase company, as the check proves each client's database to be.
    sqlite3* h = nullptr;
    ASSERT_EQ(sqlite3_open(db_.c_str(), &h), SQLITE_OK);
    const std::string company =
        computerease::testing::readSourceFile("tools/devcloud/sample-data/computerease-schema.sql") +
        computerease::testing::readSourceFile("tools/devcloud/sample-data/computerease-seed.sql");
    ASSERT_EQ(sqlite3_exec(h, ("CREATE TABLE items (name TEXT);" + company).c_str(), nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(h);
    std::ofstream(dir_ / "task.json") << R"({"id":"untouched","type":"INSERT","command":"DELETE FROM items"})";
    cloud_ = std::make_unique<testing::ChildProcess>(
        testing::kDevcloudPath,
        std::vector<std::string>{"--port", "0", "--port-file", (dir_ / "port").string(), "--tasks",
                                 (dir_ / "task.json").string(), "--client-id", "check-agent", "--client-secret",
                                 kSecret},
        std::map<std::string, std::string>{});
    for (int i = 0; i < 200 && testing::readFile(dir_ / "port").empty(); ++i) std::this_thread::sleep_for(50ms);
    std::string port = testing::readFile(dir_ / "port");
    ASSERT_FALSE(port.empty()) << cloud_->errors();
    base_ = "http://127.0.0.1:" + port.substr(0, port.find('\n'));
  }
  void TearDown() override {
    cloud_->signal(SIGTERM);
    cloud_->wait(10s);
    EXPECT_EQ(cloud_->output().find("task handed out"), std::string::npos) << "--check polled a task";
  }
  std::string agent() const { return (dir_ / "bin" / "mavrel").string(); }
  std::string configPath() const { return (dir_ / "bin" / "config.yml").string(); }
  void writeConfig(const std::string& yaml) {
    std::ofstream(configPath()) << yaml;
    ::chmod(configPath().c_str(), 0600);
  }
  std::map<std::string, std::string> syncEnv(const std::string& secret = kSecret) const {
    return {{"SYNC_API_URL", base_}, {"SYNC_CLIENT_ID", "check-agent"}, {"SYNC_CLIENT_SECRET", secret},
            {"SYNC_AGENT_ID", "agent-9"}, {"DBDRIVER", "sqlite3"}, {"DBSTRING", db_}};
  }

  static constexpr const char* kSecret = "devcloud-s3cr3t-value";
  testing::TempDir tmp_{"e2e-check"};
  fs::path dir_ = tmp_.path();
  std::string db_, base_;
  std::unique_ptr<testing::ChildProcess> cloud_;
};

TEST_F(Check, EachSetupGetsOneLinePerCheckAndTheRightStatus) {
  const std::string dbBefore = testing::readFile(db_);
  struct Case {
    const char* name;
    std::string config;  // "" = no config.yml
    std::map<std::string, std::string> env;
    int status;
    std::vector<std::string> lines;
  };
  auto withEnv = [](std::map<std::string, std::string> env, std::map<std::string, std::string> more) {
    for (auto& [k, v] : more) env[k] = v;
    return env;
  };
  std::vector<Case> cases = {
      {"everything from the environment works",
       "",
       syncEnv(),
       0,
       {"OK    config file: none at " + configPath(), "      setting Sync.ClientSecret = **** (set) (variable SYNC_CLIENT_SECRET)",
        "OK    transport: HTTP sync, API " + base_ + ", client id check-agent, agent id agent-9",
        "OK    token: received from " + base_ + "/oauth2/token",
        "OK    database of entry 1: sqlite3 " + db_ + ", ODBC driver none (SQLite library ",
        "      updates: disabled", "      all checks passed"}},
      {"secret and client databases from the file",
       "Sync:\n  ApiUrl: " + base_ + "\n  ClientID: check-agent\n  ClientSecret: " + kSecret +
           "\nClientConfigs:\n  - ClientID: c1\n    DBDriver: odbc\n    DBString: Driver=SQLite3;Database=" + db_ +
           ";PWD=odbc-pa55\n",
       {},
       0,
       {"OK    config file: " + configPath() + " parsed", "      setting Sync.ClientSecret = **** (set) (file)",
        "      client entry 1: ClientID \"c1\", DBDriver odbc, DBString Driver=SQLite3;Database=" + db_ + ";PWD=****",
        "OK    token: received from ",
        "OK    database of client \"c1\": odbc database " + db_ + ", ODBC driver SQLite3, SELECT 1 answered",
        "      all checks passed"}},
      {"a wrong client secret",
       "",
       syncEnv("wr0ng-s3cr3t-value"),
       1,
       {"FAIL  token: http 401: oauth2 token request: ", "OK    database of entry 1: ", "      1 check(s) failed"}},
      {"an unreachable database server",
       "",
       withEnv(syncEnv(), {{"DBDRIVER", "sqlserver"},
                           {"DBSTRING", "sqlserver://sa:Pa55-word@127.0.0.1:1?database=ce&connection+timeout=3"}}),
       1,
       {"OK    token: ", "FAIL  database of entry 1: sqlserver 127.0.0.1:1, database ce: "}},
      {"a database file that is not there",
       "",
       withEnv(syncEnv(), {{"DBSTRING", (dir_ / "missing" / "x.db").string()}}),
       1,
       {"FAIL  database of entry 1: sqlite3 " + (dir_ / "missing" / "x.db").string() + ": no such database file"}},
      {"a mistyped database file beside the real one",
       "",
       withEnv(syncEnv(), {{"DBSTRING", (dir_ / "client-typo.db").string()}}),
       1,
       {"FAIL  database of entry 1: sqlite3 " + (dir_ / "client-typo.db").string() + ": no such database file"}},
      {"attachment folders below the DBQ data folder",
       "",
       withEnv(syncEnv(), {{"DBDRIVER", "odbc"},
                           {"DBSTRING", "Driver=SQLite3;Database=" + db_ + ";DBQ=" + (dir_ / "cedata").string()}}),
       1,
       {"OK    attachments (PURCHASE_ORDER): " + (dir_ / "cedata/ic/po.att/AutoEmail").string() + " is writable",
        "FAIL  attachments (INVOICE): " + (dir_ / "cedata/ap/vouchers.att/AutoEmail").string() + " is not a folder"}},
      {"a malformed config file",
       "Sync:\n  ApiUrl: " + base_ + "\n\tClientID: check-agent\n",
       syncEnv(),
       1,
       {"FAIL  config file: config file " + configPath() + ": line 3, column 1: "}},
      {"a misspelled key",
       "Sync:\n  ClientSecert: " + std::string(kSecret) + "\n",
       withEnv(syncEnv(), {}),
       1,
       {"FAIL  config key: config file " + configPath() +
            ": line 2, column 3: unknown key \"Sync.ClientSecert\", did you mean \"Sync.ClientSecret\"? (the agent "
            "ignores it)",
        "OK    token: "}},
  };
  fs::create_directories(dir_ / "cedata/ic/po.att/AutoEmail");
  for (const auto& c : cases) {
    fs::remove(configPath());
    if (!c.config.empty()) writeConfig(c.config);
    testing::ChildProcess p(agent(), {"--check"}, c.env);
    int status = p.wait(60s);
    const std::string out = p.output(), err = p.errors();
    EXPECT_EQ(status, c.status) << c.name << "\n" << out << err;
    for (const auto& want : c.lines) {
      bool found = out.find("\n" + want) != std::string::npos || out.rfind(want, 0) == 0;
      EXPECT_TRUE(found) << c.name << ": missing line starting " << want << "\n" << out;
    }
    for (const char* secret : {kSecret, "wr0ng-s3cr3t-value", "Pa55-word", "odbc-pa55"}) {
      EXPECT_EQ(out.find(secret), std::string::npos) << c.name << ": " << secret << " printed\n" << out;
      EXPECT_EQ(err.find(secret), std::string::npos) << c.name << ": " << secret << " printed\n" << err;
    }
  }
  EXPECT_EQ(testing::readFile(db_), dbBefore) << "--check wrote into the client database";
  EXPECT_FALSE(fs::exists(dir_ / "missing")) << "--check created a database";
  EXPECT_FALSE(fs::exists(dir_ / "client-typo.db")) << "--check created a database";
}

TEST_F(Check, TheEnvFileTheSampleAndTheOfflineCheck) {
  const std::string envFile = (dir_ / "env").string();
  std::ofstream(envFile) << "# as the package writes it, with the secret filled in\nSYNC_CLIENT_SECRET=" << kSecret << "\n";
  const std::string typoFile = (dir_ / "env-typo").string();
  std::ofstream(typoFile) << "SYNC_CLIENT_SECRT=" << kSecret << "\nHTTPS_PROXY=\nAWS_REGION=eu-west-1\n";
  const std::string sample = testing::readFile(fs::path(MAVREL_SOURCE_DIR) / "packaging/config.yml.sample");
  auto withoutSecret = syncEnv();
  withoutSecret.erase("SYNC_CLIENT_SECRET");
  struct Case {
    const char* name;
    std::string config;
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    int status;
    std::vector<std::string> lines;
    size_t fails;  // FAIL lines, or placeholder FAIL lines when the case names placeholders
  };
  std::vector<Case> cases = {
      {"the secret only in the env file",
       "",
       {"--check", "--env-file", envFile},
       withoutSecret,
       0,
       {"OK    env file: " + envFile + " read", "OK    token: received from ", "      all checks passed"},
       0},
      {"a misspelt variable in the env file, beside libcurl's and the AWS tools' own",
       "",
       {"--check", "--env-file", typoFile},
       withoutSecret,
       1,
       {"FAIL  env variable: env file " + typoFile +
            ": unknown variable \"SYNC_CLIENT_SECRT\", did you mean \"SYNC_CLIENT_SECRET\"? (the agent ignores it)",
        "FAIL  transport: incomplete HTTP sync configuration: missing Sync.ClientSecret"},
       2},
      {"offline: a misspelt variable is a note",
       "",
       {"--check", "--offline", "--env-file", typoFile},
       syncEnv(),
       0,
       {"      note: env file " + typoFile +
        ": unknown variable \"SYNC_CLIENT_SECRT\", did you mean \"SYNC_CLIENT_SECRET\"? (the agent ignores it)"},
       0},
      {"an env file that is not there",
       "",
       {"--check", "--env-file=" + (dir_ / "none").string()},
       syncEnv(),
       1,
       {"FAIL  env file: env file " + (dir_ / "none").string() + ": cannot be read: No such file or directory"},
       1},
      {"the untouched sample config: one failure per placeholder",
       sample,
       {"--check"},
       {},
       1,
       {"FAIL  setting Sync.ApiUrl: still the sample's placeholder (file); put in this site's value",
        "FAIL  setting Sync.ClientID: still the sample's placeholder (file)",
        "FAIL  setting DBString: still the sample's placeholder (file)",
        "FAIL  transport: incomplete HTTP sync configuration: missing Sync.ClientSecret"},
       3},
      {"offline: no usable transport",
       "",
       {"--check", "--offline"},
       {},
       78,
       {"FAIL  transport: SQS configuration requires non-empty Queues.Receive and Queues.Send",
        "      1 check(s) failed: the agent could not poll"},
       1},
      {"offline: the sample's placeholders for the cloud, a note for the database",
       sample,
       {"--check", "--offline"},
       {{"SYNC_CLIENT_SECRET", kSecret}},
       78,
       {"FAIL  setting Sync.ApiUrl: still the sample's placeholder (file)", "      note: DBString still holds the sample's placeholder (file)"},
       2},
      {"offline: a malformed file is ignored as the agent ignores it",
       "Sync:\n\tbroken\n",
       {"--check", "--offline"},
       syncEnv(),
       0,
       {"OK    transport: HTTP sync, API " + base_, "      the agent can start polling"},
       0},
      {"offline: a --config that is not there",
       "",
       {"--check", "--offline", "--config", (dir_ / "elsewhere.yml").string()},
       syncEnv(),
       78,
       {"FAIL  config file: " + (dir_ / "elsewhere.yml").string() + " does not exist"},
       1},
  };
  for (const auto& c : cases) {
    fs::remove(configPath());
    if (!c.config.empty()) writeConfig(c.config);
    testing::ChildProcess p(agent(), c.args, c.env);
    int status = p.wait(60s);
    const std::string out = p.output();
    EXPECT_EQ(status, c.status) << c.name << "\n" << out << p.errors();
    for (const auto& want : c.lines) {
      bool found = out.find("\n" + want) != std::string::npos || out.rfind(want, 0) == 0;
      EXPECT_TRUE(found) << c.name << ": missing line starting " << want << "\n" << out;
    }
    const std::string counted = std::string(c.name).find("placeholder") != std::string::npos
                                    ? "still the sample's placeholder"
                                    : "\nFAIL  ";
    size_t fails = 0;
    for (size_t at = out.find(counted); at != std::string::npos; at = out.find(counted, at + 1)) ++fails;
    EXPECT_EQ(fails, c.fails) << c.name << "\n" << out;
    EXPECT_EQ(out.find(kSecret), std::string::npos) << c.name << "\n" << out;
  }
}

// What SELECT 1 let pass: a database that is not the ComputerEase company the
// writers need, and a proxy only the env file names (the service's road),
// each a case with the lines it must print.
TEST_F(Check, TheServicesRoadAndTheWritersTables) {
  auto copyOfDb = [&](const std::string& name, const std::string& change) {
    const std::string path = (dir_ / name).string();
    fs::copy_file(db_, path, fs::copy_options::overwrite_existing);
    sqlite3* h = nullptr;
    EXPECT_EQ(sqlite3_open(path.c_str(), &h), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(h, change.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << change;
    sqlite3_close(h);
    return path;
  };
  const std::string noItems = copyOfDb("no-icpoitem.db", "DROP TABLE icpoitem; DROP TABLE icpodist"),
                    noCounter = copyOfDb("no-counter.db", "DELETE FROM jcunique"), empty = (dir_ / "empty.db").string(),
                    sqlOnly = (dir_ / "sql-only.db").string();
  std::ofstream{empty};
  {
    sqlite3* h = nullptr;
    EXPECT_EQ(sqlite3_open(sqlOnly.c_str(), &h), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(h, "CREATE TABLE items (name TEXT)", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(h);
  }

  // A forwarding proxy: it passes what it is asked for to devcloud, whatever
  // host the request names, so a request that reaches the cloud went through it.
  testing::LocalServer proxy;
  std::mutex seenMu;
  std::vector<std::string> seen;
  proxy.srv.Post(".*", [&](const httplib::Request& req, httplib::Response& res) {
    {
      std::lock_guard lock(seenMu);
      seen.push_back(req.method + " " + req.target);
    }
    httplib::Client cloud(base_);
    const auto path = req.target.substr(req.target.find('/', req.target.find("://") + 3));
    auto answer = cloud.Post(path, req.headers, req.body, req.get_header_value("Content-Type"));
    if (!answer) {
      res.status = 502;
      return;
    }
    res.status = answer->status;
    res.set_content(answer->body, answer->get_header_value("Content-Type"));
  });
  proxy.start();
  const std::string proxyEnv = (dir_ / "proxy-env").string();
  std::ofstream(proxyEnv) << "SYNC_CLIENT_SECRET=" << kSecret
                          << "\nhttp_proxy=http://site-user:pr0xy-pa55@127.0.0.1:" << proxy.port() << "\n";
  // No such host: only the proxy knows where the cloud is.
  const std::string unreachable = "http://cloud.mavrel-test.invalid";

  auto env = [&](std::map<std::string, std::string> more) {
    auto e = syncEnv();
    for (auto& [k, v] : more) e[k] = v;
    return e;
  };
  auto proxied = env({{"SYNC_API_URL", unreachable}});
  proxied.erase("SYNC_CLIENT_SECRET");
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    int status;
    std::vector<std::string> lines;
  } cases[] = {
      {"the sample company passes",
       {"--check"},
       syncEnv(),
       0,
       {"OK    ComputerEase tables of entry 1: 23 tables readable, job-cost counter jcunique at 1000, equipment "
        "counter ecunique at 1000",
        "      proxy for " + base_ + "/oauth2/token: none (no proxy variable is set)", "      all checks passed"}},
      {"missing tables are named",
       {"--check"},
       env({{"DBSTRING", noItems}}),
       1,
       {"OK    database of entry 1: sqlite3 " + noItems,
        "FAIL  ComputerEase tables of entry 1: 2 of 23 tables missing or unreadable: icpoitem, icpodist (no such "
        "table: icpoitem) (a ComputerEase task for this entry would fail)",
        "      1 check(s) failed"}},
      {"a missing counter row",
       {"--check"},
       env({{"DBSTRING", noCounter}}),
       1,
       {"FAIL  ComputerEase tables of entry 1: no row in jcunique (the job-cost counter) (a ComputerEase task for "
        "this entry would fail)"}},
      {"an empty file answers SELECT 1 and still fails",
       {"--check"},
       env({{"DBSTRING", empty}}),
       1,
       {"OK    database of entry 1: sqlite3 " + empty + ", ODBC driver none",
        "FAIL  ComputerEase tables of entry 1: the database holds no table at all (an empty file?) (a ComputerEase "
        "task for this entry would fail)"}},
      // A site whose tasks are SQL queries and commands alone.
      {"a database without any of the writers' tables is no company, and passes",
       {"--check"},
       env({{"DBSTRING", sqlOnly}}),
       0,
       {"      ComputerEase tables of entry 1: none: not a ComputerEase company; SQL tasks can use this entry, "
        "ComputerEase tasks would fail (none of the 23 tables the writers use can be read (no such table: ",
        "      all checks passed"}},
      {"a proxy named only in the env file carries the check's cloud request",
       {"--check", "--env-file", proxyEnv},
       proxied,
       0,
       {"OK    env file: " + proxyEnv + " read",
        "      proxy for " + unreachable + "/oauth2/token: http://127.0.0.1:" + std::to_string(proxy.port()) +
            " (variable http_proxy; its user and password are not shown)",
        "OK    token: received from " + unreachable + "/oauth2/token", "      all checks passed"}},
  };
  for (const auto& c : cases) {
    fs::remove(configPath());
    {
      std::lock_guard lock(seenMu);
      seen.clear();
    }
    testing::ChildProcess p(agent(), c.args, c.env);
    const int status = p.wait(60s);
    const std::string out = p.output();
    EXPECT_EQ(status, c.status) << c.name << "\n" << out << p.errors();
    for (const auto& want : c.lines) {
      bool found = out.find("\n" + want) != std::string::npos || out.rfind(want, 0) == 0;
      EXPECT_TRUE(found) << c.name << ": missing line starting " << want << "\n" << out;
    }
    for (const char* secret : {kSecret, "pr0xy-pa55", "site-user"})
      EXPECT_EQ(out.find(secret), std::string::npos) << c.name << ": " << secret << " printed\n" << out;
    std::lock_guard lock(seenMu);
    const bool viaProxy = c.args.size() > 1;
    EXPECT_EQ(seen,
              viaProxy ? std::vector<std::string>{"POST " + unreachable + "/oauth2/token"} : std::vector<std::string>{})
        << c.name;
  }
  EXPECT_EQ(fs::file_size(empty), 0u) << "--check wrote into the empty file";
}

TEST_F(Check, OfflineOpensNoSocket) {
  // Without a network namespace of its own the check could still be proven
  // offline by the failure of any connection; unshare gives it none at all.
  testing::ChildProcess probe("/usr/bin/unshare", {"-n", "true"}, {});
  if (probe.wait(10s) != 0) GTEST_SKIP() << "unshare -n is not allowed here";
  std::map<std::string, std::string> env = syncEnv();
  testing::ChildProcess p("/usr/bin/unshare", {"-n", agent(), "--check", "--offline"}, env);
  EXPECT_EQ(p.wait(20s), 0) << p.output() << p.errors();
  EXPECT_NE(p.output().find("      the agent can start polling"), std::string::npos) << p.output();
}

// As the unit's ExecStartPre= the check writes into the journal's stream:
// its FAIL lines must reach `journalctl -p err` (the stream's own priority is
// info), and nothing else may claim that priority. A stream that JOURNAL_STREAM
// does not name (a child that inherited the variable) gets plain lines.
TEST_F(Check, OnTheJournalStreamFailuresCarryTheErrorPriority) {
  writeConfig(testing::readFile(fs::path(MAVREL_SOURCE_DIR) / "packaging/config.yml.sample"));
  const std::string stream = (dir_ / "stream").string(), other = (dir_ / "other").string();
  std::ofstream(stream).close();
  std::ofstream(other).close();
  auto devIno = [](const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
  };
  struct Case {
    const char* name;
    std::string journalStream;
    const char* failPrefix;
  } cases[] = {
      {"standard output is the journal's stream", devIno(stream), "<3>FAIL  "},
      {"the variable names another stream", devIno(other), "FAIL  "},
  };
  for (const auto& c : cases) {
    testing::ChildProcess p("/bin/sh", {"-c", "exec \"$0\" --check --offline >\"$1\"", agent(), stream},
                            {{"JOURNAL_STREAM", c.journalStream}});
    EXPECT_EQ(p.wait(20s), 78) << c.name << "\n" << p.errors();
    std::istringstream out(testing::readFile(stream));
    size_t fails = 0;
    for (std::string line; std::getline(out, line);) {
      if (line.find("FAIL  ") == std::string::npos) {
        EXPECT_NE(line.rfind("<", 0), 0u) << c.name << ": " << line;
        continue;
      }
      ++fails;
      EXPECT_EQ(line.rfind(c.failPrefix, 0), 0u) << c.name << ": " << line;
    }
    EXPECT_GE(fails, 2u) << c.name << "\n" << testing::readFile(stream);
  }
}

// The same for a variable of the env file that looks like a setting; what it
// carries for libcurl is left alone.
TEST(AgentStart, AMistypedKeyOrEnvFileVariableIsAWarning) {
  testing::TempDir tmp("e2e-key");
  const fs::path dir = tmp.path();
  std::ofstream(dir / "elsewhere.yml") << "Sync:\n  ApiUrl: http://127.0.0.1:1\n  ClientSecert: x\n";
  std::ofstream(dir / "env") << "SYNC_CLIENT_SECRT=x\nNO_PROXY=localhost\n";
  testing::ChildProcess agent(testing::kAgentPath,
                              {"--config", (dir / "elsewhere.yml").string(), "--env-file", (dir / "env").string()},
                              {{"LedgerPath", (dir / "ledger.db").string()}});
  EXPECT_EQ(agent.wait(20s), 1);
  const std::string err = agent.errors();
  EXPECT_NE(err.find("config file " + (dir / "elsewhere.yml").string() +
                     ": line 3, column 3: unknown key \"Sync.ClientSecert\", did you mean \"Sync.ClientSecret\"? (ignored)"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("config file " + (dir / "elsewhere.yml").string() + ", transport none usable"), std::string::npos)
      << err;
  EXPECT_NE(err.find("env file " + (dir / "env").string() +
                     ": unknown variable \"SYNC_CLIENT_SECRT\", did you mean \"SYNC_CLIENT_SECRET\"? (ignored)"),
            std::string::npos)
      << err;
  EXPECT_EQ(err.find("NO_PROXY"), std::string::npos) << err;
}

}  // namespace
}  // namespace mavrel
