/*
 * Drives the HTTP client's send() over real loopback connections and checks what the server
 * received against what the caller gets back; reasonPhrase, checkURL and formEncode are called
 * directly. A test that needs a server registers its routes on `srv.srv`, then calls
 * `srv.start()`, then sends to an address from `srv.url()`. Handlers leave what they saw in the
 * test's locals, which are read after send() has returned. send() gives either a response or an
 * error, so r.ok() is checked before either is used.
 */
#include "http/client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "testing/local_server.h"
#include "testing/temp_dir.h"

namespace mavrel::http {
namespace {

using mavrel::testing::LocalServer;
using namespace std::chrono_literals;

// gtest makes a new object for each test, so servers and routes are not shared. The server is not
// started here because routes differ per test. The leading :: is needed, as plain `testing` would
// mean mavrel::testing in this namespace.
class ClientTest : public ::testing::Test {
 protected:
  LocalServer srv;
  Context bg = Context::background();

  // For tests that expect an answer. `req` is a copy whose URL is replaced. A failed send is
  // recorded and yields an empty Response, so the caller's own checks go on without touching a
  // missing value.
  Response get(const std::string& path, Request req = {}) {
    req.url = srv.url(path);
    auto r = send(bg, req);
    EXPECT_TRUE(r.ok()) << r.error().text();
    return r.ok() ? r.value() : Response{};
  }
};

// A code without a known phrase, be it 599 or 0, gives empty text.
TEST(ReasonPhrase, StandardCodesAndUnknown) {
  struct Case {
    int status;
    const char* phrase;
  } cases[] = {{200, "OK"}, {204, "No Content"}, {404, "Not Found"}, {429, "Too Many Requests"},
               {500, "Internal Server Error"}, {503, "Service Unavailable"}, {599, ""}, {0, ""}};
  for (const auto& c : cases) EXPECT_EQ(reasonPhrase(c.status), c.phrase) << c.status;
}

// The server answers with whatever code the path names. For 599 there is no phrase, and the status
// line must then be "599" without a trailing space.
TEST_F(ClientTest, StatusLineAndReasonFromServer) {
  srv.srv.Get(R"(/status/(\d+))", [](const httplib::Request& rq, httplib::Response& rs) {
    rs.status = std::stoi(rq.matches[1]);
    rs.set_content("x", "text/plain");
  });
  srv.start();
  struct Case {
    int status;
    const char* line;
    const char* reason;
  } cases[] = {{200, "200 OK", "OK"},
               {404, "404 Not Found", "Not Found"},
               {500, "500 Internal Server Error", "Internal Server Error"},
               {599, "599", ""}};
  for (const auto& c : cases) {
    auto r = get("/status/" + std::to_string(c.status));
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.reason, c.reason);
    EXPECT_EQ(r.statusLine(), c.line);
  }
}

TEST_F(ClientTest, SendsRequestHeadersAndReadsResponseHeaders) {
  std::string seenAuth, seenAgent;
  srv.srv.Get("/h", [&](const httplib::Request& rq, httplib::Response& rs) {
    seenAuth = rq.get_header_value("Authorization");
    seenAgent = rq.get_header_value("X-Agent-Id");
    rs.set_header("Retry-After", "120");
    rs.set_content("hello", "text/plain");
  });
  srv.start();
  Request req;
  req.headers = {{"Authorization", "Bearer abc"}, {"X-Agent-Id", "agent-7"}};
  auto r = get("/h", req);
  EXPECT_EQ(seenAuth, "Bearer abc");
  EXPECT_EQ(seenAgent, "agent-7");
  EXPECT_EQ(r.body, "hello");
  // Header names are looked up without regard to case, and a missing header is an empty optional,
  // which differs from a header with an empty value.
  EXPECT_EQ(r.header("retry-after"), "120");
  EXPECT_EQ(r.header("RETRY-AFTER"), "120");
  EXPECT_FALSE(r.header("X-Missing").has_value());
}

// Following is the default, since the first request sets nothing. With it turned off the 302
// itself is the answer, and its Location stays readable.
TEST_F(ClientTest, RedirectsFollowedUnlessDisabled) {
  srv.srv.Get("/from", [](const httplib::Request&, httplib::Response& rs) { rs.set_redirect("/to"); });
  srv.srv.Get("/to", [](const httplib::Request&, httplib::Response& rs) { rs.set_content("arrived", "text/plain"); });
  srv.start();
  auto followed = get("/from");
  EXPECT_EQ(followed.status, 200);
  EXPECT_EQ(followed.body, "arrived");
  Request noFollow;
  noFollow.followRedirects = false;
  auto stayed = get("/from", noFollow);
  EXPECT_EQ(stayed.status, 302);
  EXPECT_EQ(stayed.header("Location"), "/to");
}

// The limit is inclusive: 65,536 bytes pass and 65,537 fail, in both kinds of transfer.
TEST_F(ClientTest, BodyLimitAcceptsExactSizeAndRefusesOneMore) {
  constexpr size_t limit = 64 * 1024;
  // Sized bodies are refused from their Content-Length; chunked ones while reading.
  srv.srv.Get(R"(/sized/(\d+))", [](const httplib::Request& rq, httplib::Response& rs) {
    rs.set_content(std::string(std::stoul(rq.matches[1]), 'a'), "text/plain");
  });
  srv.srv.Get(R"(/chunked/(\d+))", [](const httplib::Request& rq, httplib::Response& rs) {
    size_t n = std::stoul(rq.matches[1]);
    // Called again and again until done(), with `sent` kept between calls, hence `mutable`. For
    // limit + 1 it sends 16 pieces of 4,096 bytes and then a single byte, so the excess shows only
    // after a full limit's worth was read.
    rs.set_chunked_content_provider("text/plain", [n, sent = size_t(0)](size_t, httplib::DataSink& sink) mutable {
      if (sent < n) {
        std::string piece(std::min<size_t>(4096, n - sent), 'b');
        sent += piece.size();
        return sink.write(piece.data(), piece.size());
      }
      sink.done();
      return true;
    });
  });
  srv.start();
  for (std::string kind : {"sized", "chunked"}) {
    for (size_t size : {limit, limit + 1}) {
      Request req;
      req.url = srv.url("/" + kind + "/" + std::to_string(size));
      req.maxBodyBytes = limit;
      auto r = send(bg, req);
      if (size == limit) {
        ASSERT_TRUE(r.ok()) << kind << ": " << r.error().text();
        EXPECT_EQ(r->body.size(), limit);
      } else {
        ASSERT_FALSE(r.ok()) << kind;
        // The cause is found by its type, so callers can tell an oversized body from a network
        // failure without reading the text.
        auto* tooLarge = r.error().find<BodyTooLarge>();
        ASSERT_NE(tooLarge, nullptr) << kind << ": " << r.error().text();
        EXPECT_EQ(tooLarge->limit(), limit);
      }
    }
  }
}

// Both methods must announce the file's size up front. The two requests go to one recording
// handler, and the lock covers it because handlers run on the server's threads.
TEST_F(ClientTest, FileBodyGoesWithContentLengthNotChunked) {
  struct Seen {
    std::string method, length, encoding, body;
  };
  std::vector<Seen> seen;
  std::mutex mu;
  auto record = [&](const httplib::Request& rq, httplib::Response& rs) {
    std::lock_guard lock(mu);
    seen.push_back({rq.method, rq.get_header_value("Content-Length"), rq.get_header_value("Transfer-Encoding"), rq.body});
    rs.status = 200;
  };
  srv.srv.Put("/upload", record);
  srv.srv.Post("/upload", record);
  srv.start();

  mavrel::testing::TempDir tmp("client");
  const std::filesystem::path path = tmp.file("upload");
  // 300,003 bytes in all; the different tail makes a body cut short or padded with more of the
  // same stand out.
  std::string content(300000, 'z');
  content += "end";
  std::ofstream(path, std::ios::binary) << content;
  for (std::string method : {"PUT", "POST"}) {
    Request req;
    req.method = method;
    req.url = srv.url("/upload");
    req.bodyFile = path.string();
    req.headers = {{"Content-Type", "text/csv"}};
    auto r = send(bg, req);
    ASSERT_TRUE(r.ok()) << r.error().text();
    EXPECT_EQ(r->status, 200);
  }
  ASSERT_EQ(seen.size(), 2u);
  for (const auto& s : seen) {
    EXPECT_EQ(s.length, std::to_string(content.size())) << s.method;
    // httplib returns empty text for a header that was not sent, so this means no
    // Transfer-Encoding at all.
    EXPECT_EQ(s.encoding, "") << s.method;
    EXPECT_EQ(s.body, content) << s.method;
  }
}

TEST_F(ClientTest, StringBodyAndResponseToFile) {
  std::string got;
  srv.srv.Post("/echo", [&](const httplib::Request& rq, httplib::Response& rs) {
    got = rq.body;
    rs.set_content("stored:" + rq.body, "text/plain");
  });
  srv.start();
  mavrel::testing::TempDir tmp("client");
  const std::filesystem::path path = tmp.file("download");
  Request req;
  req.method = "POST";
  req.url = srv.url("/echo");
  req.body = "a=1&b=2";
  // With a response file named, the body goes there and `r->body` stays empty, so a caller must
  // not look for the text in both.
  req.responseFile = path.string();
  auto r = send(bg, req);
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(got, "a=1&b=2");
  EXPECT_EQ(r->body, "");
  std::ifstream in(path);
  std::string fileText((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(fileText, "stored:a=1&b=2");
}

// Three ways to end a request that gets no answer: a cancel from another thread, a context
// deadline and the request's own limit. Each has its own error, and a caller can tell them apart.
TEST_F(ClientTest, CancellationInterruptsASlowResponsePromptly) {
  srv.srv.Get("/slow", [&](const httplib::Request&, httplib::Response& rs) {
    srv.hold();
    rs.set_content("late", "text/plain");
  });
  srv.start();

  auto [ctx, cancel] = Context::withCancel(bg);
  // The name is captured through an initialiser because C++17 does not let a lambda capture a
  // structured binding directly.
  std::thread canceller([cancel = cancel] {
    std::this_thread::sleep_for(100ms);
    cancel();
  });
  auto start = std::chrono::steady_clock::now();
  Request req;
  req.url = srv.url("/slow");
  auto r = send(ctx, req);
  auto took = std::chrono::steady_clock::now() - start;
  // Joined before the first ASSERT: a failing ASSERT returns from the test, and destroying a
  // thread that is still joinable ends the whole program.
  canceller.join();
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().is(Context::canceledError())) << r.error().text();
  // The cancel comes at 100 ms, so under 1 s means the wait was broken off and not sat out.
  EXPECT_LT(took, 1s);

  // A context deadline is noticed without anyone cancelling.
  auto [timed, stop] = Context::withTimeout(bg, 150ms);
  start = std::chrono::steady_clock::now();
  auto r2 = send(timed, req);
  took = std::chrono::steady_clock::now() - start;
  stop();
  ASSERT_FALSE(r2.ok());
  EXPECT_EQ(r2.error().text(), "context deadline exceeded");
  EXPECT_LT(took, 1s);

  // So is the request's own time limit.
  req.timeout = 150ms;
  auto r3 = send(bg, req);
  ASSERT_FALSE(r3.ok());
  // This is libcurl's own text for a timeout, unlike the context's "context deadline exceeded"
  // above.
  EXPECT_NE(r3.error().text().find("Timeout was reached"), std::string::npos) << r3.error().text();
}

// The context is cancelled before send() is called, and the zero count shows that the request did
// not reach the handler. The counter is atomic because the handler would raise it on a server
// thread.
TEST_F(ClientTest, EndedContextSendsNothing) {
  std::atomic<int> hits{0};
  srv.srv.Get("/", [&](const httplib::Request&, httplib::Response&) { ++hits; });
  srv.start();
  auto [ctx, cancel] = Context::withCancel(bg);
  cancel();
  Request req;
  req.url = srv.url("/");
  auto r = send(ctx, req);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(), "context canceled");
  EXPECT_EQ(hits.load(), 0);
}

TEST(ClientErrors, RefusedConnectionNamesTheFailureButNotTheQuery) {
  int port;
  {
    // Binding first gives a port that was free a moment ago, and leaving the scope closes it, so
    // the connection is refused at once.
    LocalServer closed;  // bound, then stopped: nothing listens there afterwards
    port = closed.port();
  }
  Request req;
  req.url = "http://127.0.0.1:" + std::to_string(port) + "/upload?X-Amz-Signature=secret";
  auto r = send(Context::background(), req);
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().text().find("Couldn't connect to server"), std::string::npos) << r.error().text();
  EXPECT_EQ(r.error().text().find("secret"), std::string::npos) << r.error().text();
}

