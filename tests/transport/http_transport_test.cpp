#include "transport/http_transport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "service/host.h"
#include "testing/capture.h"
#include "testing/sync_server.h"
#include "transport/errors.h"
#include "transport/reachability.h"

namespace mavrel::transport {
namespace {

using mavrel::testing::Reply;
using mavrel::testing::Seen;
using mavrel::testing::SyncServer;
using namespace std::chrono_literals;
using SysClock = std::chrono::system_clock;

class HTTPTransportTest : public ::testing::Test {
 protected:
  SyncServer srv;
  Context bg = Context::background();
  std::mutex sleepMu;
  std::vector<Duration> sleeps;  // pauses asked for by PollTask and SendResult

  // Pauses are recorded and skipped, so retry schedules are checked without waiting.
  HTTPOptions fastOptions() {
    HTTPOptions o;
    o.sleep = [this](const Context& ctx, Duration d) {
      std::lock_guard lock(sleepMu);
      sleeps.push_back(d);
      return ctx.done() ? ctx.err() : Error{};
    };
    return o;
  }
  std::unique_ptr<HTTPTransport> make(HTTPOptions o) {
    return newHTTPTransport(bg, srv.cfg(), "v1.2.3", remoteConfigTimeout, std::move(o));
  }
  std::unique_ptr<HTTPTransport> make() { return make(fastOptions()); }
  std::vector<Duration> recordedSleeps() {
    std::lock_guard lock(sleepMu);
    return sleeps;
  }
};

TEST_F(HTTPTransportTest, RemoteSettingsSetIntervals) {
  struct Case {
    const char* body;
    Duration poll, heartbeat;
  } cases[] = {
      {R"({"pollIntervalSeconds": 2, "heartbeatIntervalSeconds": 45})", 2s, 45s},
      {R"({"pollIntervalSeconds": 0, "heartbeatIntervalSeconds": 10})", 5s, 10s},
      {R"({"pollIntervalSeconds": -3})", 5s, 30s},
      {R"({})", 5s, 30s},
  };
  for (const auto& c : cases) {
    srv.script("/sync/config", {Reply{200, c.body, {}}});
    auto t = make();
    EXPECT_EQ(t->pollInterval(), c.poll) << c.body;
    EXPECT_EQ(t->heartbeatInterval(), c.heartbeat) << c.body;
  }

  testing::CaptureOutput capture;
  srv.script("/sync/config", {Reply{200, R"({"pollIntervalSeconds": "soon"})", {}}});
  auto t = make();
  EXPECT_EQ(t->pollInterval(), 5s);
  ASSERT_EQ(capture.logLines().size(), 1u);
  EXPECT_EQ(capture.logLines()[0].rfind("sync: decoding /sync/config failed, using defaults: ", 0), 0u);
}

// Values that overflowed into no pause at all, or a pause without end, are held in range.
TEST_F(HTTPTransportTest, RemoteIntervalsAreClamped) {
  struct Case {
    const char* value;
    Duration want;  // both intervals; 0 means the defaults (5 s, 30 s)
  } cases[] = {{"0", 0s},
               {"-1", 0s},
               {"0.001", 1s},
               {"1e10", 10min},
               {"9223372036854775807", 10min},
               {"18446744073709551615", 10min},
               {"1e400", 0s}};  // not a number JSON can hold: the document is refused, defaults stay
  testing::CaptureOutput quiet;
  for (const auto& c : cases) {
    srv.script("/sync/config", {Reply{200,
                                      std::string(R"({"pollIntervalSeconds": )") + c.value +
                                          R"(, "heartbeatIntervalSeconds": )" + c.value + "}",
                                      {}}});
    auto t = make();
    EXPECT_EQ(t->pollInterval(), c.want == 0s ? 5s : c.want) << c.value;
    EXPECT_EQ(t->heartbeatInterval(), c.want == 0s ? 30s : c.want) << c.value;
  }
  // The pause after an empty poll is the clamped one: no busy loop.
  srv.script("/sync/config", {Reply{200, R"({"pollIntervalSeconds": 1e10})", {}}});
  srv.script("/sync/tasks", {Reply{204, "", {}}, Reply{200, R"({"id":"t-1"})", {}}});
  auto t = make();
  ASSERT_TRUE(t->PollTask(bg).ok());
  EXPECT_EQ(recordedSleeps(), (std::vector<Duration>{10min}));
}

TEST_F(HTTPTransportTest, EmptyPollsArePacedByPollInterval) {
  srv.script("/sync/config", {Reply{200, R"({"pollIntervalSeconds": 2})", {}}});
  srv.script("/sync/tasks", {Reply{204, "", {}}, Reply{204, "", {}}, Reply{204, "", {}},
                             Reply{200, R"({"id":"t-1","type":"QUERY"})", {}}});
  testing::CaptureOutput capture;
  auto t = make();
  auto task = t->PollTask(bg);
  ASSERT_TRUE(task.ok()) << task.error().text();
  EXPECT_EQ(task->Body, R"({"id":"t-1","type":"QUERY"})");
  EXPECT_FALSE(task->handle.has_value());
  EXPECT_EQ(recordedSleeps(), std::vector<Duration>(3, 2s));
  EXPECT_EQ(srv.count("/sync/tasks"), 4u);
  EXPECT_TRUE(capture.logLines().empty()) << capture.logText();
}

TEST_F(HTTPTransportTest, ServerErrorsBackOffWithGrowingJitteredPauses) {
  srv.script("/sync/tasks", std::vector<Reply>(5, Reply{503, "down", {}}));
  srv.script("/sync/tasks", {Reply{200, R"({"id":"t-2"})", {}}});
  transport::resetReachability();
  testing::CaptureOutput capture;
  auto t = make();
  auto task = t->PollTask(bg);
  ASSERT_TRUE(task.ok()) << task.error().text();
  auto lines = capture.logLines();
  auto pauses = recordedSleeps();
  ASSERT_EQ(lines.size(), 5u);
  ASSERT_EQ(pauses.size(), 5u);
  for (int a = 0; a < 5; ++a) {
    // Counted from 1, as the status counts the failed polls in a row.
    EXPECT_EQ(lines[a], "sync poll transient error (attempt " + std::to_string(a + 1) + "): server error 503");
    EXPECT_GE(pauses[a], 0s);
    EXPECT_LE(pauses[a], Duration(1s) * (1 << a));
  }
}

TEST_F(HTTPTransportTest, AnyAnswerBelow400IsATaskEvenWhenEmpty) {
  srv.script("/sync/tasks", {Reply{200, "", {}}, Reply{202, R"({"id":"t-accepted"})", {}}});
  auto t = make();
  auto empty = t->PollTask(bg);
  ASSERT_TRUE(empty.ok()) << empty.error().text();
  EXPECT_EQ(empty->Body, "");
  auto accepted = t->PollTask(bg);
  ASSERT_TRUE(accepted.ok()) << accepted.error().text();
  EXPECT_EQ(accepted->Body, R"({"id":"t-accepted"})");
}

TEST_F(HTTPTransportTest, RequestsCarryAgentHeaders) {
  srv.script("/sync/tasks", {Reply{200, R"({"id":"t-3"})", {}}});
  auto t = make();
  ASSERT_TRUE(t->PollTask(bg).ok());
  task::Result r{"t-3", "SUCCESS", "", "", "", "v1.2.3"};
  ASSERT_TRUE(t->SendResult(bg, {}, r).ok());

  auto check = [](const Seen& s, bool hasBody) {
    EXPECT_EQ(s.header("Authorization"), "Bearer tok-1") << s.path;
    EXPECT_EQ(s.header("Accept"), "application/json") << s.path;
    EXPECT_EQ(s.header("X-Client-Version"), "v1.2.3") << s.path;
    EXPECT_EQ(s.header("X-Agent-Id"), "agent-7") << s.path;
    EXPECT_EQ(s.has("Content-Type"), hasBody) << s.path;
    if (hasBody) {
      EXPECT_EQ(s.header("Content-Type"), "application/json") << s.path;
    }
  };
  check(srv.seen("/sync/config").at(0), false);
  check(srv.seen("/sync/tasks").at(0), false);
  auto results = srv.seen("/sync/results");
  ASSERT_EQ(results.size(), 1u);
  check(results[0], true);
  EXPECT_EQ(results[0].body, task::toJson(r));
  auto token = srv.seen("/oauth2/token").at(0);
  EXPECT_FALSE(token.has("X-Agent-Id"));
  EXPECT_FALSE(token.has("Authorization"));
}

TEST_F(HTTPTransportTest, UnauthorizedOnceRenewsTheTokenOnce) {
  auto t = make();
  ASSERT_EQ(srv.count("/oauth2/token"), 1u);
  srv.script("/sync/tasks", {Reply{401, "", {}}, Reply{200, R"({"id":"t-4"})", {}}});
  auto task = t->PollTask(bg);
  ASSERT_TRUE(task.ok()) << task.error().text();
  EXPECT_EQ(srv.count("/oauth2/token"), 2u);
  auto polls = srv.seen("/sync/tasks");
  ASSERT_EQ(polls.size(), 2u);
  EXPECT_EQ(polls[0].header("Authorization"), "Bearer tok-1");
  EXPECT_EQ(polls[1].header("Authorization"), "Bearer tok-2");

  srv.script("/sync/tasks", {Reply{401, "", {}}, Reply{401, "", {}}});
  auto refused = t->PollTask(bg);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().text(), "http 401: unauthorized after token refresh");
  EXPECT_TRUE(IsPermanentError(refused.error()));
}

// The heartbeat and the poll both go out with tok-1 and are both refused; the
// poll's refusal comes first and renews to tok-2. The heartbeat's late refusal
// of tok-1 must not throw tok-2 away: it retries with tok-2, and no third token
// is asked for (a server that keeps one token per client would end tok-2 with
// it, and the poll's retry with tok-2 would be refused a second time).
TEST_F(HTTPTransportTest, ALateRefusalOfAnOldTokenKeepsTheRenewedOne) {
  auto t = make();
  ASSERT_EQ(srv.count("/oauth2/token"), 1u);
  srv.script("/sync/heartbeat", {Reply{401, "", {}, 400ms}, Reply{200, "", {}}});
  srv.script("/sync/tasks", {Reply{401, "", {}, 100ms}, Reply{200, R"({"id":"t-5"})", {}}});
  std::thread heartbeat([&] { EXPECT_TRUE(t->Heartbeat(bg, "").ok()); });
  std::this_thread::sleep_for(50ms);  // the heartbeat is out with tok-1
  auto task = t->PollTask(bg);
  heartbeat.join();
  ASSERT_TRUE(task.ok()) << task.error().text();
  EXPECT_EQ(srv.count("/oauth2/token"), 2u);
  auto beats = srv.seen("/sync/heartbeat");
  ASSERT_EQ(beats.size(), 2u);
  EXPECT_EQ(beats[0].header("Authorization"), "Bearer tok-1");
  EXPECT_EQ(beats[1].header("Authorization"), "Bearer tok-2");
}

TEST_F(HTTPTransportTest, ClientErrorsArePermanentWithReasonPhrase) {
  struct Case {
    int status;
    const char* text;
  } cases[] = {{404, "http 404: Not Found"}, {403, "http 403: Forbidden"}, {499, "http 499: "}};
  auto t = make();
  for (const auto& c : cases) {
    srv.script("/sync/tasks", {Reply{c.status, "", {}}});
    auto r = t->PollTask(bg);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text(), c.text);
    EXPECT_TRUE(IsPermanentError(r.error()));
  }
}

