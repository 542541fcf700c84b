// Asking another program: what it printed and how it ended, and that a
// program that does not end is killed at its limit with what it started.
#include "bundle/program.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "testing/temp_dir.h"
#include "testing/text.h"

namespace mavrel::bundle {
namespace {

using namespace std::chrono_literals;

TEST(RunProgram, KeepsWhatItPrintedAndHowItEnded) {
  struct Case {
    const char* name;
    std::string script;
    // Scripts that end by themselves get 10 s, which they should not come near; those that never
    // end get 300 ms so the test stays short.
    std::chrono::milliseconds limit;
    size_t maxBytes;
    std::string text;
    // The exit status, or 128 plus the signal number when a signal ended the program: SIGTERM (15)
    // gives 143 and SIGKILL (9) gives 137.
    int status;
    // The two flags are independent: timedOut tells of the kill at the limit, cut of output beyond
    // maxBytes, as when 1000 of 300000 bytes are kept.
    bool timedOut, cut;
  } cases[] = {
      {"both streams in order, and its status", "echo out; echo err >&2; echo again; exit 3", 10s, 1000,
       "out\nerr\nagain\n", 3, false, false},
      {"ended by a signal", "echo before; kill -TERM $$", 10s, 1000, "before\n", 128 + SIGTERM, false, false},
      {"more than it may keep: the rest is drained", "head -c 300000 /dev/zero | tr '\\0' y; exit 0", 10s, 1000,
       std::string(1000, 'y'), 0, false, true},
      {"never ends: killed at the limit, its output kept", "echo started; exec sleep 30", 300ms, 1000, "started\n",
       128 + SIGKILL, true, false},
      {"closes its output and runs on", "echo bye; exec >/dev/null 2>&1; sleep 30", 300ms, 1000, "bye\n", 128 + SIGKILL,
       true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto start = std::chrono::steady_clock::now();
    auto out = runProgram({"sh", {"-c", c.script}, c.limit, c.maxBytes});
    ASSERT_TRUE(out.ok()) << out.error().text();
    EXPECT_EQ(out->text, c.text);
    EXPECT_EQ(out->status, c.status);
    EXPECT_EQ(out->timedOut, c.timedOut);
    EXPECT_EQ(out->cut, c.cut);
    // 8 s is below both the 10 s limit and the 30 s sleeps. A call that waited for either fails
    // here, as would one that stopped reading at maxBytes and left the program blocked on a full
    // pipe.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 8s);
  }
}

// What the program started dies with it: nothing it left behind keeps running.
TEST(RunProgram, TheKillAtTheLimitReachesWhatTheProgramStarted) {
  testing::TempDir dir("program");
  const std::string pidFile = dir.file("grandchild.pid");
  // The shell records the background sleep's process id and then waits for it, so both are still
  // running when the limit is reached.
  auto out = runProgram({"sh", {"-c", "sleep 30 & echo $! > " + pidFile + "; wait"}, 300ms, 1000});
  ASSERT_TRUE(out.ok());
  EXPECT_TRUE(out->timedOut);
  const pid_t grandchild = std::stoi(testing::readFile(pidFile));
  bool gone = false;
  // The kill takes effect asynchronously, so the process is polled for about 2 s (200 times 10 ms)
  // before it counts as still running.
  for (int i = 0; i < 200 && !gone; ++i) {
    std::ifstream stat("/proc/" + std::to_string(grandchild) + "/stat");
    std::string pid, comm, state;
    // Either the /proc entry can no longer be read, or the state is Z: the process is dead but its
    // parent has not collected it yet.
    gone = !(stat >> pid >> comm >> state) || state == "Z";
    if (!gone) std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(gone) << "the sleep the program started still runs";
}

TEST(RunProgram, AProgramThatIsNotThereIsNamed) {
  auto out = runProgram({"mavrel-no-such-program", {}, 1s, 1000});
  ASSERT_TRUE(out.failed());
  EXPECT_EQ(out.error().text(), "mavrel-no-such-program: not found");
  // A program given by path fails with the same wording as one looked up by name, and the text
  // repeats the name as it was given.
  auto atPath = runProgram({"/nonexistent/journalctl", {}, 1s, 1000});
  ASSERT_TRUE(atPath.failed());
  EXPECT_EQ(atPath.error().text(), "/nonexistent/journalctl: not found");
}

}  // namespace
}  // namespace mavrel::bundle