// The setting "aws:amz:us-west-2:sqs" names region and service, which come back in the credential
// scope as /us-west-2/sqs/aws4_request. The signing date stands between the key and the region, so
// the two parts are searched for separately. The secret only feeds the signature and must not
// appear in the header.
TEST_F(ClientTest, AwsSigV4SignsTheRequest) {
  std::string auth, date;
  srv.srv.Post("/queue", [&](const httplib::Request& rq, httplib::Response& rs) {
    auth = rq.get_header_value("Authorization");
    date = rq.get_header_value("X-Amz-Date");
    rs.status = 200;
  });
  srv.start();
  Request req;
  req.method = "POST";
  req.url = srv.url("/queue");
  req.body = "Action=SendMessage";
  req.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
  req.awsSigV4 = "aws:amz:us-west-2:sqs";
  req.awsKey = "AKIDEXAMPLE";
  req.awsSecret = "wJalrXUtnFEMI";
  auto r = send(bg, req);
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(auth.rfind("AWS4-HMAC-SHA256 Credential=AKIDEXAMPLE/", 0), 0u) << auth;
  EXPECT_NE(auth.find("/us-west-2/sqs/aws4_request"), std::string::npos) << auth;
  EXPECT_EQ(auth.find("wJalrXUtnFEMI"), std::string::npos);
  EXPECT_FALSE(date.empty());
}