TEST_F(HTTPTransportTest, PermanentTokenFailureAtStartUpIsLoggedThenReturned) {
  srv.setDefault("/oauth2/token", Reply{401, "invalid_client", {}});
  testing::CaptureOutput capture;
  auto t = make();
  auto lines = capture.logLines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "sync: initial token acquisition failed (will retry): http 401: oauth2 token request: invalid_client");
  EXPECT_EQ(lines[1], "sync: GET /sync/config failed, using defaults: http 401: oauth2 token request: invalid_client");
  auto r = t->PollTask(bg);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(), "http 401: oauth2 token request: invalid_client");
  EXPECT_TRUE(IsPermanentError(r.error()));
  EXPECT_EQ(capture.logText().find("s3cret"), std::string::npos);
}

TEST_F(HTTPTransportTest, TaskBodyLimitIsExact) {
  auto t = make();
  std::string exact(maxBodyBytes, ' ');
  exact.replace(0, 12, R"({"id":"big"})");
  // Sent uncompressed: compressing 32 MiB would only slow the test server down.
  std::vector<Reply> replies(2, Reply{200, "", {}, 0ms, "application/octet-stream"});
  replies[1].body = exact + " ";
  replies[0].body = std::move(exact);
  srv.script("/sync/tasks", std::move(replies));
  auto ok = t->PollTask(bg);
  ASSERT_TRUE(ok.ok()) << ok.error().text();
  EXPECT_EQ(ok->Body.size(), 33554432u);
  auto big = t->PollTask(bg);
  ASSERT_FALSE(big.ok());
  EXPECT_EQ(big.error().text(),
            "permanent transport error: sync task body exceeds maximum size: limit is 33554432 bytes");
  EXPECT_TRUE(IsPermanentError(big.error()));
}

