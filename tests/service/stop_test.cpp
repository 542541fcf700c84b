// The ways the agent ends (a stop request, the restart after an update, a
// failed update check) during a task whose writes are slowed down: the task
// finishes first, and the exit status is unchanged.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <mutex>
#include <thread>

#include "service/host.h"
#include "service/task_gate.h"
#include "testing/capture.h"
#include "testing/temp_dir.h"
#include "updater/updater.h"

namespace mavrel::service {
namespace {

constexpr int kRows = 10;

// Hands out the scripted tasks, then waits like a long poll until cancelled.
class QueueTransport : public transport::Transport {
 public:
  explicit QueueTransport(std::deque<std::string> bodies) : bodies_(std::move(bodies)) {}
  Error Close() override { return {}; }
  Error Heartbeat(const Context&, const std::string&) override { return {}; }
  Expected<transport::InboundTask> PollTask(const Context& ctx) override {
    {
      std::lock_guard lock(mu_);
      if (!bodies_.empty()) {
        std::string b = std::move(bodies_.front());
        bodies_.pop_front();
        return transport::InboundTask{std::move(b), {}};
      }
    }
    while (ctx.waitFor(10ms)) {
    }
    return ctx.err();
  }
  Error SendResult(const Context&, const transport::InboundTask&, const task::Result& r) override {
    std::lock_guard lock(mu_);
    sent_.push_back(r.Id);
    return {};
  }
  std::vector<std::string> sent() const {
    std::lock_guard lock(mu_);
    return sent_;
  }

 private:
  mutable std::mutex mu_;
  std::deque<std::string> bodies_;
  std::vector<std::string> sent_;
};

class StopDuringATask : public ::testing::Test {
 protected:
  void SetUp() override {
    taskGate().reset();
    auto [ctx, cancel] = Context::withCancel(Context::background());
    ctx_ = ctx;
    cancel_ = cancel;
    worker_ = std::thread([this] { loopResult_ = pollTasks(ctx_, transport_, host_); });
    std::unique_lock lock(mu_);
    ASSERT_TRUE(changed_.wait_for(lock, 10s, [this] { return !started_.empty(); }));
  }
  // The loop ends before the overrides below are undone.
  void TearDown() override {
    cancel_();
    worker_.join();
    taskGate().reset();
  }

  struct Exit {
    int code;
    int rowsWritten;
    size_t resultsSent;
    bool operator==(const Exit&) const = default;
  };
  // After the ending: the first task complete and answered, the second never started.
  void expectFirstTaskCompleteAndNoOther() {
    cancel_();
    worker_.join();
    worker_ = std::thread([] {});
    EXPECT_TRUE(loopResult_.ok());
    std::lock_guard lock(mu_);
    EXPECT_EQ(rows_, kRows);
    EXPECT_EQ(started_, std::vector<std::string>{"1"});
    EXPECT_EQ(transport_.sent(), std::vector<std::string>{"1"});
  }

  QueueTransport transport_{{R"({"id":"1","type":"INSERT"})", R"({"id":"2","type":"INSERT"})"}};
  std::mutex mu_;
  std::condition_variable changed_;
  std::vector<std::string> started_;
  int rows_ = 0;
  std::atomic<int> rowDelayMs_ = 30;
  std::vector<Exit> exits_;
  Context ctx_ = Context::background();
  CancelFn cancel_;
  std::thread worker_;
  Error loopResult_;
  testing::CaptureOutput out_;

 private:
  // A writer without a transaction: one row after another, each slowed down.
  task::Result writeRowsSlowly(const task::Task& t) {
    {
      std::lock_guard lock(mu_);
      started_.push_back(t.Id);
    }
    changed_.notify_all();
    for (int i = 0; i < kRows; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(rowDelayMs_.load()));
      std::lock_guard lock(mu_);
      ++rows_;
    }
    return task::Result{t.Id, "SUCCESS", "", "", "", ""};
  }
  void recordExit(int code) {
    std::lock_guard lock(mu_);
    exits_.push_back({code, rows_, transport_.sent().size()});
  }

