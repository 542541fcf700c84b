/*
 * Runs the Sage import with a local download server and a shell script in place of PowerShell, and
 * checks the import file, the output and what the script was given. Insert takes the CSV from the
 * JSON the server returns, writes it to the import file and then starts opts_.program. The script
 * leaves its arguments and login variables in files under dir_, where the tests read them back;
 * the arguments file also shows whether it was started. The last test calls runProgram directly,
 * without the fixture.
 */
#include <gmock/gmock.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "sage/sage.h"
#include "testing/capture.h"
#include "testing/local_server.h"
#include "testing/temp_dir.h"

namespace mavrel::sage {
namespace {

using task::Result;
using task::Task;

using ::testing::ElementsAre;

// Binary mode keeps the CR LF pairs as written. A missing file reads as an empty string, so tests
// that care whether a file exists ask the filesystem.
std::string readFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The stream is a temporary that closes at the end of the statement, so a script written here is
// complete and closed before it is run.
void writeFile(const std::filesystem::path& p, std::string_view data) { std::ofstream(p, std::ios::binary) << data; }

class SageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directory(dir_ / "zerv");
    opts_.folder = (dir_ / "zerv").string() + "/";
    opts_.program = fakePowerShell(0);
    opts_.userId = "sage";
    opts_.password = "s3cret";

    server_.srv.set_keep_alive_max_count(1);
    // status_ and body_ are read when the request arrives, so a test can change them after SetUp.
    server_.srv.Get("/import", [this](const httplib::Request&, httplib::Response& res) {
      res.status = status_;
      res.set_content(body_, "application/json");
    });
    server_.start();
    task_.Id = "s1";
    task_.IntegrationType = "sage300CREDirect";
    task_.DownloadUrl = server_.url("/import");
  }
  void TearDown() override { server_.stop(); }

  // A stand-in for PowerShell that records its arguments (NUL-separated) and
  // ends with `status`.
  std::string fakePowerShell(int status) {
    // The status is part of the name, so a script for another status does not overwrite the
    // default one.
    auto path = dir_ / ("powershell-" + std::to_string(status));
    // The arguments file is emptied first, so it exists even after a run without arguments, which
    // started() relies on. NUL ends each value because the import script itself contains line
    // breaks and spaces.
    writeFile(path, "#!/bin/sh\n: > \"" + argsFile().string() +
                        "\"\nfor a in \"$@\"; do printf '%s\\0' \"$a\" >> \"" + argsFile().string() +
                        "\"; done\nprintf '%s\\0' \"$ZERV_SAGE_USER_ID\" \"$ZERV_SAGE_PASSWORD\" > \"" +
                        envFile().string() + "\"\nexit " + std::to_string(status) + "\n");
    std::filesystem::permissions(path, std::filesystem::perms(0755));
    return path.string();
  }
  std::filesystem::path argsFile() const { return dir_ / "args"; }
  // The login variables as PowerShell saw them.
  std::filesystem::path envFile() const { return dir_ / "env"; }
  std::vector<std::string> recordedArgs() const { return nulSeparated(argsFile()); }
  // A value counts only once its NUL is reached, so empty values are kept: "a", NUL, NUL gives "a"
  // and "".
  static std::vector<std::string> nulSeparated(const std::filesystem::path& file) {
    std::vector<std::string> args;
    std::string all = readFile(file), cur;
    for (char c : all) {
      if (c == '\0') {
        args.push_back(cur);
        cur.clear();
      } else {
        cur += c;
      }
    }
    return args;
  }
  bool started() const { return std::filesystem::exists(argsFile()); }

  testing::TempDir tmp_{"sage"};
  std::filesystem::path dir_ = tmp_.path();
  Options opts_;
  Task task_;
  int status_ = 200;
  // In this raw literal \r\n are JSON escapes; decoding turns them into the real line ends
  // expected in the import file.
  std::string body_ = R"({"integrationType":"sage300CREDirect","data":{"csv":"A,B\r\n1,2\r\n","queryType":"commitment"}})";
  testing::CaptureOutput out_;
  testing::LocalServer server_;
};