// libcurl also speaks file, ftp, gopher, dict...: a URL from a task must not
// reach local files or other services through it.
TEST(ClientSchemes, OnlyHttpAndHttpsAreSpokenAndNothingIsOpenedBeforehand) {
  mavrel::testing::TempDir tmp("client-schemes");
  const std::filesystem::path dir = tmp.path();
  const auto secret = dir / "secret";
  std::ofstream(secret) << "do not read";
  const auto body = dir / "body";
  std::ofstream(body) << "payload";
  struct Case {
    std::string url, scheme;
  } cases[] = {{"file://" + secret.string(), "file"},
               {"FILE://" + (dir / "written").string(), "file"},
               {"file:" + secret.string(), "file"},
               {"ftp://127.0.0.1:1/x", "ftp"},
               {"gopher://127.0.0.1:1/x", "gopher"},
               {"dict://127.0.0.1:1/x", "dict"},
               {"  scp://127.0.0.1:1/x", "scp"}};
  for (const auto& c : cases) {
    for (std::string method : {"GET", "PUT"}) {
      Request req;
      req.method = method;
      req.url = c.url;
      if (method == "PUT") req.bodyFile = body.string();
      else req.responseFile = (dir / "response").string();
      auto r = send(Context::background(), req);
      ASSERT_FALSE(r.ok()) << c.url;
      EXPECT_NE(r.error().text().find("unsupported URL scheme \"" + c.scheme + "\" (only http and https are allowed)"),
                std::string::npos)
          << r.error().text();
      // Neither file may exist, not even empty: the scheme is refused before the response file is
      // created, and the PUT to the FILE URL wrote nothing.
      EXPECT_FALSE(std::filesystem::exists(dir / "response")) << c.url;
      EXPECT_FALSE(std::filesystem::exists(dir / "written")) << c.url;
    }
    Error bad = checkURL(c.url);
    EXPECT_TRUE(bad.failed()) << c.url;
  }
  // The scheme is compared without regard to case, so HTTPS in capitals passes.
  for (const char* ok : {"http://127.0.0.1/x", "HTTPS://example.com/a?b=c", "http://localhost:8080/"}) {
    EXPECT_TRUE(checkURL(ok).ok()) << ok << ": " << checkURL(ok).text();
  }
  EXPECT_EQ(checkURL("ftp://h/x?sig=secret").text(),
            "parse \"ftp://h/x\": unsupported URL scheme \"ftp\" (only http and https are allowed)");
  // Still the old text, so none of the PUTs to a file URL replaced it.
  std::ifstream in(secret);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}), "do not read");
}

