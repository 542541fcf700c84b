// The SQS transport against a real SQS-compatible server.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "sqs_moto_server.h"
#include "testing/capture.h"
#include "testing/local_server.h"
#include "transport/errors.h"
#include "transport/sqs_transport.h"

namespace mavrel::transport {
namespace {

using testing::MotoServer;

const config::AWSCfg kAWS{"testing", "testing"};

task::Result failedResult(const std::string& id) { return {id, task::kFailed, "", "", "invalid task type", "v1.2.3"}; }

// The suite shares one server, so the running test's name keeps each test's queues and leftover
// messages apart.
std::string queueName() { return ::testing::UnitTest::GetInstance()->current_test_info()->name(); }

class SqsTransportTest : public testing::MotoSuite {
 protected:
  void SetUp() override {
    MotoSuite::SetUp();
    // A skip or fatal failure in the base SetUp() returns from that function only. This check
    // stops the derived one too, before it uses moto_.
    if (IsSkipped() || HasFatalFailure()) return;
    auto r = moto_->createQueue(queueName() + "-tasks");
    auto s = moto_->createQueue(queueName() + "-results");
    ASSERT_TRUE(r && s) << r.error().text() << s.error().text();
    receiveUrl = *r;
    sendUrl = *s;
  }
  // Takes receiveUrl and sendUrl as they are at the call, so a test that wants another queue
  // changes them first. A wait time equal to the default is cut to 1 s to keep empty polls short;
  // a test that needs the default calls NewSQS itself.
  std::unique_ptr<Transport> make(SQSOptions o = {}) {
    if (o.WaitTimeSeconds == receiveWaitTimeSeconds) o.WaitTimeSeconds = 1;
    return NewSQS(kAWS, receiveUrl, sendUrl, std::move(o));
  }
  void putTask(const std::string& body) {
    auto id = moto_->client().SendMessage(Context::background(), receiveUrl, body);
    ASSERT_TRUE(id) << id.error().text();
  }
  static Context within(Duration d) { return Context::withTimeout(Context::background(), d).first; }

