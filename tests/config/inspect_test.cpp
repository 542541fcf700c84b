// The strict reading behind `mavrel --check`: broken YAML with its place,
// a file that cannot be read with the reason, keys and env-file variables the
// agent would ignore, and where each effective value comes from.
#include "config/inspect.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>

#include "config/config.h"
#include "testing/capture.h"
#include "testing/temp_dir.h"

namespace mavrel::config {
namespace {

namespace fs = std::filesystem;

class ConfigInspect : public ::testing::Test {
 protected:
  std::string write(const std::string& yaml) {
    std::ofstream(dir_ / "config.yml") << yaml;
    return (dir_ / "config.yml").string();
  }
  mavrel::testing::TempDir tmp_{"inspect"};
  fs::path dir_ = tmp_.path();
};

TEST_F(ConfigInspect, BrokenYamlIsReportedWithLineAndColumn) {
  struct Case {
    const char* name;
    const char* yaml;
    const char* place;
  } cases[] = {
      {"tab indent", "Sync:\n\tApiUrl: http://x\n", "line 2, column 8: illegal map value"},
      {"unclosed flow", "DBDriver: sqlite3\nSync: [unclosed\n", "line 3, column 1: "},
      {"bad indent", "Sync:\n  ApiUrl: a\n ClientID: b\n", "line 3, column 2: end of map not found"},
      {"a list at the top", "- a\n- b\n", "line 1, column 1: expected a map"},
  };
  for (const auto& c : cases) {
    std::string path = write(c.yaml);
    FileInspection f = inspectConfigFile(path);
    EXPECT_TRUE(f.exists) << c.name;
    EXPECT_EQ(f.problem.text().rfind("config file " + path + ": " + c.place, 0), 0u) << c.name << ": " << f.problem.text();
  }
}

TEST_F(ConfigInspect, UnknownKeysAreNamedWithANearKnownOne) {
  std::string path = write(
      "sync:\n"
      "  ApiUrl: http://x\n"
      "  ClientSecert: s3cr3t\n"
      "DBDriverr: sqlite3\n"
      "Colour: blue\n"
      "ClientConfigs:\n"
      "  - ClientID: c1\n"
      "    DBStrng: /srv/db\n");
  FileInspection f = inspectConfigFile(path);
  ASSERT_TRUE(f.problem.ok()) << f.problem.text();
  std::vector<std::string> want = {
      "config file " + path + ": line 4, column 1: unknown key \"DBDriverr\", did you mean \"DBDriver\"?",
      "config file " + path + ": line 5, column 1: unknown key \"Colour\"",
      "config file " + path + ": line 3, column 3: unknown key \"Sync.ClientSecert\", did you mean \"Sync.ClientSecret\"?",
      "config file " + path + ": line 8, column 5: unknown key \"ClientConfigs[0].DBStrng\", did you mean "
      "\"ClientConfigs[0].DBString\"?",
  };
  EXPECT_EQ(f.unknownKeys, want);
}

TEST_F(ConfigInspect, KnownKeysInAnyLetterCaseAndAMissingFileAreFine) {
  FileInspection none = inspectConfigFile((dir_ / "config.yml").string());
  EXPECT_FALSE(none.exists);
  EXPECT_TRUE(none.problem.ok());
  std::string path = write("SYNC:\n  apiurl: a\n  AGENTID: b\naws:\n  key: k\nupdateurl: u\nsage:\n  password: p\n");
  FileInspection f = inspectConfigFile(path);
  EXPECT_TRUE(f.problem.ok());
  EXPECT_TRUE(f.unknownKeys.empty()) << f.unknownKeys.front();
}

TEST_F(ConfigInspect, EachSettingNamesItsSource) {
  write("Sync:\n  ApiUrl: http://file\n  ClientSecret: from-file\nDBString: /srv/db\n");
  std::map<std::string, std::string> env = {{"SYNC_API_URL", "http://env"}, {"SYNC_CLIENT_ID", ""}, {"DBDRIVER", "sqlite3"}};
  auto settings = effectiveSettings(dir_.string(), [&](const char* n) -> const char* {
    auto it = env.find(n);
    return it == env.end() ? nullptr : it->second.c_str();
  });
  std::map<std::string, Setting> byKey;
  for (const auto& s : settings) byKey[s.key] = s;
  EXPECT_EQ(byKey["Sync.ApiUrl"].source, "variable SYNC_API_URL");
  EXPECT_EQ(*byKey["Sync.ApiUrl"].value, "http://env");
  EXPECT_EQ(byKey["Sync.ClientSecret"].source, "file");
  EXPECT_EQ(byKey["Sync.ClientSecret"].shown, Shown::Secret);
  EXPECT_EQ(byKey["Sync.ClientID"].source, "") << "an empty variable counts as not set";
  EXPECT_EQ(byKey["DBDriver"].source, "variable DBDRIVER");
  EXPECT_EQ(byKey["DBString"].source, "file");
  EXPECT_EQ(byKey["DBString"].shown, Shown::ConnectionString) << "shown with its password masked instead";

  env.erase("DBDRIVER");
  auto again = effectiveSettings(dir_.string(), [&](const char* n) -> const char* {
    auto it = env.find(n);
    return it == env.end() ? nullptr : it->second.c_str();
  });
  for (const auto& s : again) {
    if (s.key == "DBDriver") {
      EXPECT_EQ(s.source + "=" + *s.value, "default=sqlserver");
    }
  }
}

// The agent goes on with the environment alone; what it logs, and what the
// check shows, says why the file was not used.
TEST_F(ConfigInspect, AFileThatCannotBeReadSaysWhy) {
  // Root reads a file of any mode; a link that leads to itself stops root too.
  if (::geteuid() != 0) {
    const std::string path = write("Sync:\n  ApiUrl: http://x\n");
    ::chmod(path.c_str(), 0);
    EXPECT_EQ(inspectConfigFile(path).problem.text(), "config file " + path + ": cannot be read: Permission denied");
  }
  const std::string loop = (dir_ / "loop.yml").string();
  fs::create_symlink(loop, loop);
  FileInspection f = inspectConfigFile(loop);
  EXPECT_TRUE(f.exists);
  EXPECT_EQ(f.problem.text(), "config file " + loop + ": cannot be read: Too many levels of symbolic links");
  mavrel::testing::CaptureOutput out;
  auto loaded = loadConfigFile(loop, [](const char*) -> const char* { return nullptr; });
  ASSERT_TRUE(loaded) << loaded.error().text();
  EXPECT_NE(
      out.logText().find("config file " + loop +
                         ": cannot be read: Too many levels of symbolic links; going on with the environment alone"),
      std::string::npos)
      << out.logText();
}

// What the env file carries for the agent is checked as config.yml is; what
// it carries for libcurl and the AWS tools is theirs.
TEST(EnvVariables, NearMissesAndTheAgentsGroupsAreNamedOthersAreLeftAlone) {
  struct Case {
    const char* name;
    const char* flagged;  // the text after "unknown variable", "" when left alone
  } cases[] = {
      {"SYNC_CLIENT_SECRT", "\"SYNC_CLIENT_SECRT\", did you mean \"SYNC_CLIENT_SECRET\"?"},
      {"DbString", "\"DbString\", did you mean \"DBString\"?"},  // the environment tells case apart
      {"DB_STRING", "\"DB_STRING\", did you mean \"DBString\"?"},
      {"LOG_LEVLE", "\"LOG_LEVLE\", did you mean \"LOG_LEVEL\"?"},
      {"SYNC_POLL_SECONDS", "\"SYNC_POLL_SECONDS\""},  // under the agent's own group
      {"QUEUES_DEADLETTER", "\"QUEUES_DEADLETTER\""},
      {"SYNC_API_URL", ""},
      {"SYNC_APIURL", ""},  // the key's automatic name
      {"DBSTRING", ""},
      {"LedgerPath", ""},
      {"HTTPS_PROXY", ""},
      {"https_proxy", ""},
      {"NO_PROXY", ""},
      {"no_proxy", ""},
      {"ALL_PROXY", ""},
      {"AWS_REGION", ""},
      {"AWS_SECRET_KEY", ""},  // near AWS_SECRET, but AWS_* belongs to the AWS tools
      {"AWS_PROFILE", ""},
      {"SSL_CERT_FILE", ""},
      {"ODBCSYSINI", ""},
      {"TZ", ""},
      {"LANG", ""},
  };
  const std::string path = "/etc/zervsync/env";
  for (const auto& c : cases) {
    const std::vector<std::string> got = unknownEnvVariables(path, {{c.name, "x"}});
    if (*c.flagged) {
      EXPECT_EQ(got, std::vector<std::string>{"env file " + path + ": unknown variable " + c.flagged}) << c.name;
    } else {
      EXPECT_TRUE(got.empty()) << c.name << ": " << got.front();
    }
  }
  // Each name once, in the file's order.
  EXPECT_EQ(
      unknownEnvVariables(path, {{"SYNC_FOO", "1"}, {"DBSTRNG", "a"}, {"SYNC_FOO", "2"}}),
      (std::vector<std::string>{"env file " + path + ": unknown variable \"SYNC_FOO\"",
                                "env file " + path + ": unknown variable \"DBSTRNG\", did you mean \"DBString\"?"}));
}

TEST(EnvSample, EveryVariableOfTheShippedSampleIsKnown) {
  std::ifstream in(MAVREL_SOURCE_DIR "/packaging/env.sample");
  ASSERT_TRUE(in);
  EnvEntries entries;
  const std::regex assignment("^# ?([A-Za-z_][A-Za-z0-9_]*)=(.*)$");
  for (std::string line; std::getline(in, line);) {
    if (std::smatch m; std::regex_match(line, m, assignment)) entries.emplace_back(m[1], m[2]);
  }
  ASSERT_GE(entries.size(), 10u);
  const std::vector<std::string> unknown = unknownEnvVariables("env.sample", entries);
  EXPECT_TRUE(unknown.empty()) << unknown.front();
}

TEST(ConfigSample, TheShippedSampleUsesOnlyKnownKeys) {
  FileInspection f = inspectConfigFile(MAVREL_SOURCE_DIR "/packaging/config.yml.sample");
  ASSERT_TRUE(f.exists);
  EXPECT_TRUE(f.problem.ok()) << f.problem.text();
  EXPECT_TRUE(f.unknownKeys.empty()) << f.unknownKeys.front();
}

TEST(ClosestKey, OnlyNearMissesAreSuggested) {
  std::vector<std::string> known = {"ApiUrl", "ClientID", "ClientSecret", "AgentID"};
  EXPECT_EQ(closestKey("clientsecert", known), "ClientSecret");
  EXPECT_EQ(closestKey("AgentId ", known), "AgentID");
  EXPECT_EQ(closestKey("Region", known), "");
}

}  // namespace
}  // namespace mavrel::config
