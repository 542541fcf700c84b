// The live status of the task loop: the texts the service manager shows, the
// status file `mavrel status` reads, the recovery line, and the watchdog.
#include "service/live_status.h"

#include <gtest/gtest.h>

#include <deque>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "service/host.h"
#include "service/metrics_file.h"
#include "testing/capture.h"
#include "testing/datagram_listener.h"
#include "testing/temp_dir.h"
#include "transport/reachability.h"

namespace mavrel::service {
namespace {

using namespace std::chrono_literals;

// 12:00:00 local time today, so that the texts show times without a date.
WallClock::time_point noon() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  tm.tm_hour = 12;
  tm.tm_min = tm.tm_sec = 0;
  return WallClock::from_time_t(std::mktime(&tm));
}

task::Task poTask() {
  task::Task t;
  t.Id = "t-19";
  t.Type = "INSERT";
  t.EntityType = "PURCHASE_ORDER";
  t.Data = R"({"order":{"purchaseOrderNumber":"DEMO-PO-2002"}})";
  return t;
}

class LiveStatusTest : public ::testing::Test {
 protected:
  void SetUp() override { transport::resetReachability(); }
  void TearDown() override {
    transport::setReachabilityListener({});
    transport::resetReachability();
  }

  std::unique_ptr<LiveStatus> make(std::map<std::string, std::string> env) {
    env_ = std::move(env);
    LiveStatus::Options o;
    o.getenv = [this](const char* n) -> const char* {
      auto it = env_.find(n);
      return it == env_.end() ? nullptr : it->second.c_str();
    };
    o.now = [this] { return wall_; };
    o.steadyNow = [this] { return steady_; };
    o.lastActivity = [this] { return activity_; };
    return std::make_unique<LiveStatus>(o);
  }
  std::string statusFile() const {
    std::ifstream in(dir_.file("status.json"));
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  testing::TempDir dir_{"live-status"};
  testing::DatagramListener manager_{dir_.file("notify")};
  std::map<std::string, std::string> env_;
  WallClock::time_point wall_ = noon();
  std::chrono::steady_clock::time_point steady_ = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point activity_{};
};

TEST_F(LiveStatusTest, TellsTheManagerEachChangeAndKeepsTheFileForStatus) {
  testing::CaptureOutput out;
  auto live = make({{"NOTIFY_SOCKET", manager_.path()}, {"RUNTIME_DIRECTORY", dir_.path()}});
  live->start();

  std::vector<std::pair<const char*, std::function<void()>>> steps = {
      // Ready before the token and any recovery, but not polling yet.
      {"starting", [&] { live->ready(); }},
      {"idle; no task yet",
       [&] {
         EXPECT_TRUE(manager_.waitFor([](const std::string& d) { return d == "READY=1"; }, 5s));
         live->polling();
       }},
      {"running PURCHASE_ORDER DEMO-PO-2002 for 0 s",
       [&] {
         auto t = poTask();
         live->taskStarted(&t, "DEMO-PO-2002");
       }},
      {"idle; last task t-19 FAILED 12:00",
       [&] {
         wall_ += 40s;
         EXPECT_EQ(live->text(), "running PURCHASE_ORDER DEMO-PO-2002 for 40 s");
         live->taskFinished(task::Result{"t-19", "FAILED", "", "", "Error when fetching vendor:not found", "v1"});
       }},
      {"cloud unreachable since 12:03, attempt 1",
       [&] {
         wall_ = noon() + 3min;
         transport::reportUnreachable(Error::msg("connection refused"));
       }},
      {"cloud unreachable since 12:03, attempt 6",
       [&] {
         for (int i = 0; i < 5; ++i) {
           wall_ += 20s;
           transport::reportUnreachable(Error::msg("connection refused"));
         }
       }},
      {"idle; last task t-19 FAILED 12:00",
       [&] {
         wall_ = noon() + 5min + 30s;
         transport::reportReached();
       }},
  };
  for (const auto& [want, step] : steps) {
    step();
    EXPECT_TRUE(manager_.waitFor([&](const std::string& d) { return d == std::string("STATUS=") + want; }, 5s)) << want;
    EXPECT_EQ(live->text(), want);
  }
  EXPECT_EQ(manager_.received().front(), "STATUS=starting");
  EXPECT_EQ(manager_.count("READY=1"), 1u);
  // Each attempt of the outage rewrites the file, but the text only changes with its number.
  EXPECT_EQ(manager_.count("STATUS=cloud unreachable since 12:03, attempt 6"), 1u);

  auto lines = out.logLines();
  ASSERT_EQ(lines.size(), 1u) << out.logText();
  EXPECT_EQ(lines[0], "Cloud reachable again after 6 failed attempts over 2m30s (unreachable since 12:03:00)");

  auto file = json::parse(statusFile());
  ASSERT_TRUE(file) << statusFile();
  auto s = statusFromJson(*file);
  ASSERT_TRUE(s) << s.error().text();
  EXPECT_EQ(s->pid, static_cast<long>(getpid()));
  EXPECT_EQ(statusText(*s, wall_), "idle; last task t-19 FAILED 12:00");
  ASSERT_EQ(s->recent.size(), 1u);
  EXPECT_EQ(taskLine(s->recent[0]).substr(21),
            "FAILED t-19 PURCHASE_ORDER DEMO-PO-2002 (40 s): Error when fetching vendor:not found");

  // A stop is announced before the task in progress is waited for.
  live->stopping();
  EXPECT_TRUE(manager_.waitFor([](const std::string& d) { return d == "STOPPING=1"; }, 5s));
}

TEST_F(LiveStatusTest, WatchdogPingsStopWhenTheLoopHoldsStill) {
  auto live = make({{"NOTIFY_SOCKET", manager_.path()}, {"WATCHDOG_USEC", "60000000"}});
  live->ready();
  struct Step {
    const char* name;
    std::function<void()> act;
    bool alive;
  } steps[] = {
      {"just ready", [] {}, true},
      {"nine quiet minutes waiting for a task", [&] { steady_ += 9min; }, true},
      {"eleven quiet minutes", [&] { steady_ += 2min; }, false},
      {"a poll answered",
       [&] {
         transport::ReachabilityEvent answered;
         answered.reached = true;
         live->onReachability(answered);
       },
       true},
      {"a long task that keeps running statements",
       [&] {
         auto t = poTask();
         live->taskStarted(&t, "DEMO-PO-2002");
         // Twenty minutes in all, a statement every four.
         for (int i = 0; i < 5; ++i) {
           steady_ += 4min;
           activity_ = steady_;
         }
       },
       true},
      {"the task stuck in one call past the task allowance", [&] { steady_ += 16min; }, false},
      {"the task ends",
       [&] {
         live->taskFinished(task::Result{"t-19", "SUCCESS", "", "", "", ""});
       },
       true},
      {"a pause of 5 minutes after a failed poll",
       [&] {
         live->progress(5min + 10min);
         steady_ += 14min;
       },
       true},
  };
  for (const auto& s : steps) {
    s.act();
    EXPECT_EQ(live->loopAlive(), s.alive) << s.name;
    const size_t before = manager_.count("WATCHDOG=1");
    live->tick();
    if (s.alive) {
      EXPECT_TRUE(manager_.waitFor([&](const std::string&) { return manager_.count("WATCHDOG=1") > before; }, 5s))
          << s.name;
    } else {
      std::this_thread::sleep_for(50ms);
      EXPECT_EQ(manager_.count("WATCHDOG=1"), before) << s.name << ": pinged while held still";
    }
  }
}

// The periodic tick tells the manager the same text as every change did:
// after a task, "idle; last task ...", not "idle; no task yet".
TEST_F(LiveStatusTest, TheTickAfterATaskStillNamesIt) {
  auto live = make({{"NOTIFY_SOCKET", manager_.path()}});
  live->ready();
  live->polling();
  auto t = poTask();
  live->taskStarted(&t, "DEMO-PO-2002");
  live->taskFinished(task::Result{"t-19", "SUCCESS", "", "", "", "v1"});
  ASSERT_TRUE(
      manager_.waitFor([](const std::string& d) { return d == "STATUS=idle; last task t-19 SUCCESS 12:00"; }, 5s));
  const size_t atReady = manager_.count("STATUS=idle; no task yet");
  wall_ += 10s;
  live->tick();
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(manager_.count("STATUS=idle; no task yet"), atReady);
  EXPECT_EQ(manager_.received().back(), "STATUS=idle; last task t-19 SUCCESS 12:00");
}

// The metrics file is written when the writer starts and again when a task
// ends, from the writer's own thread, which the destructor ends.
TEST(MetricsFile, WrittenAtTheStartAndAfterEachTask) {
  testing::TempDir dir("metrics");
  const std::string path = dir.file("mavrel.prom");
  auto read = [&] {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  };
  auto waitFor = [&](const std::string& text) {
    for (int i = 0; i < 500; ++i) {
      if (read().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  };
  testing::CaptureOutput quiet;
  MetricsFile metrics;
  metrics.start(path, "", 1h);
  ASSERT_TRUE(waitFor("mavrel_build_info{")) << read();
  liveStatus().taskStarted(nullptr, "");
  liveStatus().taskFinished(task::Result{"", "FAILED", "", "", "not a task", ""}, /*refused=*/true);
  metrics.taskEnded();
  EXPECT_TRUE(waitFor(R"(mavrel_tasks_total{type="unknown",result="FAILED"} )")) << read();
}

TEST(StatusText, RunningAndUnreachable) {
  const auto now = noon();
  StatusSnapshot s;
  s.state = State::Running;
  s.current = TaskSummary{"t-2", "QUERY", "", "", "", now - 75s, {}};
  EXPECT_EQ(statusText(s, now), "running QUERY t-2 for 75 s");
  s.state = State::Unreachable;
  s.current.reset();
  s.unreachableSince = now - 24h;
  s.attempts = 40;
  EXPECT_NE(statusText(s, now).find("cloud unreachable since 20"), std::string::npos) << "another day shows its date";
}

}  // namespace
}  // namespace mavrel::service
