// The built agent on a pair of queues of a real SQS-compatible server.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "sqs_moto_server.h"
#include "task/records.h"
#include "testing/agent_run.h"
#include "testing/ce_database.h"
#include "testing/temp_dir.h"

namespace mavrel {
namespace {

// The ledger directory is static, so it is made on the first call and shared by each later call in
// this test process. It lasts until the process ends, so no running agent loses the file under it.
std::map<std::string, std::string> agentEnv(const std::string& receive, const std::string& send) {
  // A ledger of this test's own, not the one beside the built executable.
  static const testing::TempDir ledger("sqs-ledger");
  return {{"QUEUES_RECEIVE", receive},
          {"QUEUES_SEND", send},
          {"AWS_ACCESS_KEY_ID", "testing"},
          {"AWS_SECRET_ACCESS_KEY", "testing"},
          {"LedgerPath", ledger.file("ledger.db")}};
}

// The suite shares one server between its tests, so each test uses queue names of its own to keep
// messages apart.
class SqsAgentTest : public testing::MotoSuite {};

TEST_F(SqsAgentTest, ATaskFromTheReceiveQueueGetsItsResultOnTheSendQueue) {
  // The agent gets its settings here through its environment alone, so a config.yml beside the
  // binary would make the outcome depend on the machine.
  ASSERT_FALSE(std::filesystem::exists(MAVREL_BINARY_DIR "/config.yml")) << "tests run the agent without a config file";
  auto receive = moto_->createQueue("agent-tasks");
  auto send = moto_->createQueue("agent-results");
  ASSERT_TRUE(receive && send);
  // A task the agent refuses without touching a database: its result is a "FAILED" record.
  ASSERT_TRUE(moto_->client().SendMessage(Context::background(), *receive, R"({"id":"task-1","type":"DELETE"})"));

  testing::ChildProcess agent(testing::kAgentPath, {}, agentEnv(*receive, *send));
  std::vector<transport::sqs::Message> results;
  auto until = std::chrono::steady_clock::now() + 60s;
  // The loop ends on a result, after 60 seconds, or as soon as the agent exits, because wait(0ms)
  // stays negative only while the child runs. receiveOne waits up to a second on the server, so
  // the loop needs no sleep of its own.
  while (results.empty() && std::chrono::steady_clock::now() < until && agent.wait(0ms) < 0) {
    auto got = moto_->receiveOne(*send, 1);
    ASSERT_TRUE(got) << got.error().text();
    results = *got;
  }
  // A time-out or an early exit also lands here, with no results, and the agent's output then
  // tells which it was.
  ASSERT_EQ(results.size(), 1u) << agent.output() << agent.errors();
  auto result = task::decodeResult(results[0].Body.value_or(""));
  ASSERT_TRUE(result) << result.error().text();
  EXPECT_EQ(result->Id, "task-1");
  EXPECT_EQ(result->Result, task::kFailed);
  EXPECT_EQ(result->ErrorMessage, "invalid task type");
  EXPECT_FALSE(result->Version.empty());

  // The task's message goes once the result is out.
  int left = -1;
  // The result can be read before the agent has deleted the task, so the count is polled.
  // messagesInQueue also counts messages in flight, so 0 means deleted and not merely hidden.
  for (auto deadline = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < deadline;) {
    left = moto_->messagesInQueue(*receive).value();
    if (left == 0) break;
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_EQ(left, 0);

  const testing::AgentRun run = testing::stopAgent(agent, 10s);
  // The search string holds both lines, so the receive queue must be reported directly before the
  // send queue.
  EXPECT_NE(run.output.find("Queue " + *receive + " initialized\nQueue " + *send + " initialized\n"), std::string::npos)
      << run.output;
  EXPECT_NE(run.log.find("Listening to queue " + *receive + " on process "), std::string::npos) << run.log;
  // Key id and secret are both "testing", so one search covers both. Queue names in this test must
  // not contain that word, since their URLs are logged.
  EXPECT_EQ(run.log.find("testing"), std::string::npos) << "no credentials in the log";
}

// The "[" is never closed, so the receive URL has no valid host. No queue server is needed, and so
// this test stands outside the fixture and runs without moto_server.
TEST(SqsAgent, AQueueUrlThatCannotBeParsedEndsWithStatus2) {
  testing::ChildProcess agent(testing::kAgentPath, {}, agentEnv("http://[::1/tasks", "http://127.0.0.1:1/results"));
  EXPECT_EQ(agent.wait(20s), 2);
  std::string err = agent.errors();
  // The expected text stops after the colon, which leaves the wording of the parser's reason open.
  EXPECT_NE(err.find(R"(Failed parsing queueUrlparse "http://[::1/tasks": )"), std::string::npos) << err;
}

// Over SQS a task comes again when its result was late or its message
// outlived the visibility time-out: the purchase order and the command, each
// sent twice, take effect once and answer the same result twice; the
// second answers come from the task ledger.
TEST_F(SqsAgentTest, ATaskDeliveredTwiceTakesEffectOnce) {
  auto receive = moto_->createQueue("repeat-tasks");
  auto send = moto_->createQueue("repeat-results");
  ASSERT_TRUE(receive && send);
  computerease::testing::CeDatabase ce;
  ce.exec("CREATE TABLE demo_items (name TEXT, qty INTEGER);");
  const std::vector<std::string> tasks = {
      computerease::testing::readSourceFile("tools/devcloud/sample-tasks/30-purchase-order.json"),
      computerease::testing::readSourceFile("tools/devcloud/sample-tasks/01-generic-insert.json")};
  // Two tasks with two copies each make four messages, which is where the 4 in the loop and in the
  // check below comes from.
  for (const std::string& t : tasks)
    for (int copy = 0; copy < 2; ++copy)
      ASSERT_TRUE(moto_->client().SendMessage(Context::background(), *receive, t));

  auto env = agentEnv(*receive, *send);
  // A separate ledger keeps the number of repeats independent of what another test's agent has
  // recorded.
  static const testing::TempDir ledger("sqs-repeat-ledger");
  env["LedgerPath"] = ledger.file("ledger.db");
  env["DBDriver"] = "sqlite3";
  env["DBString"] = ce.path();
  env["TMPDIR"] = ce.dir();
  testing::ChildProcess agent(testing::kAgentPath, {}, env);
  // Answers are grouped by task id because the queue does not promise to deliver them in the order
  // sent.
  std::map<std::string, std::vector<task::Result>> results;
  size_t total = 0;
  for (auto until = std::chrono::steady_clock::now() + 60s;
       total < 4 && std::chrono::steady_clock::now() < until && agent.wait(0ms) < 0;) {
    auto got = moto_->receiveOne(*send, 1);
    ASSERT_TRUE(got) << got.error().text();
    for (const auto& m : *got) {
      auto r = task::decodeResult(m.Body.value_or(""));
      ASSERT_TRUE(r);
      results[r->Id].push_back(*r);
      ++total;
    }
  }
  const testing::AgentRun run = testing::stopAgent(agent, 10s);
  ASSERT_EQ(total, 4u) << run.log;
  for (const auto& [id, answers] : results) {
    ASSERT_EQ(answers.size(), 2u) << id;
    EXPECT_EQ(answers[0].Result, task::kSuccess) << id << answers[0].ErrorMessage;
    // Whole records are compared, not just the outcome, so a second answer that was worked out
    // afresh and differs would show.
    EXPECT_EQ(answers[1], answers[0]) << id;
  }
  // The rows are counted after both copies were answered. Had the second copy of the insert run
  // again, demo_items would hold 2 rows instead of 1.
  EXPECT_EQ(ce.scalar("SELECT count(*) FROM icpo WHERE ponum = 'DEMO-PO-1001'"), "1");
  EXPECT_EQ(ce.scalar("SELECT count(*) FROM jcdetail WHERE ponum = 'DEMO-PO-1001'"), "4");
  EXPECT_EQ(ce.scalar("SELECT count(*) FROM demo_items"), "1");
  size_t repeats = 0;
  // Each search starts one character past the last match, so the loop moves on and counts each
  // occurrence once. Two tasks with one repeat each give 2.
  for (size_t at = run.log.find(" is a repeat: "); at != std::string::npos; at = run.log.find(" is a repeat: ", at + 1))
    ++repeats;
  EXPECT_EQ(repeats, 2u) << run.log;
}

}  // namespace
}  // namespace mavrel