TEST(ParseRetryAfter, NumbersDatesAndGarbage) {
  const auto now = SysClock::from_time_t(784111777);  // Sun, 06 Nov 1994 08:49:37 GMT
  struct Case {
    const char* header;  // null: no header
    Duration want;
  } cases[] = {
      {"0", 1s},
      {"120", 120s},
      {" 7 ", 7s},
      {"Sun, 06 Nov 1994 08:51:07 GMT", 90s},
      {"Sunday, 06-Nov-94 08:50:37 GMT", 60s},
      {"Sun Nov  6 08:50:07 1994", 30s},
      {"Sat, 05 Nov 1994 08:49:37 GMT", 1s},
      {"soon", 5s},
      {"-3", 5s},
      {"", 5s},
      {nullptr, 5s},
  };
  for (const auto& c : cases) {
    http::Response r;
    if (c.header) r.headers.emplace_back("Retry-After", c.header);
    EXPECT_EQ(parseRetryAfter(r, defaultRetryAfter, now), c.want) << (c.header ? c.header : "(absent)");
  }
}

TEST(ParseRetryAfter, HugeNumbersAndFarDatesAreClamped) {
  const auto now = SysClock::from_time_t(784111777);
  struct Case {
    const char* header;
    Duration want;
  } cases[] = {
      {"0", 1s},
      {"-1", 5s},
      {"600", 10min},
      {"601", 10min},
      {"10000000000", 10min},
      {"9223372036854775807", 10min},
      {"99999999999999999999999999", 10min},
      {"Fri, 31 Dec 9999 23:59:59 GMT", 10min},
      {"Fri Dec 31 23:59:59 9999", 10min},
  };
  for (const auto& c : cases) {
    http::Response r;
    r.headers.emplace_back("Retry-After", c.header);
    EXPECT_EQ(parseRetryAfter(r, defaultRetryAfter, now), c.want) << c.header;
  }
}

