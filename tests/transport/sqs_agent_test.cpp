// The built agent on a pair of queues of a real SQS-compatible server.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "sqs_moto_server.h"
#include "task/records.h"
#include "testing/agent_run.h"
#include "testing/temp_dir.h"

namespace mavrel {
namespace {

std::map<std::string, std::string> agentEnv(const std::string& receive, const std::string& send) {
  // A ledger of this test's own, not the one beside the built executable.
  static const testing::TempDir ledger("sqs-ledger");
  return {{"QUEUES_RECEIVE", receive},
          {"QUEUES_SEND", send},
          {"AWS_ACCESS_KEY_ID", "testing"},
          {"AWS_SECRET_ACCESS_KEY", "testing"},
          {"LedgerPath", ledger.file("ledger.db")}};
}

class SqsAgentTest : public testing::MotoSuite {};

TEST_F(SqsAgentTest, ATaskFromTheReceiveQueueGetsItsResultOnTheSendQueue) {
  ASSERT_FALSE(std::filesystem::exists(MAVREL_BINARY_DIR "/config.yml")) << "tests run the agent without a config file";
  auto receive = moto_->createQueue("agent-tasks");
  auto send = moto_->createQueue("agent-results");
  ASSERT_TRUE(receive && send);
  // A task the agent refuses without touching a database: its result is a "FAILED" record.
  ASSERT_TRUE(moto_->client().SendMessage(Context::background(), *receive, R"({"id":"task-1","type":"DELETE"})"));

  testing::ChildProcess agent(testing::kAgentPath, {}, agentEnv(*receive, *send));
  std::vector<transport::sqs::Message> results;
  auto until = std::chrono::steady_clock::now() + 60s;
  while (results.empty() && std::chrono::steady_clock::now() < until && agent.wait(0ms) < 0) {
    auto got = moto_->receiveOne(*send, 1);
    ASSERT_TRUE(got) << got.error().text();
    results = *got;
  }
  ASSERT_EQ(results.size(), 1u) << agent.output() << agent.errors();
  auto result = task::decodeResult(results[0].Body.value_or(""));
  ASSERT_TRUE(result) << result.error().text();
  EXPECT_EQ(result->Id, "task-1");
  EXPECT_EQ(result->Result, task::kFailed);
  EXPECT_EQ(result->ErrorMessage, "invalid task type");
  EXPECT_FALSE(result->Version.empty());

  // The task's message goes once the result is out.
  int left = -1;
  for (auto deadline = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < deadline;) {
    left = moto_->messagesInQueue(*receive).value();
    if (left == 0) break;
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_EQ(left, 0);

  const testing::AgentRun run = testing::stopAgent(agent, 10s);
  EXPECT_NE(run.output.find("Queue " + *receive + " initialized\nQueue " + *send + " initialized\n"), std::string::npos)
      << run.output;
  EXPECT_NE(run.log.find("Listening to queue " + *receive + " on process "), std::string::npos) << run.log;
  EXPECT_EQ(run.log.find("testing"), std::string::npos) << "no credentials in the log";
}

TEST(SqsAgent, AQueueUrlThatCannotBeParsedEndsWithStatus2) {
  testing::ChildProcess agent(testing::kAgentPath, {}, agentEnv("http://[::1/tasks", "http://127.0.0.1:1/results"));
  EXPECT_EQ(agent.wait(20s), 2);
  std::string err = agent.errors();
  EXPECT_NE(err.find(R"(Failed parsing queueUrlparse "http://[::1/tasks": )"), std::string::npos) << err;
}

}  // namespace
}  // namespace mavrel
