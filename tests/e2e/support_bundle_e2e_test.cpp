// The built agent's support bundle: with a credential in every form it
// accepts planted wherever the bundle reads (the config file, the env file,
// the ledger's bodies, errors and statements, the status file, the journal,
// the unit), none shows in any member; what it cannot get is named in its
// MANIFEST; it never lands on a name that is taken.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "config/build_info.h"
#include "config/config.h"
#include "core/json.h"
#include "testing/agent_run.h"
#include "testing/read_archive.h"
#include "testing/secret_forms.h"
#include "testing/secret_site.h"
#include "testing/sync_server.h"
#include "testing/temp_dir.h"
#include "testing/text.h"

namespace mavrel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::Reply;

// Runs one statement on the database file with `bound` as its first parameter, so text full of
// quotes needs no escaping. sqlite makes the file if it does not exist. An ASSERT failing here
// leaves only this helper, and the calling test goes on with the failure recorded.
void sqliteExec(const std::string& file, const std::string& sql, const std::string& bound) {
  sqlite3* h = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &h), SQLITE_OK);
  sqlite3_stmt* st = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(h, sql.c_str(), -1, &st, nullptr), SQLITE_OK) << sqlite3_errmsg(h);
  // The bind's result is not looked at, which lets the same helper run statements without a
  // parameter: for CREATE TABLE sqlite answers SQLITE_RANGE and the step still runs.
  sqlite3_bind_text(st, 1, bound.c_str(), static_cast<int>(bound.size()), SQLITE_TRANSIENT);
  EXPECT_EQ(sqlite3_step(st), SQLITE_DONE) << sqlite3_errmsg(h);
  sqlite3_finalize(st);
  sqlite3_close(h);
}

// A program on the bundle's PATH that prints `text`.
void fakeProgram(const fs::path& dir, const std::string& name, const std::string& text) {
  // The text goes to a file beside the script and is printed with `cat`, so quotes, dollars and
  // backslashes in a credential never pass through the shell. Only the path stands in single
  // quotes, so it must not hold one itself.
  fs::create_directories(dir);
  std::ofstream(dir / (name + ".txt"), std::ios::binary) << text;
  std::ofstream(dir / name) << "#!/bin/sh\ncat '" << (dir / (name + ".txt")).string() << "'\n";
  // The script is started by name through PATH and needs its execute bit.
  fs::permissions(dir / name, fs::perms::owner_all);
}

// One finished `support-bundle` run: its exit status, its two output streams (`log` is standard
// error) and the archive unpacked in memory.
struct Bundle {
  int status;
  std::string output, log;
  std::map<std::string, testing::ArchiveMember> members;  // without the "support-bundle/" folder
};

// What the MANIFEST says of a part: its line without the name and the padding.
std::string manifestSays(const std::string& manifest, const std::string& name) {
  // Walks the text line by line. A last line without a newline ends at the text's size through the
  // min(), and the next `at` then lies past the end and stops the loop.
  for (size_t at = 0; at < manifest.size();) {
    const size_t end = std::min(manifest.find('\n', at), manifest.size());
    const std::string line = manifest.substr(at, end - at);
    // The two spaces after the name keep a longer name from matching: "ledger/" does not match a
    // line for "ledger/tasks.txt". The search for the first non-blank starts behind the name and
    // so skips padding of whatever width.
    if (line.rfind(name + "  ", 0) == 0) return line.substr(line.find_first_not_of(' ', name.size()));
    at = end + 1;
  }
  // A marker instead of an empty string, so a failed comparison tells a part left out from one
  // with other text.
  return "(not named)";
}