TEST_F(HTTPTransportTest, RateLimitWaitsRetryAfterAndKeepsAttemptCount) {
  srv.script("/sync/tasks", {Reply{429, "", {{"Retry-After", "120"}}}, Reply{429, "", {}},
                             Reply{200, R"({"id":"t-5"})", {}}});
  testing::CaptureOutput capture;
  auto t = make();
  ASSERT_TRUE(t->PollTask(bg).ok());
  EXPECT_EQ(recordedSleeps(), (std::vector<Duration>{120s, 5s}));
  EXPECT_TRUE(capture.logLines().empty()) << capture.logText();
}

TEST_F(HTTPTransportTest, ResultSubmissionRetriesTransientFailuresWithoutEnd) {
  srv.script("/sync/results", std::vector<Reply>(7, Reply{500, "", {}}));
  testing::CaptureOutput capture;
  auto t = make();
  task::Result r{"t-6", "SUCCESS", "", "", "", "v1"};
  EXPECT_TRUE(t->SendResult(bg, {}, r).ok());
  EXPECT_EQ(srv.count("/sync/results"), 8u);
  EXPECT_EQ(recordedSleeps(), std::vector<Duration>(7, 5s));
  EXPECT_EQ(capture.logLines(),
            (std::vector<std::string>{
                "sync: result submission for task t-6 still failing after 3 transient attempts, will keep retrying: "
                "server error 500",
                "sync: result submission for task t-6 still failing after 6 transient attempts, will keep retrying: "
                "server error 500"}));
}