TEST_F(SageTest, ImportScriptReadsTheLoginFromTheEnvironment) {
  // The text is spelled out in full because the test of the arguments below compares them with
  // importScript() itself and would not notice a change in the script.
  EXPECT_EQ(importScript(),
            "\n"
            "\tSet-Location \"C:\\ProgramData\\Sage\\TIMBERLINE OFFICE\\Data\"\n"
            "\tStart-Process -FilePath \"C:\\\\Program Files (x86)\\\\Timberline Office\\\\Shared\\\\tsObject.exe\" "
            "-ArgumentList ('\"C:\\\\Zerv\\\\importCommitment.mac\" ' + $env:ZERV_SAGE_USER_ID + ' ' + "
            "$env:ZERV_SAGE_PASSWORD) -NoNewWindow\n"
            "  ");
}

TEST_F(SageTest, SavesTheImportFileAndStartsTheImport) {
  Result r = Insert(task_, opts_);
  EXPECT_EQ(r.Result, "SUCCESS");
  EXPECT_EQ(r.Id, "s1");
  EXPECT_EQ(r.ErrorMessage, "");
  EXPECT_EQ(r.Version, "");
  EXPECT_EQ(readFile(opts_.importFile()), "A,B\r\n1,2\r\n");
  EXPECT_EQ(std::filesystem::status(opts_.importFile()).permissions(), std::filesystem::perms(0600))
      << "the import file is this user's only";
  // The script's own files lie in dir_, outside zerv, so the single entry left is the import file.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_ / "zerv"), {}), 1) << "no temporary file stays";
  EXPECT_EQ(out_.outText(), "Processing task: s1\n");
  // Nothing that could show the password is logged.
  EXPECT_EQ(out_.logText(), "");
}

TEST_F(SageTest, ThePasswordReachesPowerShellOnlyThroughItsEnvironment) {
  // Quotes cannot end anything either: the values are not script text.
  opts_.userId = "o'brien";
  // PowerShell also takes the curly quote as a quote and $(x) as an expression, so either would
  // change a script that held the password as text.
  opts_.password = "pa ss'w\u2019rd$(x)";
  EXPECT_EQ(Insert(task_, opts_).Result, "SUCCESS");
  const auto args = recordedArgs();
  EXPECT_THAT(args, ElementsAre("-Command", importScript()));
  for (const std::string& a : args) {
    // Searches for a piece without quotes, so a password that was escaped on its way to the
    // command line would still be found.
    EXPECT_EQ(a.find("pa ss"), std::string::npos) << "the command line shows the password: " << a;
    EXPECT_EQ(a.find("brien"), std::string::npos) << a;
  }
  EXPECT_THAT(nulSeparated(envFile()), ElementsAre("o'brien", "pa ss'w\u2019rd$(x)"));
}

TEST_F(SageTest, EmptyCsvStillStartsTheImport) {
  // Old content shows that an empty CSV overwrites the file instead of skipping the write.
  writeFile(opts_.importFile(), "left from an earlier task");
  body_ = R"({"data":{"csv":""}})";
  EXPECT_EQ(Insert(task_, opts_).Result, "SUCCESS");
  EXPECT_EQ(readFile(opts_.importFile()), "");
  EXPECT_TRUE(started());
}

TEST_F(SageTest, RejectFileMeansFailureWithoutAMessage) {
  writeFile(opts_.rejectFile(), "rejected records");
  // The second run fails as well, because the first leaves the reject file in place.
  for (int run = 0; run < 2; ++run) {
    Result r = Insert(task_, opts_);
    EXPECT_EQ(r.Result, "FAILED");
    EXPECT_EQ(r.ErrorMessage, "");
  }
  EXPECT_TRUE(std::filesystem::exists(opts_.rejectFile()));  // left for the user
}

TEST_F(SageTest, UndecodableDownloadsFailBeforeTheImport) {
  struct Case {
    int status;
    std::string body;
    std::string error;
  };
  // The HTTP status is not what gets reported: the 404 page fails as JSON. Its "404" parses as a
  // number, and the "p" in column 5 is the first character that does not fit.
  for (const Case& c : std::vector<Case>{
           {404, "404 page not found",
            "json: parse error at line 1, column 5: syntax error while parsing value - invalid literal; "
            "last read: '404 p'; expected end of input"},
           {200, R"({"data":"csv"})", "json: cannot unmarshal string into DownloadedFile.data of type object"},
       }) {
    SCOPED_TRACE(c.body);
    status_ = c.status;
    body_ = c.body;
    // A fresh capture for each case, so the exact comparison below does not see the output of the
    // case before.
    testing::CaptureOutput out;
    Result r = Insert(task_, opts_);
    EXPECT_EQ(r.Result, "FAILED");
    EXPECT_EQ(r.ErrorMessage, c.error);
    EXPECT_EQ(out.outText(), "Processing task: s1\nError parsing JSON: " + c.error + "\n");
    EXPECT_FALSE(started());
  }
}