// The first of `args` must be the file to write: once the command name is inserted in front, it is
// args[1], which is read back as the archive.
Bundle makeBundle(const std::string& agent, std::vector<std::string> args, const testing::Environment& env) {
  args.insert(args.begin(), "support-bundle");
  testing::ChildProcess p(agent, args, env);
  // Braced initialisers run from left to right, so the process has ended before its output is
  // collected. Swapping the fields of Bundle would swap that order too.
  Bundle b{p.wait(300s), p.output(), p.errors(), {}};
  // Takes for granted that each member lies under "support-bundle/"; a shorter name would make
  // substr throw.
  for (auto& [name, m] : testing::readTarGz(args[1]))
    b.members[name.substr(std::string("support-bundle/").size())] = std::move(m);
  return b;
}

TEST(SupportBundle, NoFormShowsInAnyMemberWhereverItWasPlanted) {
  testing::TempDir tmp("e2e-bundle-secrets");
  const fs::path dir = tmp.path();
  fs::create_directories(dir / "bin");
  const std::string agent = (dir / "bin" / "mavrel").string();
  fs::copy_file(testing::kAgentPath, agent);
  const std::string db = (dir / "client.db").string();
  sqliteExec(db, "CREATE TABLE items (name TEXT)", "");
  testing::SyncServer srv;
  const std::string syncHost = srv.url("/").substr(std::string("http://").size(), srv.url("/").size() - 8);
  const bool stamped = !std::string(config::builtVersion()).empty();

  // The config file with every setting form and one client entry per
  // connection string form; the env file with the same settings as the
  // agent's variables, and one the agent does not read; a task per client.
  const testing::SecretSite site = testing::secretSite(db, syncHost, stamped);
  const std::vector<Reply>& tasks = site.tasks;
  const std::string& allValues = site.allValues;
  // A line starting with =' is a value whose variable name came out empty. The newline put in
  // front makes the first line subject to the same search.
  ASSERT_EQ(("\n" + site.envLines).find("\n='"), std::string::npos) << "a setting without its variable\n" << site.envLines;
  const std::string envFile = "# filled in\nSYNC_OLD_CLIENT_SECRET='client-S3cret-value'\n" + site.envLines;
  std::ofstream(dir / "bin" / "config.yml") << site.configYaml;
  ::chmod((dir / "bin" / "config.yml").c_str(), 0600);
  std::ofstream(dir / "env") << envFile;
  ::chmod((dir / "env").c_str(), 0600);

  // The ledger and the status file, as the agent leaves them after its tasks.
  srv.script("/sync/tasks", tasks);
  {
    // The agent is stopped before the ledger and the status file are edited below, so it cannot
    // write over what is planted. All results must be in first, since the planting only changes
    // rows that exist.
    testing::ChildProcess run(agent, {}, {{"TMPDIR", dir.string()}, {"PATH", "/usr/bin:/bin"}});
    const bool allDone = testing::waitFor([&] { return srv.count("/sync/results") >= tasks.size(); }, 60s);
    testing::AgentRun ran = testing::stopAgent(run);
    ASSERT_TRUE(allDone) << ran.log;
  }
  const std::string ledger = (dir / "bin" / "ledger.db").string();
  ASSERT_TRUE(fs::exists(ledger));
  // No WHERE clause, so the values are appended to each row. In SQL, NULL || text stays NULL, so a
  // column without a value gets nothing planted.
  sqliteExec(ledger, "UPDATE tasks SET error = error || ?1", allValues);
  sqliteExec(ledger, "UPDATE bodies SET body = body || ?1", allValues);
  sqliteExec(ledger, "UPDATE statements SET sql = sql || ?1", allValues);
  const fs::path statusFile = ledger + ".status.json";
  Json status = json::parse(testing::readFile(statusFile)).value();
  status["lastError"] = "cannot reach" + allValues;
  // Checked before the index below, which needs a first entry to plant into.
  ASSERT_FALSE(status["recent"].empty()) << status.dump();
  status["recent"][0]["error"] = "failed:" + allValues;
  std::ofstream(statusFile) << status.dump();

  // The journal and the unit, from programs that answer as systemd's would.
  const fs::path fakes = dir / "fakebin";
  std::string journal = "-- journal-marker --\n", unit = "# /lib/systemd/system/zervsync.service\n[Service]\n";
  // Numbers the variables, so each form has a name of its own (SUPPORT_PASSWORD_1,
  // SUPPORT_PASSWORD_2, ...) and no assignment replaces an earlier one.
  int k = 0;
  for (const auto& f : testing::secretForms()) {
    journal += "Dec 18 07:40:01 host mavrel[42]: " + f.value + "\n";
    unit += "Environment=\"SUPPORT_PASSWORD_" + std::to_string(++k) + "=" + f.value + "\"\n";
  }
  // Stands after the credentials: finding it in unit.txt shows that the text behind them survived
  // the masking.
  unit += "# unit-marker\n";
  fakeProgram(fakes, "journalctl", journal + "Dec 18 07:40:02 host mavrel[42]:" + allValues + "\n");
  fakeProgram(fakes, "systemctl", unit);

  const std::string out = (dir / "bundle.tar.gz").string();
  // The fake programs' folder comes first in PATH, so they are found before the system's own
  // journalctl and systemctl, while the scripts still find `cat`.
  const Bundle b = makeBundle(agent, {out, "--env-file", (dir / "env").string(), "--tasks", "50"},
                              {{"TMPDIR", dir.string()}, {"PATH", fakes.string() + ":/usr/bin:/bin"}});
  ASSERT_EQ(b.status, 0) << b.output << b.log;
  EXPECT_NE(b.output.find("support bundle written to " + out), std::string::npos) << b.output;
  struct stat st {};
  ASSERT_EQ(::stat(out.c_str(), &st), 0);
  // Only the owner may read or write the bundle; the mask drops the file type bits from st_mode.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  const std::string manifest = b.members.count("MANIFEST") ? b.members.at("MANIFEST").data : "";
  for (const char* name : {"MANIFEST", "version.txt", "check.txt", "settings.txt", "status.txt",
                           "status-beside-ledger.json", "unit.txt", "journal.txt", "ledger/tasks.txt"}) {
    EXPECT_EQ(b.members.count(name), 1u) << name << " is missing\n" << manifest;
  }
  size_t taskMembers = 0;
  for (const auto& [name, m] : b.members) {
    // The hyphen keeps "ledger/tasks.txt" out of the count, which is to be one member per task
    // served.
    if (name.rfind("ledger/task-", 0) == 0) ++taskMembers;
    if (name != "MANIFEST") {
      EXPECT_NE(manifest.find(name), std::string::npos) << name << " not in\n" << manifest;
    }
  }
  EXPECT_EQ(taskMembers, tasks.size()) << manifest;
  // A member that is not there reads as empty text, so the checks below fail with a message where
  // at() would throw.
  auto member = [&](const char* name) { return b.members.count(name) ? b.members.at(name).data : ""; };
  // These checks show that the members hold real content. Without them an empty bundle would pass
  // the search for credentials below.
  EXPECT_NE(member("journal.txt").find("-- journal-marker --"), std::string::npos);
  EXPECT_NE(member("unit.txt").find("# unit-marker"), std::string::npos);
  EXPECT_NE(member("check.txt").find("configuration check"), std::string::npos) << member("check.txt");
  EXPECT_NE(member("check.txt").find("OK    token: received from"), std::string::npos) << member("check.txt");
  EXPECT_NE(member("version.txt").find("platform: "), std::string::npos);
  EXPECT_NE(member("ledger/tasks.txt").find("t-upload"), std::string::npos) << member("ledger/tasks.txt");
  EXPECT_NE(member("status.txt").find("last tasks (task ledger):"), std::string::npos) << member("status.txt");
  // The variable the agent does not read is still listed by name; its value is among the things
  // the loops below look for.
  EXPECT_NE(member("settings.txt").find("SYNC_OLD_CLIENT_SECRET"), std::string::npos) << member("settings.txt");

  for (const auto& f : testing::secretForms()) {
    for (const std::string& text : testing::mustNotShow(f)) {
      for (const auto& [name, m] : b.members)
        EXPECT_EQ(m.data.find(text), std::string::npos) << f.name << ": " << text << " in " << name << "\n" << m.data;
      EXPECT_EQ((b.output + b.log).find(text), std::string::npos) << f.name << ": " << text << "\n"
                                                                  << b.output << b.log;
    }
  }
}