// The first URL is plain http and passes the check made on the request, so the refusal has to come
// when the redirect is followed. Had it succeeded, the failure message would print the file's text
// that was fetched.
TEST_F(ClientTest, RedirectToAnotherSchemeIsRefused) {
  mavrel::testing::TempDir tmp("client");
  const std::filesystem::path secret = tmp.file("secret");
  std::ofstream(secret) << "local secret";
  srv.srv.Get("/hop", [&](const httplib::Request&, httplib::Response& rs) { rs.set_redirect("file://" + secret.string()); });
  srv.start();
  Request req;
  req.url = srv.url("/hop");
  auto r = send(bg, req);
  ASSERT_FALSE(r.ok()) << r->body;
  EXPECT_NE(r.error().text().find("file"), std::string::npos) << r.error().text();
}

// A peer that stops sending mid-body is abandoned after the stall limit,
// even without a time limit on the exchange.
TEST_F(ClientTest, StalledTransferIsAbandoned) {
  srv.srv.Get("/stall", [&](const httplib::Request&, httplib::Response& rs) {
    // The first call sends five bytes, so the transfer has begun; the next one goes quiet. `first`
    // lives in the lambda and changes between calls, hence `mutable`.
    rs.set_chunked_content_provider("text/plain", [&, first = true](size_t, httplib::DataSink& sink) mutable {
      if (first) {
        first = false;
        return sink.write("start", 5);
      }
      srv.hold(std::chrono::seconds(20));
      return false;
    });
  });
  srv.start();
  Request req;
  req.url = srv.url("/stall");
  req.stallLimit = std::chrono::seconds(1);
  auto started = std::chrono::steady_clock::now();
  auto r = send(bg, req);
  auto took = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().text().find("too slow"), std::string::npos) << r.error().text();
  // Well under the 20 s the server is told to hold, so the client gave up by itself. The room
  // above the 1 s stall limit allows for a slow machine.
  EXPECT_LT(took, std::chrono::seconds(10));
}

// The output is in key order, not in the order given: client_id, grant_type, scope. A blank
// becomes +, while & and = inside a value become %26 and %3D so they cannot be taken for
// separators.
TEST(FormEncode, SortsKeysAndEscapes) {
  EXPECT_EQ(formEncode({{"scope", "sync read"}, {"grant_type", "client_credentials"}, {"client_id", "a&b=c"}}),
            "client_id=a%26b%3Dc&grant_type=client_credentials&scope=sync+read");
  // Escaping works on bytes: é is two in UTF-8 and gives %C3%A9. The slash is escaped too, while ~
  // - _ . stay as they are.
  EXPECT_EQ(formEncode({{"k", "é/~-_."}}), "k=%C3%A9%2F~-_.");
  EXPECT_EQ(formEncode({}), "");
}

}  // namespace
}  // namespace mavrel::http
