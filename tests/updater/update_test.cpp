/*
 * Runs the whole update check against the fixture's local server and checks what it leaves behind:
 * files beside the executable, requests, log lines, recorded exits and runs of the success action.
 * The first tests cover skipped checks and successful installs, a table of cases covers failures
 * from the manifest to the download, and SwapFailure injects rename errors into the replacement of
 * the executable. The last tests call the URL and quoting helpers directly. Exit and rename are
 * replaced through opts_, so a failed update can be examined in the same process.
 */
#include <sys/stat.h>

#include <gmock/gmock.h>

#include "service/host.h"
#include "testing/scoped_time_zone.h"
#include "update_fixture.h"
#include "updater/gunzip.h"
#include "updater/procedure.h"

namespace mavrel::updater {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

std::string digestOf(std::string_view data) {
  Digest d = sha256(data);
  return std::string(reinterpret_cast<const char*>(d.data()), d.size());
}

// A version of "dev" skips the server, so no check time is stamped, but the update folder is still
// made and both log lines appear.
TEST_F(UpdateTest, DevVersionOnlyEnsuresTheUpdateFolder) {
  opts_.version = "dev";
  runUpdate();
  EXPECT_TRUE(requests().empty());
  EXPECT_TRUE(std::filesystem::is_directory(sibling("update")));
  EXPECT_FALSE(std::filesystem::exists(sibling("update/cktime")));
  EXPECT_TRUE(exits_.empty());
  EXPECT_THAT(out_.logLines(), ElementsAre("Checking for updates...", "Update check complete."));
}

// An empty base URL ends the check before the first log line and before the update folder is made.
TEST_F(UpdateTest, NoUpdateServerMakesNoRequestAndLogsNothing) {
  opts_.baseUrl = "";
  runUpdate();
  EXPECT_TRUE(requests().empty());
  EXPECT_TRUE(out_.logLines().empty());
  EXPECT_FALSE(std::filesystem::exists(sibling("update")));
}

TEST_F(UpdateTest, SameVersionDownloadsNothingAndStampsTheCheckTime) {
  // The stamp is written in local time with its offset: 10:30 UTC on this day is 12:30 in Berlin,
  // two hours ahead in summer. Fixing the zone keeps the expected text the same on each machine.
  testing::ScopedTimeZone tz("Europe/Berlin");
  opts_.now = [] { return Clock::from_time_t(1714559400); };  // 2024-05-01 10:30:00 UTC
  // The digest matches nothing, which does no harm here: with equal versions no build is fetched
  // to compare it with.
  serveManifest("v1.0.0", digestOf("whatever"));
  runUpdate();
  EXPECT_THAT(requests(), ElementsAre(manifestPath()));
  EXPECT_EQ(readFile(exe_), "old build");
  EXPECT_EQ(readFile(sibling("update/cktime")), "2024-05-01T12:30:00+02:00");
  EXPECT_FALSE(std::filesystem::exists(sibling(".agent.new")));
  EXPECT_TRUE(exits_.empty());
  EXPECT_EQ(actions_, 0);
  EXPECT_THAT(out_.logLines(), ElementsAre("Checking for updates...", "Update check complete."));
}

TEST_F(UpdateTest, AnyOtherVersionIsInstalled) {
  // The running version is v1.0.0, so the pair has one newer and one older; a difference is
  // enough, and order plays no part.
  for (std::string version : {"v1.1.0", "v0.9.0"}) {
    SCOPED_TRACE(version);
    // Both rounds share one fixture object, so the file and the counter changed by the first round
    // are put back before the second.
    writeFile(exe_, "old build");
    actions_ = 0;
    std::string build = "new build " + version + std::string(100000, 'x');
    serveManifest(version, digestOf(build));
    serveBuild(version, gzip(build));
    runUpdate();
    EXPECT_EQ(readFile(exe_), build);
    // The new file carries the mode 0755 that SetUp gave the old executable.
    EXPECT_TRUE(std::filesystem::status(exe_).permissions() == std::filesystem::perms(0755));
    EXPECT_FALSE(std::filesystem::exists(sibling(".agent.new")));
    EXPECT_FALSE(std::filesystem::exists(sibling(".agent.old")));
    EXPECT_TRUE(exits_.empty());
    EXPECT_EQ(actions_, 1);
    // The request list keeps growing over both rounds, so only its last entry is compared.
    EXPECT_EQ(requests().back(), buildPath(version));
  }
}

// The host's restart is the real success action: in a terminal it returns
// after its wait, and the check completes.
TEST_F(UpdateTest, SuccessLogsThenRunsTheRestartAction) {
  std::vector<Duration> waits;
  std::vector<int> hostExits;
  service::Host host = service::serviceHost();
  // The real host is used apart from these two hooks; they keep the test from waiting out the 60
  // seconds or ending its own process.
  host.restartWait = [&](Duration d) { waits.push_back(d); };
  host.runtime.exit = [&](int code) { hostExits.push_back(code); };
  serveManifest("v2.0.0", digestOf("v2"));
  serveBuild("v2.0.0", gzip("v2"));
  service::program prg(host);
  Update([&] { prg.restart(); }, opts_);

  EXPECT_EQ(readFile(exe_), "v2");
  EXPECT_THAT(waits, ElementsAre(Duration(60s)));
  // The absence of an exit is checked just for an interactive run or a system with no service
  // platform; under a service manager the test leaves the exit open.
  if (systemd::Interactive() || systemd::Platform().empty()) {
    EXPECT_TRUE(hostExits.empty());
  }
  auto lines = out_.logLines();
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines.front(), "Checking for updates...");
  // Searched for and not compared by position, which leaves room for lines logged by the restart.
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Update successful!"), lines.end());
  EXPECT_EQ(lines.back(), "Update check complete.");
  EXPECT_TRUE(exits_.empty());
}

