// The environment file as the unit reads it, and the LogLevel setting.
#include "config/env_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "testing/temp_dir.h"

namespace mavrel::config {
namespace {

TEST(EnvFile, ReadsWhatSystemdReads) {
  testing::TempDir dir("env-file");
  // Between them the lines cover both comment signs, a blank line, spaces around name and value,
  // escapes and a # inside double quotes, a backslash kept as it is in single quotes, and a value
  // continued over a line end.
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
  // Both assignments of SYNC_AGENT_ID are kept in file order; which one counts is settled only on
  // lookup.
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
  // The lambda refers to the local map, so shell must outlive env. The file's entries are handed
  // over in a shared pointer.
  EnvLookup env = layered(
      [&](const char* n) -> const char* {
        auto it = shell.find(n);
        return it == shell.end() ? nullptr : it->second.c_str();
      },
      std::make_shared<EnvEntries>(*got));
  EXPECT_STREQ(env("SYNC_API_URL"), "https://from.shell");
  EXPECT_STREQ(env("SYNC_CLIENT_ID"), "spaced");
  // The last assignment in the file is empty and still wins over first, giving an empty string; a
  // name found in neither place gives null.
  EXPECT_STREQ(env("SYNC_AGENT_ID"), "");
  EXPECT_EQ(env("QUEUES_SEND"), nullptr);
}

// The root-only file root opened and handed to a process of the service's
// user (packaging/zervsync): that process may read the descriptor, but could
// not open the file again, not even through /dev/fd.
TEST(EnvFile, AnOpenDescriptorIsReadAsItIsNotOpenedAgain) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to hand a root-only file to another user";
  testing::TempDir dir("env-file");
  ::chmod(dir.path().c_str(), 0755);
  const std::string path = dir.file("env");
  std::ofstream(path) << "SYNC_CLIENT_SECRET=s\nLOG_LEVEL=info\n";
  // The directory is open to others, so it is this mode alone that keeps the other user from
  // opening the file by name.
  ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
  // Opened while still root. Close-on-exec does not matter here, because the child is forked and
  // runs no other program.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  const std::string byDescriptor = "/dev/fd/" + std::to_string(fd);
  // Messages show the real path beside the number, as a bare /dev/fd name would tell the reader
  // little.
  EXPECT_EQ(envFileName(byDescriptor), path + " (descriptor " + std::to_string(fd) + ")");
  EXPECT_EQ(envFileName(path), path);

  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child leaves through _exit so that it runs neither the test framework's cleanup nor the
  // destructor that belongs to the parent's temporary directory. The group is changed first,
  // because after giving up root it no longer could be.
  if (child == 0) {
    // Exit statuses name the step that went wrong.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
    if (readEnvFile(path).ok()) ::_exit(4);  // the file itself is out of reach
    // A forked child shares the file offset with its parent, and repeated reads of one descriptor
    // share it too. A reader that went on from the current position would find nothing the second
    // time.
    for (const std::string& name : {byDescriptor, byDescriptor, "/proc/self/fd/" + std::to_string(fd)}) {
      auto got = readEnvFile(name);  // twice: each read starts at the start
      if (!got.ok()) ::_exit(5);
      if (*got != EnvEntries{{"SYNC_CLIENT_SECRET", "s"}, {"LOG_LEVEL", "info"}}) ::_exit(6);
    }
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ::close(fd);
  // The exit status means something only if the child ended by itself and not by a signal, so this
  // is checked first.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "3: no other user; 4: the file was readable by name; 5: the descriptor "
                                       "could not be read; 6: it read other entries";

  // Only digits may follow the prefix, up to the end of the text. Anything else gives -1 and is
  // treated as an ordinary path, including /dev/fd/3x and a prefix with no number.
  struct Case {
    const char* path;
    int fd;
  } cases[] = {{"/dev/fd/3", 3},   {"/proc/self/fd/12", 12},  {"/dev/fd/", -1},
               {"/dev/fd/3x", -1}, {"/etc/zervsync/env", -1}, {"/dev/fd3", -1}};
  for (const auto& c : cases) EXPECT_EQ(descriptorOf(c.path), c.fd) << c.path;
}

// Into the process, as the unit gives them: a variable already set (and not
// empty) wins; within the file the last assignment does.
TEST(EnvFile, ExportedAsTheUnitSetsThem) {
  ::setenv("MAVREL_TEST_SET", "shell", 1);
  ::setenv("MAVREL_TEST_EMPTY", "", 1);
  ::unsetenv("MAVREL_TEST_TWICE");
  // The repeated name shows that duplicates must be settled within the list. Setting each entry
  // only if the variable is still unset would leave first in place.
  exportEnvEntries({{"MAVREL_TEST_SET", "file"},
                    {"MAVREL_TEST_EMPTY", "file"},
                    {"MAVREL_TEST_TWICE", "first"},
                    {"MAVREL_TEST_TWICE", "last"}});
  EXPECT_STREQ(std::getenv("MAVREL_TEST_SET"), "shell");
  EXPECT_STREQ(std::getenv("MAVREL_TEST_EMPTY"), "file");
  EXPECT_STREQ(std::getenv("MAVREL_TEST_TWICE"), "last");
  // The variables belong to the whole process, so they are removed before other tests run in it.
  for (const char* v : {"MAVREL_TEST_SET", "MAVREL_TEST_EMPTY", "MAVREL_TEST_TWICE"}) ::unsetenv(v);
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
    // Opening the stream again empties the file, so each case sees its own text alone.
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
      // The word can be fixed in the text because verbose is the only case without a wanted level.
      EXPECT_EQ(got.error().text(), "LogLevel \"verbose\" is not one of debug, info");
    }
  }
  // The documented variable and the key's automatic name.
  for (const char* var : {"LOG_LEVEL", "LOGLEVEL"}) {
    // The directory does not exist, so no file can supply the level and it must come from the one
    // variable the lookup answers for.
    auto c = loadConfig("/nonexistent",
                        [var](const char* n) -> const char* { return std::string(n) == var ? "info" : nullptr; });
    ASSERT_TRUE(c);
    EXPECT_EQ(str(c->LogLevel), "info") << var;
  }
}

}  // namespace
}  // namespace mavrel::config