TEST_F(SageTest, UnreachableServerOrMissingFolderFails) {
  task_.DownloadUrl = "http://127.0.0.1:1/import";
  Result r = Insert(task_, opts_);
  EXPECT_EQ(r.Result, "FAILED");
  EXPECT_THAT(r.ErrorMessage, ::testing::StartsWith("Get \"http://127.0.0.1:1/import\": "));

  // The download address is still the unreachable one, yet the folder's error is reported: the
  // file is opened before the download is tried.
  opts_.folder = (dir_ / "missing").string() + "/";
  r = Insert(task_, opts_);
  EXPECT_EQ(r.ErrorMessage, "open " + opts_.importFile() + ": no such file or directory");
  EXPECT_FALSE(started());
}

TEST_F(SageTest, MissingPowerShellFailsWithTheStartError) {
  // Copied into a string, since setenv may invalidate the pointer getenv returned.
  std::string savedPath = std::getenv("PATH") ? std::getenv("PATH") : "";
  // The fixture's script is called powershell-0, so the search for "powershell" finds nothing
  // here.
  setenv("PATH", dir_.c_str(), 1);  // a folder without any "powershell"
  opts_.program = "powershell";
  Result r = Insert(task_, opts_);
  setenv("PATH", savedPath.c_str(), 1);
  const std::string error = "exec: \"powershell\": executable file not found in $PATH";
  EXPECT_EQ(r.Result, "FAILED");
  EXPECT_EQ(r.ErrorMessage, error);
  EXPECT_THAT(out_.logLines(), ElementsAre("cmd.Run failed with " + error));
}

TEST_F(SageTest, FailingPowerShellReportsItsStatus) {
  opts_.program = fakePowerShell(3);
  Result r = Insert(task_, opts_);
  EXPECT_EQ(r.Result, "FAILED");
  EXPECT_EQ(r.ErrorMessage, "exit status 3");
  EXPECT_THAT(out_.logLines(), ElementsAre("cmd.Run failed with exit status 3"));
  // The CSV was already written when the program failed, so Insert has to remove it again.
  EXPECT_FALSE(std::filesystem::exists(opts_.importFile())) << "no import will read it";
}

TEST_F(SageTest, ALinkPlantedAtTheImportFileIsReplacedNotFollowed) {
  const auto victim = dir_ / "victim.txt";
  writeFile(victim, "precious");
  // Writing through the link would change victim.txt; the checks below want a regular file in the
  // link's place and the target untouched.
  std::filesystem::create_symlink(victim, opts_.importFile());
  EXPECT_EQ(Insert(task_, opts_).Result, "SUCCESS");
  EXPECT_EQ(readFile(victim), "precious");
  EXPECT_FALSE(std::filesystem::is_symlink(opts_.importFile()));
  EXPECT_EQ(readFile(opts_.importFile()), "A,B\r\n1,2\r\n");
}

// With sh -c, the argument after the script becomes $0, so the script can compare what it received
// with the literal text. An exit status of 0 from test makes runProgram return ok.
TEST(RunProgram, PassesArgumentsVerbatimWithoutAShell) {
  // Shell syntax in an argument stays text: no shell sits between.
  EXPECT_TRUE(
      runProgram("/bin/sh", {"-c", "test \"$0\" = '$(touch /nonexistent/x); `x`'", "$(touch /nonexistent/x); `x`"})
          .ok());
  // Added variables replace inherited ones of the same name; the rest is inherited.
  setenv("MAVREL_TEST_VAR", "inherited", 1);
  // The value with a space must arrive whole, and a non-empty PATH shows that the added list
  // extends the inherited environment instead of replacing it.
  EXPECT_TRUE(runProgram("/bin/sh", {"-c", "test \"$MAVREL_TEST_VAR\" = 'a b' && test -n \"$PATH\""},
                         {{"MAVREL_TEST_VAR", "a b"}})
                  .ok());
  unsetenv("MAVREL_TEST_VAR");
  EXPECT_EQ(runProgram("/nonexistent/powershell", {}).text(), "fork/exec /nonexistent/powershell: No such file or directory");
  // The shell kills itself through $$, its own process id, so there is no exit status to report
  // and the signal is named instead.
  EXPECT_EQ(runProgram("/bin/sh", {"-c", "kill -9 $$"}).text(), "signal: Killed");
}

}  // namespace
}  // namespace mavrel::sage