  std::string receiveUrl, sendUrl;
};

TEST_F(SqsTransportTest, NewSQSAnnouncesBothQueuesAndStopsOnAnUnusableUrl) {
  {
    testing::CaptureOutput cap;
    auto t = make();
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(cap.outText(), "Queue " + receiveUrl + " initialized\nQueue " + sendUrl + " initialized\n");
  }
  struct Case {
    std::string receive, send, out, log;
  } cases[] = {
      {"http://[::1/q", sendUrl, "", R"(Failed parsing queueUrlparse "http://[::1/q": )"},
      {receiveUrl, "ftp://example.com/q", "Queue " + receiveUrl + " initialized\n",
       R"(Failed parsing queueUrlparse "ftp://example.com/q": unsupported scheme "ftp")"},
  };
  // The receive queue is handled first: a bad one leaves standard output empty, while a bad send
  // queue fails after the receive queue's line. The Exit hook only records the code, so the
  // process lives on and NewSQS returns null.
  for (const auto& c : cases) {
    testing::CaptureOutput cap;
    int exitCode = -1;
    SQSOptions o;
    o.Exit = [&](int code) { exitCode = code; };
    EXPECT_EQ(NewSQS(kAWS, c.receive, c.send, o), nullptr);
    EXPECT_EQ(exitCode, 2);
    EXPECT_EQ(cap.outText(), c.out);
    ASSERT_EQ(cap.logLines().size(), 1u);
    EXPECT_TRUE(cap.logLines()[0].starts_with(c.log)) << cap.logLines()[0];
  }
}

TEST_F(SqsTransportTest, TheTaskMessageIsDeletedAfterItsResultWasSent) {
  auto t = make();
  putTask(R"({"id":"t-1","type":"DELETE"})");
  auto in = t->PollTask(within(10s));
  ASSERT_TRUE(in) << in.error().text();
  EXPECT_EQ(in->Body, R"({"id":"t-1","type":"DELETE"})");
  EXPECT_NE(std::any_cast<sqs::Message>(&in->handle), nullptr);
  EXPECT_TRUE(t->Heartbeat(Context::background(), "t-1").ok());

  testing::CaptureOutput cap;
  ASSERT_TRUE(t->SendResult(Context::background(), *in, failedResult("t-1")).ok());
  EXPECT_EQ(cap.outText(), "");
  auto results = moto_->receiveOne(sendUrl, 1);
  ASSERT_TRUE(results) << results.error().text();
  ASSERT_EQ(results->size(), 1u);
  EXPECT_EQ((*results)[0].Body, task::toJson(failedResult("t-1")));
  // The count includes received messages that are still hidden, so 0 proves the deletion; a task
  // merely in flight would give 1.
  EXPECT_EQ(moto_->messagesInQueue(receiveUrl).value(), 0);
  EXPECT_TRUE(t->Close().ok());
  EXPECT_TRUE(t->Close().ok());
}

// Guards the order inside SendResult: the result goes out first, and the task is deleted only once
// that worked. The other order would lose the task here.
TEST_F(SqsTransportTest, AResultThatCannotBeSentLeavesTheTaskForRedelivery) {
  // Has to precede make(). The URL is well formed, so NewSQS accepts it and the missing queue
  // shows only at the send.
  sendUrl = moto_->queueUrl("no-such-results");
  auto t = make();
  putTask(R"({"id":"t-2"})");
  auto in = t->PollTask(within(10s));
  ASSERT_TRUE(in) << in.error().text();

  Error err = t->SendResult(Context::background(), *in, failedResult("t-2"));
  ASSERT_TRUE(err.failed());
  const auto* svc = err.find<sqs::ServiceError>();
  ASSERT_NE(svc, nullptr) << err.text();
  EXPECT_EQ(svc->Type, "QueueDoesNotExist");
  EXPECT_FALSE(IsPermanentError(err));
  EXPECT_EQ(moto_->messagesInQueue(receiveUrl).value(), 1);

  // Once its visibility timeout is over, the same task comes again.
  const auto* m = std::any_cast<sqs::Message>(&in->handle);
  ASSERT_NE(m, nullptr);
  // A visibility timeout of 0 ends the hiding at once. The transport receives with 240 s, far more
  // than the 10 s the next poll is given.
  auto reset = moto_->client().Call(Context::background(), "ChangeMessageVisibility",
                                    Json{{"QueueUrl", receiveUrl}, {"ReceiptHandle", m->ReceiptHandle}, {"VisibilityTimeout", 0}});
  ASSERT_TRUE(reset) << reset.error().text();
  auto again = t->PollTask(within(10s));
  ASSERT_TRUE(again) << again.error().text();
  EXPECT_EQ(again->Body, R"({"id":"t-2"})");
}

// When the deletion fails, the result is already in its queue, so SendResult succeeds and just
// prints the failure. One handle is refused by the server, the other holds no SQS message at all.
TEST_F(SqsTransportTest, AFailedDeletionIsReportedAndTheResultCountsAsSent) {
  auto t = make();
  struct Case {
    std::any handle;
    std::string line;
  } cases[] = {
      {sqs::Message{"m-1", "not-a-receipt-handle", "{}"}, "Failed to delete SQS Message ReceiptHandleIsInvalid: "},
      {std::any{}, "Failed to delete SQS Message the task carries no SQS message to delete\n"},
  };
  for (const auto& c : cases) {
    testing::CaptureOutput cap;
    InboundTask in{"{}", c.handle};
    EXPECT_TRUE(t->SendResult(Context::background(), in, failedResult("t-3")).ok());
    EXPECT_TRUE(cap.outText().starts_with(c.line)) << cap.outText();
    auto results = moto_->receiveOne(sendUrl, 1);
    ASSERT_TRUE(results) << results.error().text();
    EXPECT_EQ(results->size(), 1u);
  }
}

TEST_F(SqsTransportTest, AnEmptyLongPollIsNotAnError) {
  // Sleep is the pause after a failed receive, so a count of 0 shows that empty answers were not
  // taken for failures.
  std::atomic<int> pauses = 0;
  SQSOptions o;
  o.Sleep = [&](const Context& ctx, Duration) {
    ++pauses;
    return ctx.err();
  };
  auto t = make(o);
  testing::CaptureOutput cap;
  // Three long polls of one second come back empty meanwhile.
  auto in = t->PollTask(within(3500ms));
  ASSERT_FALSE(in);
  EXPECT_TRUE(in.error().is(Context::deadlineExceededError())) << in.error().text();
  EXPECT_EQ(pauses, 0);
  EXPECT_EQ(cap.outText(), "");

  putTask(R"({"id":"t-4"})");
  auto got = t->PollTask(within(10s));
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(got->Body, R"({"id":"t-4"})");
}

TEST_F(SqsTransportTest, CloseDuringALongPollReturnsPromptly) {
  auto t = NewSQS(kAWS, receiveUrl, sendUrl, SQSOptions{});  // the real 20 s wait
  ASSERT_FALSE(t->PollTask(within(500ms)));                 // starts the poller
  auto started = std::chrono::steady_clock::now();
  // The 500 ms deadline ended the call above but not the poller's 20 s receive, which has about
  // 19.5 s to go. Returning within 5 s shows that Close() breaks it off.
  EXPECT_TRUE(t->Close().ok());
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  // This context has no deadline, so the call would hang if a closed transport did not answer by
  // itself.
  auto after = t->PollTask(Context::background());
  ASSERT_FALSE(after);
  EXPECT_TRUE(after.error().is(Context::canceledError())) << after.error().text();
}

// Pauses the poller takes after failed receives, as seen by its sleep.
struct PauseLog {
  // Guards pauses and released, which the poller and the test share.
  std::mutex mu;
  std::condition_variable cv;
  std::vector<Duration> pauses;
  bool released = false;

  // Holds the `holdAt`-th pause until release(); later ones last until the transport closes.
  std::function<Error(const Context&, Duration)> sleeper(size_t holdAt) {
    // Captures this PauseLog, which must therefore outlive the transport. With holdAt = 3, pauses
    // 1 and 2 return at once without spending their 1 s and 2 s, the third blocks, and from the
    // fourth on the context is waited for, up to an hour.
    return [this, holdAt](const Context& ctx, Duration d) -> Error {
      std::unique_lock lock(mu);
      pauses.push_back(d);
      cv.notify_all();
      if (pauses.size() == holdAt) {
        // This wait does not watch ctx: canceling the context does not end it, only release()
        // does.
        cv.wait(lock, [&] { return released; });
      } else if (pauses.size() > holdAt) {
        // Unlocked first, because waitFor() needs mu while this long pause lasts.
        lock.unlock();
        ctx.waitFor(1h);
      }
      return ctx.err();
    };
  }
  // The 60 s limit turns a missing pause into a test failure instead of a hang.
  bool waitFor(size_t n) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, 60s, [&] { return pauses.size() >= n; });
  }
  void release() {
    std::lock_guard lock(mu);
    released = true;
    cv.notify_all();
  }
};

TEST(SqsTransportFailures, ReceiveFailuresPauseOneTwoFourSecondsAndResetAfterASuccess) {
  // This test has a server of its own, since stopping the shared one would break the suite's other
  // tests.
  if (MotoServer::findBinary().empty()) GTEST_SKIP() << MotoServer::absentMessage();
  MotoServer moto;
  ASSERT_TRUE(moto.start().ok());
  const std::string receiveUrl = moto.queueUrl("tasks"), sendUrl = moto.queueUrl("results");
  // The short run was needed to get a port. start() reuses it later, so both URLs stay valid while
  // nothing answers there.
  moto.stop();

  PauseLog log;
  SQSOptions o;
  o.WaitTimeSeconds = 1;
  // With a single attempt per receive, a failed request gives one pause and one printed line, with
  // no retries in between.
  o.MaxAttempts = 1;
  o.Sleep = log.sleeper(3);
  testing::CaptureOutput cap;
  auto t = NewSQS(kAWS, receiveUrl, sendUrl, o);
  Expected<InboundTask> got = Error::msg("not polled");
  std::thread poll([&] { got = t->PollTask(Context::withTimeout(Context::background(), 120s).first); });

  ASSERT_TRUE(log.waitFor(3));
  EXPECT_EQ(log.pauses, (std::vector<Duration>{1s, 2s, 4s}));
  auto lines = cap.outLines();
  ASSERT_EQ(lines.size(), 5u);  // the two "initialized" lines, then one per failure
  EXPECT_TRUE(lines[2].starts_with("Failed to fetch sqs message RequestError: send request failed: Post ")) << lines[2];

  // The server comes back with a task waiting: the receive succeeds.
  Error restarted = moto.start();
  if (restarted.ok()) {
    // Queue and task must exist before release(), because the held poller then tries again and
    // another failure would add a pause.
    EXPECT_EQ(*moto.createQueue("tasks"), receiveUrl);
    EXPECT_TRUE(moto.client().SendMessage(Context::background(), receiveUrl, R"({"id":"t-5"})"));
  }
  // Releasing and joining come before the restart is asserted: leaving the test with a joinable
  // std::thread would end the process.
  log.release();
  poll.join();
  ASSERT_TRUE(restarted.ok()) << restarted.text();
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(got->Body, R"({"id":"t-5"})");

  // The next failure starts again at one second.
  moto.stop();
  ASSERT_TRUE(log.waitFor(4));
  // The success in between reset the series; doubling on from 4 s would give 8 s here.
  EXPECT_EQ(log.pauses[3], 1s);
  EXPECT_TRUE(t->Close().ok());
}

TEST(SqsTransportMessages, ReceivesWithFixedParametersAndRefusesAMessageWithoutBody) {
  testing::LocalServer fake;
  std::atomic<int> receives = 0;
  std::string firstRequest;
  fake.srv.Post("/", [&](const httplib::Request& req, httplib::Response& res) {
    std::string answer = "{}";
    // The target is tested first, so other requests do not use up the count. Only the first
    // receive gets the message, which has no Body field.
    if (req.get_header_value("X-Amz-Target") == "AmazonSQS.ReceiveMessage" && receives++ == 0) {
      firstRequest = req.body;
      answer = R"({"Messages":[{"MessageId":"m-1","ReceiptHandle":"r-1","MD5OfBody":"x"}]})";
    } else {
      std::this_thread::sleep_for(20ms);  // an empty long poll, shortened
    }
    res.set_content(answer, "application/x-amz-json-1.0");
  });
  fake.srv.set_keep_alive_max_count(1);  // no idle connection holds up the server's stop
  fake.start();
  testing::CaptureOutput cap;
  auto t = NewSQS(kAWS, fake.url("/1/tasks"), fake.url("/1/results"), SQSOptions{});
  auto in = t->PollTask(Context::withTimeout(Context::background(), 10s).first);
  ASSERT_FALSE(in);
  EXPECT_EQ(in.error().text(), "received SQS message with nil body");
  EXPECT_FALSE(IsPermanentError(in.error()));
  EXPECT_TRUE(t->Close().ok());
  fake.stop();
  // Compared as exact text, which fixes the order of the fields as well as the values that default
  // options lead to. The string is read after the server has stopped, since a server thread wrote
  // it.
  EXPECT_EQ(firstRequest, R"({"QueueUrl":")" + fake.url("/1/tasks") +
                              R"(","MaxNumberOfMessages":1,"WaitTimeSeconds":20,"VisibilityTimeout":240})");
}

}  // namespace
}  // namespace mavrel::transport