// Without a ledger, a journal, a unit or a status, the bundle is still made
// and its MANIFEST says why each is missing; a name that is taken (a file, a
// link) is refused with status 1 and left as it was.
TEST(SupportBundle, MissingPartsAreNamedAndATakenNameIsRefused) {
  // PATH leads to an empty folder, so no journalctl can be found, and RUNTIME_DIRECTORY to one
  // that is not created, so it holds no status.json. No config file is written beside the agent
  // either.
  testing::TempDir tmp("e2e-bundle-missing");
  const fs::path dir = tmp.path();
  fs::create_directories(dir / "bin");
  fs::create_directories(dir / "nothing");
  const std::string agent = (dir / "bin" / "mavrel").string();
  fs::copy_file(testing::kAgentPath, agent);
  const testing::Environment env = {
      {"TMPDIR", dir.string()}, {"PATH", (dir / "nothing").string()}, {"RUNTIME_DIRECTORY", (dir / "run").string()}};
  const std::string out = (dir / "bundle.tar.gz").string();

  const Bundle b = makeBundle(agent, {out, "--offline"}, env);
  ASSERT_EQ(b.status, 0) << b.output << b.log;
  const std::string manifest = b.members.count("MANIFEST") ? b.members.at("MANIFEST").data : "";
  EXPECT_EQ(manifestSays(manifest, "journal.txt"), "missing: journalctl: not found") << manifest;
  EXPECT_EQ(manifestSays(manifest, "status.json"),
            "missing: " + (dir / "run" / "status.json").string() + " does not exist")
      << manifest;
  // A failing check does not fail the bundle: its exit status goes into the MANIFEST and its
  // output is still a member, as the count below confirms.
  EXPECT_EQ(manifestSays(manifest, "check.txt"), "mavrel --check --offline (exit status 78)") << manifest;
  EXPECT_EQ(manifestSays(manifest, "ledger/").rfind("missing: ", 0), 0u) << manifest;
  EXPECT_NE(manifestSays(manifest, "unit.txt"), "(not named)") << manifest;
  EXPECT_EQ(b.members.count("ledger/tasks.txt"), 0u);
  EXPECT_EQ(b.members.count("check.txt"), 1u);

  // Kept to show afterwards that the refused run did not touch the bundle already there.
  const std::string first = testing::readFile(out);
  const std::string elsewhere = (dir / "elsewhere").string();
  // The link's target does not exist. Opening the link for writing in the ordinary way would
  // create `elsewhere`, so its absence at the end shows the link was not followed.
  fs::create_symlink(elsewhere, dir / "link.tar.gz");
  struct Case {
    const char* name;
    std::string path;
  } cases[] = {{"an existing bundle", out}, {"a link to a name not yet made", (dir / "link.tar.gz").string()}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::ChildProcess p(agent, {"support-bundle", c.path, "--offline"}, env);
    EXPECT_EQ(p.wait(120s), 1) << p.output() << p.errors();
    EXPECT_NE(p.errors().find("mavrel: support bundle: create " + c.path + ": file exists"), std::string::npos)
        << p.errors();
  }
  // Compared inside EXPECT_TRUE, so a failure does not print the archive's bytes.
  EXPECT_TRUE(testing::readFile(out) == first);
  EXPECT_FALSE(fs::exists(elsewhere));

  testing::ChildProcess usage(agent, {"support-bundle"}, env);
  // Wrong usage ends with 2, apart from the 1 of a bundle that could not be created.
  EXPECT_EQ(usage.wait(10s), 2);
  EXPECT_NE(usage.errors().find("support-bundle wants the file to write"), std::string::npos) << usage.errors();
}

}  // namespace
}  // namespace mavrel