 protected:
  // Tasks write slowly, exits are recorded, a restart does not wait.
  Host host_ = [this] {
    Host h = serviceHost();
    h.processTask = [this](const task::Task& t) { return writeRowsSlowly(t); };
    h.runtime.exit = [this](int code) { recordExit(code); };
    h.restartWait = [](Duration) {};
    return h;
  }();

};

TEST_F(StopDuringATask, AStopRequestReturnsOnlyOnceTheTaskIsDone) {
  program p(host_);
  // The service manager's run operation returns Stop's result, and the process
  // then ends with status 0: Stop returning early would cut the task.
  EXPECT_TRUE(p.Stop().ok());
  {
    std::lock_guard lock(mu_);
    EXPECT_EQ(rows_, kRows);
  }
  EXPECT_EQ(transport_.sent(), std::vector<std::string>{"1"}) << "the result is delivered before the exit";
  EXPECT_NE(out_.logText().find("Waiting for the task in progress to finish"), std::string::npos) << out_.logText();
  expectFirstTaskCompleteAndNoOther();
}

TEST_F(StopDuringATask, AnUpdateRestartExitsWith1OnlyOnceTheTaskIsDone) {
  // The restart ends the process only under a service manager.
  setenv("INVOCATION_ID", "stop-test", 1);
  const bool managed = !systemd::Interactive() && !systemd::Platform().empty();
  if (!managed) {
    unsetenv("INVOCATION_ID");
    GTEST_SKIP() << "no service system known on this machine";
  }
  program p(host_);
  std::thread scheduler([&] { p.restart(); });  // the hourly check's thread
  scheduler.join();
  unsetenv("INVOCATION_ID");
  EXPECT_EQ(exits_, (std::vector<Exit>{{1, kRows, 1}}));
  expectFirstTaskCompleteAndNoOther();
}

TEST_F(StopDuringATask, AFailedUpdateCheckExitsWith1OnlyOnceTheTaskIsDone) {
  mavrel::testing::TempDir tmp("stop");
  const std::filesystem::path dir = tmp.path();
  updater::Options o;
  o.version = "1.0.0";
  o.baseUrl = "http://127.0.0.1:1/";  // nothing listens: the check fails
  o.executable = (dir / "mavrel").string();
  o.exit = [this](int code) { exitAfterTask(host_, code); };  // what the service host hands to the scheduler
  std::thread scheduler([&] { updater::Update([] {}, o); });
  scheduler.join();
  EXPECT_EQ(exits_, (std::vector<Exit>{{1, kRows, 1}}));
  EXPECT_NE(out_.logText().find("error occurred while updating binary: "), std::string::npos) << out_.logText();
  expectFirstTaskCompleteAndNoOther();
}

TEST_F(StopDuringATask, TheWaitIsBounded) {
  host_.taskWaitLimit = 50ms;
  rowDelayMs_ = 100;  // the task needs about 1 s in all
  exitAfterTask(host_, 1);
  {
    std::lock_guard lock(mu_);
    ASSERT_EQ(exits_.size(), 1u);
    EXPECT_EQ(exits_[0].code, 1);
    EXPECT_LT(exits_[0].rowsWritten, kRows) << "the exit did not wait past its limit";
  }
  EXPECT_NE(out_.logText().find("The task in progress did not finish within 50ms; ending it"), std::string::npos)
      << out_.logText();
  expectFirstTaskCompleteAndNoOther();
}

TEST(TaskGateAlone, WithoutATaskTheExitIsImmediateAndCalledFromTheTaskItDoesNotWait) {
  TaskGate gate;
  EXPECT_TRUE(gate.drain(1h));
  EXPECT_FALSE(gate.enter()) << "closed by the drain";
  gate.reset();
  ASSERT_TRUE(gate.enter());
  EXPECT_FALSE(gate.drain(1h)) << "its own task is still in progress, and the drain returned at once";
  gate.leave();
}

}  // namespace
}  // namespace mavrel::service