// A 301/302 would turn the POST into a GET that counts as delivered; a 307
// would hand the result to another host. Each is a failed attempt, retried.
TEST_F(HTTPTransportTest, ResultRedirectsAreFailedAttemptsNotFollowed) {
  mavrel::testing::LocalServer elsewhere;
  std::atomic<int> reached{0};
  elsewhere.srv.Get("/r", [&](const httplib::Request&, httplib::Response&) { ++reached; });
  elsewhere.srv.Post("/r", [&](const httplib::Request&, httplib::Response&) { ++reached; });
  elsewhere.start();
  httplib::Headers to{{"Location", elsewhere.url("/r")}};
  srv.script("/sync/results", {Reply{301, "", to}, Reply{302, "", to}, Reply{307, "", to}, Reply{308, "", to}});
  testing::CaptureOutput capture;
  auto t = make();
  task::Result r{"t-9", "SUCCESS", "", "", "", "v1"};
  EXPECT_TRUE(t->SendResult(bg, {}, r).ok());
  EXPECT_EQ(srv.count("/sync/results"), 5u);
  EXPECT_EQ(recordedSleeps(), std::vector<Duration>(4, 5s));
  EXPECT_EQ(reached, 0);
  EXPECT_NE(capture.logText().find("redirect 307 not followed"), std::string::npos) << capture.logText();
}

TEST_F(HTTPTransportTest, RejectedResultEndsTheTaskLoopWithExitStatusOne) {
  srv.script("/sync/tasks", {Reply{200, R"({"id":"t-7","type":"INSERT","integrationType":"generic"})", {}}});
  srv.script("/sync/results", {Reply{400, "", {}}});
  auto t = make();

  service::Host host = service::serviceHost();
  host.processTask = [](const task::Task& tk) { return task::Result{tk.Id, "SUCCESS", "", "", "", ""}; };
  int exitCode = -1;
  host.runtime.exit = [&](int code) { exitCode = code; };
  testing::CaptureOutput capture;
  Error err = service::pollTasks(bg, *t, host);
  if (err.failed()) service::terminateAfterPollFailure(host, err);

  EXPECT_EQ(err.text(), "http 400: Bad Request");
  EXPECT_TRUE(IsPermanentError(err));
  EXPECT_EQ(exitCode, 1);
  EXPECT_EQ(srv.count("/sync/results"), 1u);
}

