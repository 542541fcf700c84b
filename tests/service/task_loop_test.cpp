#include <gtest/gtest.h>

#include <deque>
#include <mutex>

#include "config/config.h"
#include "service/host.h"
#include "task/export_stats.h"
#include "testing/capture.h"
#include "transport/errors.h"

namespace mavrel::service {
namespace {

// An in-memory transport: a script of poll answers, and the results sent.
class ScriptedTransport : public transport::Transport {
 public:
  std::deque<Expected<transport::InboundTask>> polls;
  std::vector<task::Result> sent;
  Error sendError;
  CancelFn onEmpty;  // called when the script runs out

  Error Close() override { return {}; }
  Error Heartbeat(const Context&, const std::string&) override { return {}; }
  Expected<transport::InboundTask> PollTask(const Context& ctx) override {
    if (polls.empty()) {
      if (onEmpty) onEmpty();
      return ctx.err().failed() ? ctx.err() : Error::msg("script exhausted");
    }
    auto next = std::move(polls.front());
    polls.pop_front();
    return next;
  }
  Error SendResult(const Context&, const transport::InboundTask&, const task::Result& r) override {
    sent.push_back(r);
    return sendError;
  }
};

transport::InboundTask body(std::string b) { return transport::InboundTask{std::move(b), {}}; }

class TaskLoop : public ::testing::Test {
 protected:
  void SetUp() override {
    auto [ctx, cancel] = Context::withCancel(Context::background());
    ctx_ = ctx;
    cancel_ = cancel;
    t_.onEmpty = cancel;
  }

  ScriptedTransport t_;
  Context ctx_ = Context::background();
  CancelFn cancel_;
  std::vector<Duration> sleeps_;
  std::vector<int> exits_;
  testing::CaptureOutput out_;

 private:
  // Pauses after failed polls are recorded and skipped.
  bool recordSleep(Duration d) {
    sleeps_.push_back(d);
    return true;
  }