TEST_F(UpdateTest, DigestMismatchKeepsTheExecutableAndExits) {
  serveManifest("v1.1.0", digestOf("the real build"));
  serveBuild("v1.1.0", gzip("a tampered build"));
  runUpdate();
  EXPECT_EQ(readFile(exe_), "old build");
  EXPECT_FALSE(std::filesystem::exists(sibling(".agent.new")));
  EXPECT_THAT(exits_, ElementsAre(1));
  EXPECT_EQ(actions_, 0);
  // The exact list also shows that a failed update does not log "Update check complete."
  EXPECT_THAT(out_.logLines(), ElementsAre("Checking for updates...", "update: hash mismatch from full binary",
                                           "error occurred while updating binary: new build hash mismatch"));
}

struct FailureCase {
  const char* name;
  // Runs inside the test body, after SetUp, so it can change routes, options and files before the
  // check begins.
  std::function<void(UpdateTest&)> setup;
  std::string expect;  // the error after "error occurred while updating binary: "
};

class UpdateFailure : public UpdateTest, public ::testing::WithParamInterface<FailureCase> {};

// Shared expectations for failures: one exit with status 1, no success action, the old executable
// intact and the error as the last log line.
TEST_P(UpdateFailure, EndsWithStatus1) {
  GetParam().setup(*this);
  runUpdate();
  std::string expect = GetParam().expect;
  // The cases are built before a fixture exists, so they cannot know the server's address or the
  // temporary folder; these placeholders are filled in here.
  for (auto [from, to] : {std::pair<std::string, std::string>{"<base>", server_.url("/")},
                          {"<manifest>", server_.url(manifestPath())},
                          {"<build>", server_.url(buildPath("v1.1.0"))},
                          {"<dir>", dir_.string()}}) {
    // Repeats until the placeholder is gone, so a replacement must not contain its own placeholder
    // or the loop would not end.
    for (auto at = expect.find(from); at != std::string::npos; at = expect.find(from)) expect.replace(at, from.size(), to);
  }
  EXPECT_THAT(exits_, ElementsAre(1));
  EXPECT_EQ(actions_, 0);
  EXPECT_EQ(readFile(exe_), "old build");
  auto lines = out_.logLines();
  ASSERT_FALSE(lines.empty());
  // A trailing "*" stands for the rest of a library's message.
  if (expect.ends_with("*"))
    EXPECT_THAT(lines.back(), ::testing::StartsWith("error occurred while updating binary: " + expect.substr(0, expect.size() - 1)));
  else
    EXPECT_EQ(lines.back(), "error occurred while updating binary: " + expect);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "Update check complete."), 0);
}