TEST_F(HTTPTransportTest, HeartbeatReportsCurrentTask) {
  auto opts = fastOptions();
  opts.heartbeatInterval = 20ms;
  srv.script("/sync/tasks", {Reply{200, R"({"id":"t-8"})", {}}, Reply{200, R"({"type":"QUERY"})", {}}});
  auto t = make(std::move(opts));
  EXPECT_FALSE(t->heartbeatRunning());  // nothing before the first poll
  EXPECT_EQ(srv.count("/sync/heartbeat"), 0u);

  auto lastBeat = [&] {
    auto beats = srv.seen("/sync/heartbeat");
    return beats.empty() ? Json() : Json::parse(beats.back().body);
  };
  auto beatWith = [&](const std::string& status, const std::string& id) {
    return srv.waitUntil([&] {
      Json b = lastBeat();
      return b.is_object() && b["status"] == status && (id.empty() ? !b.contains("currentTaskId") : b["currentTaskId"] == id);
    });
  };

  ASSERT_TRUE(t->PollTask(bg).ok());
  EXPECT_TRUE(t->heartbeatRunning());
  ASSERT_TRUE(beatWith("PROCESSING", "t-8"));
  Json b = lastBeat();
  std::vector<std::string> keys;
  for (auto& [k, v] : b.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"status", "currentTaskId", "uptimeSeconds", "memoryUsageMB"}));
  EXPECT_TRUE(b["uptimeSeconds"].is_number_integer());
  EXPECT_TRUE(b["memoryUsageMB"].is_number_unsigned());
  auto beat = srv.seen("/sync/heartbeat").back();
  EXPECT_EQ(beat.header("Authorization"), "Bearer tok-1");
  EXPECT_EQ(beat.header("Content-Type"), "application/json");

  ASSERT_TRUE(t->SendResult(bg, {}, task::Result{"t-8", "SUCCESS", "", "", "", ""}).ok());
  ASSERT_TRUE(beatWith("IDLE", ""));

  // A task without an id leaves the agent reported idle.
  ASSERT_TRUE(t->PollTask(bg).ok());
  size_t seenSoFar = srv.count("/sync/heartbeat");
  ASSERT_TRUE(srv.waitUntil([&] { return srv.count("/sync/heartbeat") > seenSoFar; }));
  EXPECT_EQ(lastBeat()["status"], "IDLE");

  EXPECT_TRUE(t->Close().ok());
  EXPECT_FALSE(t->heartbeatRunning());
}

TEST_F(HTTPTransportTest, CloseDuringPollPauseReturnsPromptly) {
  HTTPOptions opts;  // real pauses: 5 s between empty polls
  opts.heartbeatInterval = 20ms;
  auto t = make(std::move(opts));
  Expected<InboundTask> got = Error::msg("not returned");
  std::thread poller([&] { got = t->PollTask(bg); });
  ASSERT_TRUE(srv.waitUntil([&] { return srv.count("/sync/tasks") >= 1 && srv.count("/sync/heartbeat") >= 1; }));
  auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(t->Close().ok());
  poller.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().text(), "context canceled");
  EXPECT_FALSE(t->heartbeatRunning());
  EXPECT_TRUE(t->Close().ok());  // only the first call acts
}

TEST_F(HTTPTransportTest, CallerContextEndsPollWithoutLogging) {
  HTTPOptions opts;
  auto t = make(std::move(opts));
  srv.script("/sync/tasks", {Reply{200, R"({"id":"late"})", {}, 5000ms}});
  testing::CaptureOutput capture;
  auto [ctx, stop] = Context::withTimeout(bg, 100ms);
  auto r = t->PollTask(ctx);
  stop();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(), "context deadline exceeded");
  EXPECT_FALSE(IsPermanentError(r.error()));
  EXPECT_TRUE(capture.logLines().empty()) << capture.logText();
}

}  // namespace
}  // namespace mavrel::transport
