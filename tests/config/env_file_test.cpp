// The environment file as the unit reads it, and the LogLevel setting.
#include "config/env_file.h"

#include <gtest/gtest.h>

#include <fstream>

#include "testing/temp_dir.h"

namespace mavrel::config {
namespace {

TEST(EnvFile, ReadsWhatSystemdReads) {
  testing::TempDir dir("env-file");
  std::ofstream(dir.file("env")) << "# comment\n"
                                    "; also a comment\n"
                                    "\n"
                                    "SYNC_API_URL=https://sync.zerv.test\n"
                                    "  SYNC_CLIENT_ID = spaced  \n"
                                    "SYNC_CLIENT_SECRET=\"quoted \\\"x\\\" #not a comment\"\n"
                                    "DBString='Server=db;PWD=a\\b'\n"
                                    "LOG_LEVEL=de\\\n"
                                    "bug\n"
                                    "SYNC_AGENT_ID=first\n"
                                    "SYNC_AGENT_ID=\n";
  auto got = readEnvFile(dir.file("env"));
  ASSERT_TRUE(got) << got.error().text();
  EnvEntries want = {{"SYNC_API_URL", "https://sync.zerv.test"},
                     {"SYNC_CLIENT_ID", "spaced"},
                     {"SYNC_CLIENT_SECRET", "quoted \"x\" #not a comment"},
                     {"DBString", "Server=db;PWD=a\\b"},
                     {"LOG_LEVEL", "debug"},
                     {"SYNC_AGENT_ID", "first"},
                     {"SYNC_AGENT_ID", ""}};
  EXPECT_EQ(*got, want);

  // The shell's variable wins; an empty one counts as not set; the file's last assignment wins.
  std::map<std::string, std::string> shell = {{"SYNC_API_URL", "https://from.shell"}, {"SYNC_CLIENT_ID", ""}};
  EnvLookup env = layered(
      [&](const char* n) -> const char* {
        auto it = shell.find(n);
        return it == shell.end() ? nullptr : it->second.c_str();
      },
      std::make_shared<EnvEntries>(*got));
  EXPECT_STREQ(env("SYNC_API_URL"), "https://from.shell");
  EXPECT_STREQ(env("SYNC_CLIENT_ID"), "spaced");
  EXPECT_STREQ(env("SYNC_AGENT_ID"), "");
  EXPECT_EQ(env("QUEUES_SEND"), nullptr);
}

TEST(EnvFile, ProblemsNameTheFileAndLine) {
  testing::TempDir dir("env-file");
  struct Case {
    const char* text;
    const char* want;
  } cases[] = {
      {"A=1\nexport B=2\n", ": line 2: \"export B\" is not a variable name"},
      {"A=1\n\nJUSTAWORD\n", ": line 3: no \"=\" in \"JUSTAWORD\""},
      {"A=\"open\n", ": line 1: unterminated double quote"},
  };
  for (const auto& c : cases) {
    std::ofstream(dir.file("env")) << c.text;
    auto got = readEnvFile(dir.file("env"));
    ASSERT_FALSE(got) << c.text;
    EXPECT_EQ(got.error().text(), "env file " + dir.file("env") + c.want);
  }
  auto missing = readEnvFile(dir.file("missing"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "env file " + dir.file("missing") + ": cannot be read: No such file or directory");
}

TEST(LogLevelSetting, DebugUnlessInfo) {
  struct Case {
    Opt value;
    std::optional<LogLevel> want;
  } cases[] = {{{}, LogLevel::Debug},
               {"", LogLevel::Debug},
               {"debug", LogLevel::Debug},
               {"INFO", LogLevel::Info},
               {"verbose", std::nullopt}};
  for (const auto& c : cases) {
    Config cfg;
    cfg.LogLevel = c.value;
    auto got = logLevelOf(cfg);
    if (c.want) {
      ASSERT_TRUE(got) << str(c.value);
      EXPECT_EQ(*got, *c.want) << str(c.value);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().text(), "LogLevel \"verbose\" is not one of debug, info");
    }
  }
  // The documented variable and the key's automatic name.
  for (const char* var : {"LOG_LEVEL", "LOGLEVEL"}) {
    auto c = loadConfig("/nonexistent",
                        [var](const char* n) -> const char* { return std::string(n) == var ? "info" : nullptr; });
    ASSERT_TRUE(c);
    EXPECT_EQ(str(c->LogLevel), "info") << var;
  }
}

}  // namespace
}  // namespace mavrel::config