 protected:
  // The agent's host, with its pauses recorded and skipped and its exits recorded.
  Host host_ = [this] {
    Host h = serviceHost();
    h.sleepAfterPollFailure = [this](const Context&, Duration d) { return recordSleep(d); };
    h.runtime.exit = [this](int code) { exits_.push_back(code); };
    return h;
  }();

};

TEST_F(TaskLoop, FailuresBackOffFrom5sTo300sAndResetAfterASuccess) {
  for (int i = 0; i < 8; ++i) t_.polls.push_back(Error::msg("down"));
  t_.polls.push_back(body(R"({"id":"1","type":"DELETE"})"));
  t_.polls.push_back(Error::msg("down again"));
  EXPECT_TRUE(pollTasks(ctx_, t_, host_).ok());
  std::vector<Duration> want = {5s, 10s, 20s, 40s, 80s, 160s, 300s, 300s, 5s};
  EXPECT_EQ(sleeps_, want);
  auto out = out_.outLines();
  EXPECT_EQ(out.at(0), "failed to poll task (1 consecutive failures), retrying in 5s: down\n");
  EXPECT_EQ(out.at(6), "failed to poll task (7 consecutive failures), retrying in 5m0s: down\n");
}

TEST_F(TaskLoop, EndedContextStopsWithoutAConsoleLine) {
  cancel_();
  t_.polls.push_back(Error::msg("context canceled"));
  EXPECT_TRUE(pollTasks(ctx_, t_, host_).ok());
  EXPECT_TRUE(sleeps_.empty());
  EXPECT_TRUE(out_.outLines().empty());
}

TEST_F(TaskLoop, SleepEndedByTheContextStopsTheLoop) {
  host_.sleepAfterPollFailure = [](const Context&, Duration) { return false; };
  t_.polls.push_back(Error::msg("down"));
  t_.polls.push_back(body(R"({"id":"1","type":"INSERT"})"));
  EXPECT_TRUE(pollTasks(ctx_, t_, host_).ok());
  EXPECT_TRUE(t_.sent.empty());
}

TEST_F(TaskLoop, EveryBodyGetsOneResultWithTheAgentVersion) {
  host_.processTask = [](const task::Task& t) {
    task::Result r{t.Id, "SUCCESS", "", "", "", "processor-version"};
    return r;
  };
  t_.polls.push_back(body("not json at all"));
  t_.polls.push_back(body(R"({"id":"9","type":"DELETE"})"));
  t_.polls.push_back(body(R"({"id":"10","type":"INSERT"})"));
  EXPECT_TRUE(pollTasks(ctx_, t_, host_).ok());
  ASSERT_EQ(t_.sent.size(), 3u);
  EXPECT_EQ(t_.sent[0].Id, "");
  EXPECT_EQ(t_.sent[0].Result, "FAILED");
  EXPECT_FALSE(t_.sent[0].ErrorMessage.empty());
  EXPECT_EQ(t_.sent[1].Id, "9");
  EXPECT_EQ(t_.sent[1].ErrorMessage, "invalid task type");
  EXPECT_EQ(t_.sent[2].Result, "SUCCESS");
  for (const auto& r : t_.sent) EXPECT_EQ(r.Version, config::Version());
  EXPECT_EQ(out_.outLines().at(0).rfind("failed to parse task payload ", 0), 0u);
}

TEST_F(TaskLoop, EveryTaskLeavesOneFinishLineWithItsOutcome) {
  host_.processTask = [](const task::Task& t) {
    if (t.Id == "exp") {
      task::noteExport(task::ExportStats{3, 120});
      return task::Result{t.Id, "SUCCESS", "", "", "", ""};
    }
    return t.NewFailedTask("SQLDriverConnect: {08001} no route\n{HYT00} login timeout");
  };
  t_.polls.push_back(body(R"({"id":"exp","type":"QUERY","integrationType":"generic","entityType":"JOB"})"));
  t_.polls.push_back(body(R"({"id":"ins","type":"INSERT","integrationType":"computerEaseDirect",)"
                          R"("entityType":"PURCHASE_ORDER"})"));
  t_.polls.push_back(body("not json"));
  EXPECT_TRUE(pollTasks(ctx_, t_, host_).ok());
  std::vector<std::string> finished;
  for (const auto& l : out_.logLines())
    if (l.rfind("Task finished: ", 0) == 0) finished.push_back(l);
  ASSERT_EQ(finished.size(), 3u) << out_.logText();
  EXPECT_EQ(finished[0].rfind(R"(Task finished: id="exp" type="QUERY" integration="generic" entity="JOB" )"
                              R"(result=SUCCESS duration=)", 0), 0u) << finished[0];
  EXPECT_TRUE(finished[0].ends_with(" rows=3 bytes=120")) << finished[0];
  EXPECT_EQ(finished[0].find("error="), std::string::npos) << finished[0];
  // The export of an earlier task is not reported for a later one, and a
  // multi-line error stays on the one line.
  EXPECT_EQ(finished[1].find("rows="), std::string::npos) << finished[1];
  EXPECT_NE(finished[1].find(R"(integration="computerEaseDirect" entity="PURCHASE_ORDER" result=FAILED)"),
            std::string::npos) << finished[1];
  EXPECT_NE(finished[1].find(R"( error="SQLDriverConnect: {08001} no route\n{HYT00} login timeout")"),
            std::string::npos) << finished[1];
  EXPECT_EQ(finished[2].rfind(R"(Task finished: id="" type="" integration="" entity="" result=FAILED)", 0), 0u)
      << finished[2];
}

TEST_F(TaskLoop, PermanentErrorsEndTheLoopAndTheProcessWithStatus1) {
  t_.polls.push_back(transport::makePermanent(403, "Forbidden"));
  Error e = pollTasks(ctx_, t_, host_);
  EXPECT_EQ(e.text(), "http 403: Forbidden");
  terminateAfterPollFailure(host_, e);
  EXPECT_EQ(exits_, std::vector<int>{1});
  EXPECT_NE(out_.logText().find("Synchronization stopped after a permanent transport failure: http 403: Forbidden"),
            std::string::npos);
}

TEST_F(TaskLoop, SendFailuresEndTheLoopOnlyWhenPermanent) {
  host_.processTask = [](const task::Task& t) { return task::Result{t.Id, "SUCCESS", "", "", "", ""}; };
  t_.sendError = transport::makeRetryable(Error::msg("flaky"));
  t_.polls.push_back(body(R"({"id":"1","type":"INSERT"})"));
  t_.polls.push_back(body(R"({"id":"2","type":"INSERT"})"));
  EXPECT_TRUE(pollTasks(ctx_, t_, host_).ok());
  EXPECT_EQ(t_.sent.size(), 2u);
  EXPECT_NE(out_.logText().find("Failed to send message to queueflaky"), std::string::npos);

  t_.sendError = transport::makePermanent(400, "Bad Request");
  t_.polls.push_back(body(R"({"id":"3","type":"INSERT"})"));
  t_.polls.push_back(body(R"({"id":"4","type":"INSERT"})"));
  EXPECT_EQ(pollTasks(Context::background(), t_, host_).text(), "http 400: Bad Request");
  EXPECT_EQ(t_.sent.size(), 3u) << "the loop stops at the permanent failure";
}

TEST(ErrorKinds, PermanenceIsFoundAnywhereInTheChain) {
  Error perm = transport::makePermanent(0, "abc");
  EXPECT_EQ(perm.text(), "permanent transport error: abc");
  EXPECT_EQ(transport::makePermanent(404, "Not Found").text(), "http 404: Not Found");
  EXPECT_TRUE(transport::IsPermanentError(Error::wrap("outer: ", Error::wrap("middle: ", perm))));
  EXPECT_FALSE(transport::IsPermanentError(transport::makeRetryAfter(90s)));
  EXPECT_EQ(transport::makeRetryAfter(90s).text(), "rate limited, retry after 1m30s");
  EXPECT_FALSE(transport::IsPermanentError(transport::makeRetryable(Error::msg("x"))));
  EXPECT_FALSE(transport::IsPermanentError(Error::msg("plain")));
}

TEST(Restart, InATerminalItReturnsAfterItsWait) {
  std::vector<Duration> waits;
  bool exited = false;
  Host host = serviceHost();
  host.restartWait = [&](Duration d) { waits.push_back(d); };
  host.runtime.exit = [&](int) { exited = true; };
  program p(host);
  p.restart();
  EXPECT_EQ(waits, std::vector<Duration>{60s});
  EXPECT_FALSE(exited) << "tests run interactively";
}

}  // namespace
}  // namespace mavrel::service
