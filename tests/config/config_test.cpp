/*
 * Checks how settings are merged from config.yml and environment variables, which transport setups
 * are accepted and which client entry an id selects. The loading tests put a file into a temporary
 * directory and variables into a map, then call load(), which passes both to loadConfig. File and
 * map must be filled before that call. Log output is captured from the start, so tests can also
 * check what was announced. The client lookup at the end needs none of this and works on a Config
 * built by hand.
 */
#include "config/config.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "testing/capture.h"
#include "testing/temp_dir.h"

namespace mavrel::config {
namespace {

namespace fs = std::filesystem;

class ConfigLoad : public ::testing::Test {
 protected:
  // The temporary stream closes at the end of the statement, so the text is on disk before load()
  // reads it. A second call replaces the earlier file.
  void writeFile(const std::string& yaml) { std::ofstream(dir_ / "config.yml") << yaml; }

  Expected<Config> load() {
    // A missing name gives a null pointer and an empty value gives an empty string, so the tests
    // can tell unset from set but empty. The pointers refer into env_, which must not change while
    // loading.
    return loadConfig(dir_.string(), [this](const char* name) -> const char* {
      auto it = env_.find(name);
      return it == env_.end() ? nullptr : it->second.c_str();
    });
  }

  testing::TempDir tmp_{"config"};
  // Initialized from tmp_, so it has to be declared after it.
  fs::path dir_ = tmp_.path();
  std::map<std::string, std::string> env_;
  testing::CaptureOutput out_;
};

TEST_F(ConfigLoad, NothingGivenGivesDefaultsAndTheSqsMessage) {
  auto c = load();
  ASSERT_TRUE(c) << c.error().text();
  EXPECT_EQ(str(c->DBDriver), "sqlserver");
  // With no client list in a file, one entry is made from the top-level settings; it has no id and
  // takes the default driver.
  ASSERT_EQ(c->ClientConfigs.size(), 1u);
  EXPECT_FALSE(c->ClientConfigs[0].ClientID);
  EXPECT_EQ(str(c->ClientConfigs[0].DBDriver), "sqlserver");
  EXPECT_FALSE(c->ClientConfigs[0].DBString);
  EXPECT_FALSE(c->Sync);
  EXPECT_EQ(ValidateTransportConfig(*c).text(), "SQS configuration requires non-empty Queues.Receive and Queues.Send");
  auto lines = out_.logLines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "Version:  " + Version());
  EXPECT_EQ(lines[1], "Configs loaded");
}

TEST_F(ConfigLoad, TransportValidation) {
  // One Sync setting, even the agent id alone, selects HTTP, which then needs URL, client id and
  // secret. Queues given beside a complete Sync do no harm. Without any Sync setting both queues
  // are required.
  struct Case {
    std::map<std::string, std::string> env;
    const char* want;  // empty: valid
  } cases[] = {
      {{{"SYNC_AGENT_ID", "a"}}, "incomplete HTTP sync configuration: missing Sync.ApiUrl, Sync.ClientID, Sync.ClientSecret"},
      {{{"SYNC_API_URL", "http://x"}, {"SYNC_CLIENT_ID", "id"}},
       "incomplete HTTP sync configuration: missing Sync.ClientSecret"},
      {{{"SYNC_API_URL", "http://x"}, {"SYNC_CLIENT_ID", "id"}, {"SYNC_CLIENT_SECRET", "s"}}, ""},
      {{{"SYNC_API_URL", "http://x"}, {"SYNC_CLIENT_ID", "id"}, {"SYNC_CLIENT_SECRET", "s"}, {"QUEUES_RECEIVE", "r"}}, ""},
      {{{"QUEUES_RECEIVE", "r"}, {"QUEUES_SEND", "s"}}, ""},
      {{{"QUEUES_RECEIVE", "r"}}, "SQS configuration requires non-empty Queues.Receive and Queues.Send"},
  };
  for (const auto& tc : cases) {
    env_ = tc.env;
    auto c = load();
    ASSERT_TRUE(c);
    EXPECT_EQ(ValidateTransportConfig(*c).text(), tc.want);
  }
}

TEST_F(ConfigLoad, EnvironmentWinsAndEmptyVariablesCountAsUnset) {
  // The keys are written in mixed case on purpose, since file keys are matched without regard to
  // it.
  writeFile(
      "sync:\n  APIURL: http://file\n  clientid: file-id\nDbString: file-db\nqueues:\n  Receive: r\n  send: s\n"
      "aws:\n  key: k\n");
  env_ = {{"SYNC_API_URL", ""},             // empty: the file's value stays
          {"SYNC_CLIENTID", "auto-id"},     // automatic name is consulted first...
          {"SYNC_CLIENT_ID", "explicit-id"},  // ...before the explicit one
          {"DBString", "env-db"},
          {"AWS_SECRET_ACCESS_KEY", "secret"}};
  auto c = load();
  ASSERT_TRUE(c) << c.error().text();
  EXPECT_EQ(str(c->Sync->ApiUrl), "http://file");
  EXPECT_EQ(str(c->Sync->ClientID), "auto-id");
  EXPECT_EQ(str(c->DBString), "env-db");
  EXPECT_EQ(str(c->Queues->Receive), "r");
  EXPECT_EQ(str(c->Queues->Send), "s");
  EXPECT_EQ(str(c->AWS->Key), "k");
  // The key comes from the file and the secret from the environment, so a section is merged value
  // by value and not replaced as a whole.
  EXPECT_EQ(str(c->AWS->Secret), "secret");
  // The client entry is made after the merge, so it holds env-db and not the file's file-db.
  EXPECT_EQ(str(c->ClientConfigs.at(0).DBString), "env-db");
  EXPECT_EQ(out_.logLines().at(1), "Config file found");
}

TEST_F(ConfigLoad, DatabaseTimeLimitsFromFileAndEnvironment) {
  writeFile("DBQueryTimeout: 30\nDBLoginTimeout: 5\n");
  // Overrides just the login limit; the query limit keeps the file's 30. Both stay text at this
  // stage.
  env_ = {{"DBLoginTimeout", "7"}};
  auto c = load();
  ASSERT_TRUE(c) << c.error().text();
  EXPECT_EQ(str(c->DBQueryTimeout), "30");
  EXPECT_EQ(str(c->DBLoginTimeout), "7");
}

TEST_F(ConfigLoad, MalformedFileIsIgnoredButAnnounced) {
  writeFile("sync: [unclosed\n  : : :\n");
  env_ = {{"QUEUES_RECEIVE", "r"}};
  auto c = load();
  ASSERT_TRUE(c) << c.error().text();
  EXPECT_EQ(str(c->Queues->Receive), "r");
  EXPECT_EQ(out_.logLines().at(1), "Config file found");
  // The reason is logged with its place, so that the failures that follow can be explained.
  const std::string path = (dir_ / "config.yml").string();
  // Compared only up to the column, whose number is left to the YAML parser.
  EXPECT_EQ(out_.logLines().at(2).rfind("config file " + path + ": line 2, column ", 0), 0u) << out_.logText();
  EXPECT_NE(out_.logLines().at(2).find("going on with the environment alone"), std::string::npos);
  // The path is still reported although the contents were dropped.
  EXPECT_EQ(configFilePath(), path);
}

TEST_F(ConfigLoad, ValuesThatDoNotFitTheRecordFail) {
  // Each text is valid YAML of the wrong shape: text for a section, a map for a text, text for a
  // list. Unlike a syntax error, this makes loading fail.
  for (const char* yaml : {"sync: just-a-text\n", "DBString:\n  nested: map\n", "ClientConfigs: text\n"}) {
    writeFile(yaml);
    EXPECT_FALSE(load()) << yaml;
  }
}

TEST_F(ConfigLoad, ClientEntriesComeFromTheFileInOrder) {
  writeFile(
      "DBDriver: odbc\nclientconfigs:\n"
      "  - clientid: a\n    dbdriver: sqlite3\n    dbstring: /first\n"
      "  - ClientID: a\n    DBString: /second\n"
      "  - DBString: /no-id\n");
  auto c = load();
  ASSERT_TRUE(c) << c.error().text();
  // Entries with the same id, or with none, are all kept; choosing among them is left to the
  // lookup.
  ASSERT_EQ(c->ClientConfigs.size(), 3u);
  EXPECT_EQ(str(c->ClientConfigs[0].DBString), "/first");
  EXPECT_FALSE(c->ClientConfigs[1].DBDriver) << "the top-level default is not applied to file entries";
}

// An explicit empty list differs from an absent one, for which an entry would be made from the
// top-level settings.
TEST_F(ConfigLoad, EmptyClientListStaysEmpty) {
  writeFile("ClientConfigs: []\n");
  auto c = load();
  ASSERT_TRUE(c);
  EXPECT_TRUE(c->ClientConfigs.empty());
}

}  // namespace
}  // namespace mavrel::config

namespace mavrel::config {
namespace {

TEST(ClientLookup, FirstMatchingIdElseFirstEntry) {
  Config c;
  ClientConfig noId, a1, a2;
  noId.DBString = "no-id";
  a1.ClientID = "a";
  a1.DBString = "a1";
  a2.ClientID = "a";
  a2.DBString = "a2";
  // The entry without an id comes first so that the fallback can be told from a match on a.
  c.ClientConfigs = {noId, a1, a2};
  EXPECT_EQ(str(findClientConfig(c, "a")->DBString), "a1");
  EXPECT_EQ(str(findClientConfig(c, "A")->DBString), "no-id") << "ids compare case-sensitively";
  EXPECT_EQ(str(findClientConfig(c, "")->DBString), "no-id");
  EXPECT_EQ(str(findClientConfig(c, "zzz")->DBString), "no-id");
  c.ClientConfigs.clear();
  // Null is returned here because there is no first entry to fall back on, so callers have to
  // allow for it.
  EXPECT_EQ(findClientConfig(c, "a"), nullptr);
}

}  // namespace
}  // namespace mavrel::config