// ManifestNotFound sets no route, so the server's own 404 is the failure. ShortDigest is valid
// base64 of 31 bytes and fails on length alone. ManifestTooLarge sends 1048577 bytes, one above
// the limit. ExecutableFolderNotWritable puts a directory where the new file would be opened,
// which fails even for root, whom permission bits would not stop.
INSTANTIATE_TEST_SUITE_P(
    Cases, UpdateFailure,
    ::testing::Values(
        FailureCase{"ManifestNotFound", [](UpdateTest&) {}, "bad http status from <manifest>: 404 Not Found"},
        FailureCase{"ShortDigest",
                    [](UpdateTest& t) { t.serveManifest("v1.1.0", std::string(31, 'd')); }, "bad cmd hash in info"},
        FailureCase{"DigestNotBase64",
                    [](UpdateTest& t) { t.serve(t.manifestPath(), R"({"version":"v1.1.0","sha256":"!!!!"})"); },
                    "illegal base64 data at input byte 0"},
        FailureCase{"ManifestNotJson", [](UpdateTest& t) { t.serve(t.manifestPath(), "<html>"); },
                    "json: parse error at line 1, column 1*"},
        FailureCase{"BuildNotFound",
                    [](UpdateTest& t) { t.serveManifest("v1.1.0", std::string(32, 'd')); },
                    "bad http status from <build>: 404 Not Found"},
        FailureCase{"BuildNotGzip",
                    [](UpdateTest& t) {
                      // This digest fits no build, but the missing gzip header is reported first.
                      t.serveManifest("v1.1.0", std::string(32, 'd'));
                      t.serveBuild("v1.1.0", "plain bytes");
                    },
                    "gzip: incorrect header check"},
        FailureCase{"BuildTruncated",
                    [](UpdateTest& t) {
                      // A gzip stream ends in an 8-byte trailer with checksum and length. Cutting
                      // 6 bytes leaves the compressed data whole and 2 bytes of the trailer, so
                      // the error shows that the trailer is required too.
                      std::string gz = gzip(std::string(5000, 'z'));
                      t.serveManifest("v1.1.0", digestOf(std::string(5000, 'z')));
                      t.serveBuild("v1.1.0", gz.substr(0, gz.size() - 6));
                    },
                    "gzip: unexpected end of data"},
        FailureCase{"ManifestTooLarge",
                    [](UpdateTest& t) { t.serve(t.manifestPath(), std::string((1 << 20) + 1, ' ')); },
                    "Get \"<manifest>\": response body exceeds the limit of 1048576 bytes"},
        FailureCase{"BuildInflatesBeyondTheLimit",
                    [](UpdateTest& t) {
                      // The digest and the stream are both correct, so the lowered limit is what
                      // refuses these 20000 bytes.
                      t.opts_.maxBuildBytes = 10000;
                      t.serveManifest("v1.1.0", digestOf(std::string(20000, 'z')));
                      t.serveBuild("v1.1.0", gzip(std::string(20000, 'z')));
                    },
                    "gzip: inflated data exceeds the limit of 10000 bytes"},
        FailureCase{"ServerUrlOfAnotherScheme",
                    [](UpdateTest& t) { t.opts_.baseUrl = "file://" + t.dir_.string() + "/"; },
                    "parse \"file://<dir>/\": unsupported URL scheme \"file\" (only http and https are allowed)"},
        FailureCase{"UpdateFolderIsAFile",
                    [](UpdateTest& t) { writeFile(t.sibling("update"), ""); },
                    "mkdir <dir>/update: Not a directory"},
        FailureCase{"ExecutableFolderNotWritable",
                    [](UpdateTest& t) { std::filesystem::create_directory(t.sibling(".agent.new")); },
                    "open <dir>/.agent.new: Is a directory"},
        FailureCase{"ServerUnreachable",
                    [](UpdateTest& t) {
                      // The case relies on nothing listening on port 1. TearDown stops the server
                      // a second time.
                      t.server_.stop();
                      t.opts_.baseUrl = "http://127.0.0.1:1/";
                    },
                    "Get \"http://127.0.0.1:1/mavrel/" + Options::platformKey() +
                        ".json\": *"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(UpdateTest, FetchFailuresOfTheBuildAreLogged) {
  // No build is served, so the download ends in 404; the failure gets a log line of its own that
  // names the build's URL.
  serveManifest("v1.1.0", std::string(32, 'd'));
  runUpdate();
  EXPECT_THAT(out_.logLines(), ::testing::Contains("update: fetching full binary, bad http status from " +
                                                   server_.url(buildPath("v1.1.0")) + ": 404 Not Found"));
}

// Serves a valid update so that the swap is reached, then makes chosen renames fail. The swap
// moves agent to .agent.old, then .agent.new to agent; if the second move fails, .agent.old is
// moved back.
class SwapFailure : public UpdateTest {
 protected:
  void SetUp() override {
    UpdateTest::SetUp();
    serveManifest("v1.1.0", digestOf("new"));
    serveBuild("v1.1.0", gzip("new"));
  }
  // Fails the renames whose source ends with one of `failing`.
  void failRenames(std::vector<std::string> failing) {
    // Captures the list by value because the hook is called after failRenames has returned.
    // Sources that match no entry are renamed for real, so the files on disk follow the steps that
    // succeeded.
    opts_.rename = [failing](const std::string& from, const std::string& to) {
      for (const auto& f : failing)
        if (from.ends_with(f)) return Error::format("rename {} {}: injected failure", from, to);
      return Options::renameFile(from, to);
    };
  }
};

TEST_F(SwapFailure, FailedSecondRenameRestoresTheOldExecutable) {
  // Matches the second move; the recovery starts from .agent.old and goes through.
  failRenames({".agent.new"});
  runUpdate();
  EXPECT_EQ(readFile(exe_), "old build");
  EXPECT_FALSE(std::filesystem::exists(sibling(".agent.old")));
  EXPECT_THAT(exits_, ElementsAre(1));
  EXPECT_EQ(actions_, 0);
  EXPECT_EQ(out_.logLines().back(), "error occurred while updating binary: rename " + sibling(".agent.new").string() +
                                        " " + exe_.string() + ": injected failure");
}

TEST_F(SwapFailure, FailedRecoveryReportsBothErrorsQuoted) {
  // Makes the second move and the recovery fail, which leaves nothing at the executable's own
  // path.
  failRenames({".agent.new", ".agent.old"});
  runUpdate();
  std::string newP = sibling(".agent.new").string(), oldP = sibling(".agent.old").string(), exe = exe_.string();
  EXPECT_EQ(out_.logLines().back(), "error occurred while updating binary: update and recovery errors: \"rename " +
                                        newP + " " + exe + ": injected failure\" \"rename " + oldP + " " + exe +
                                        ": injected failure\"");
  EXPECT_THAT(exits_, ElementsAre(1));
  // Both builds stay on disk for a repair by hand.
  EXPECT_EQ(readFile(oldP), "old build");
  EXPECT_EQ(readFile(newP), "new");
}

TEST_F(SwapFailure, FailedFirstRenameLeavesEverythingInPlace) {
  // Matches the first move alone: the other sources end in ".new" and ".old", though their names
  // contain "agent".
  failRenames({"agent"});
  runUpdate();
  EXPECT_EQ(readFile(exe_), "old build");
  // With the old executable still in place, the unused new file is removed, unlike after a failed
  // recovery.
  EXPECT_FALSE(std::filesystem::exists(sibling(".agent.new")));
  EXPECT_THAT(exits_, ElementsAre(1));
}

TEST(UpdateSettings, BaseUrlAndStartUpNotice) {
  // The first argument wins when it is not empty, otherwise the second is used. A missing final
  // slash is added, and two empty values stay empty, which means no updates.
  EXPECT_EQ(updateBaseUrl("https://a.example/up", "https://built/"), "https://a.example/up/");
  EXPECT_EQ(updateBaseUrl("https://a.example/up/", ""), "https://a.example/up/");
  EXPECT_EQ(updateBaseUrl("", "https://built"), "https://built/");
  EXPECT_EQ(updateBaseUrl("", ""), "");

  EXPECT_THAT(updateUrlNotice(""), HasSubstr("updates are disabled"));
  // Plain http passes without a notice for loopback hosts, also with a port or user data in the
  // URL, and the scheme is matched without regard to case.
  for (const char* quiet : {"https://up.example/", "HTTPS://up.example/", "http://127.0.0.1:8080/",
                            "http://localhost/", "http://[::1]:9/", "http://user:pw@localhost:1/"})
    EXPECT_EQ(updateUrlNotice(quiet), "") << quiet;
  // The host must match as a whole: one URL merely starts with a loopback address, and in the
  // other "localhost" is the user name before the '@'.
  for (const char* loud : {"http://up.example/", "http://127.0.0.1.evil.example/", "http://localhost@evil.example/"})
    EXPECT_THAT(updateUrlNotice(loud), HasSubstr("does not use https")) << loud;
}

TEST(UpdateHelpers, QuotedTextEscapesLikePercentQ) {
  EXPECT_EQ(quotedText("plain"), "\"plain\"");
  EXPECT_EQ(quotedText("a \"b\" \\ c\n\t"), R"("a \"b\" \\ c\n\t")");
  // The two bytes of the valid UTF-8 character pass unchanged, while the control byte 0x01 and the
  // stray byte 0xff become hex escapes.
  EXPECT_EQ(quotedText("caf\xc3\xa9 \x01\xff"), "\"caf\xc3\xa9 \\x01\\xff\"");
}

}  // namespace
}  // namespace mavrel::updater
