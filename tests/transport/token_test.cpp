/*
 * Checks how tokenManager fetches an OAuth2 client-credentials token, keeps it and renews it,
 * using a local HTTP server with scripted replies. get() answers from the kept token until its
 * renewal time and then asks the server; callers that arrive during a renewal wait for that same
 * one. Token lifetimes run on a clock the tests advance by hand, while reply delays and context
 * deadlines take real time. Counting the requests at the server tells a kept token from a fetched
 * one. Errors are sorted into permanent ones and transient ones, and a transient one is hidden
 * while the old token is still valid.
 */
#include "transport/token.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

#include "testing/capture.h"
#include "testing/sync_server.h"
#include "transport/errors.h"

namespace mavrel::transport {
namespace {

using mavrel::testing::Reply;
using mavrel::testing::SyncServer;
using namespace std::chrono_literals;

// A clock the test moves by hand.
struct ManualClock {
  // Starts at 1000 s, counted in nanoseconds.
  std::atomic<int64_t> ns{1'000'000'000'000};
  tokenManager::TimePoint now() const { return tokenManager::TimePoint(Duration(ns.load())); }
  void advance(Duration d) { ns += d.count(); }
};

class TokenTest : public ::testing::Test {
 protected:
  SyncServer srv;
  ManualClock clock;
  Context bg = Context::background();
  // The & in the default secret puts the form encoding to the test. The clock function captures
  // this fixture, so a manager must not outlive it.
  std::unique_ptr<tokenManager> make(std::string secret = "s3cret&value") {
    return std::make_unique<tokenManager>(srv.url("/oauth2/token"), "agent-client", std::move(secret),
                                          tokenManager::Options{httpClientTimeout, [this] { return clock.now(); }});
  }
  static Reply tokenReply(const std::string& json) { return Reply{200, json, {}}; }
};

TEST_F(TokenTest, PostsSortedFormWithClientCredentials) {
  auto tm = make();
  auto tok = tm->get(bg);
  ASSERT_TRUE(tok.ok()) << tok.error().text();
  EXPECT_EQ(*tok, "tok-1");
  auto seen = srv.seen("/oauth2/token");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  // The & of the secret has to arrive as %26; unescaped it would end the value at s3cret and begin
  // another field.
  EXPECT_EQ(seen[0].body, "client_id=agent-client&client_secret=s3cret%26value&grant_type=client_credentials");
  EXPECT_EQ(seen[0].header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(seen[0].header("Accept"), "application/json");
}

// Renewal comes 300 s early, or a tenth of the lifetime early when that is 300 s or less: 3600
// gives 3300, 200 gives 200 - 20 = 180, 300 gives 300 - 30 = 270, but 301 gives 301 - 300 = 1.
// Zero, negative and absent values count as 3600 s.
TEST_F(TokenTest, RenewsAheadOfExpiryBySkew) {
  struct Case {
    const char* expiresIn;  // JSON text of "expires_in", or empty to leave it out
    Duration renewAfter;
  } cases[] = {{"3600", 3300s}, {"200", 180s}, {"300", 270s}, {"301", 1s}, {"0", 3300s}, {"-5", 3300s}, {"", 3300s}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("expires_in ") + c.expiresIn);
    std::string field = *c.expiresIn ? std::string(R"(,"expires_in":)") + c.expiresIn : "";
    srv.script("/oauth2/token", {tokenReply(R"({"access_token":"first")" + field + "}"),
                                 tokenReply(R"({"access_token":"second","expires_in":3600})")});
    // The server keeps counting across the cases, so each one measures from its own start.
    size_t before = srv.count("/oauth2/token");
    auto tm = make();
    EXPECT_EQ(tm->get(bg).value(), "first");
    clock.advance(c.renewAfter - 1ms);
    EXPECT_EQ(tm->get(bg).value(), "first");
    EXPECT_EQ(srv.count("/oauth2/token"), before + 1);
    clock.advance(1ms);
    EXPECT_EQ(tm->get(bg).value(), "second");
    EXPECT_EQ(srv.count("/oauth2/token"), before + 2);
  }
}

// A server-sent lifetime of any size neither overflows the clock nor keeps a token forever.
TEST(TokenLifetime, ClampedToOneDay) {
  // NaN and values below one second become one hour; larger ones count as sent, up to 24 h. As a
  // double, 9223372036854775807.0 is 2^63, one more than int64_t can hold, so the limit has to
  // apply before a conversion to an integer.
  struct Case {
    double expiresIn;
    Duration want;
  } cases[] = {{0, 3600s},
               {-1, 3600s},
               {0.5, 3600s},
               {std::nan(""), 3600s},
               {1, 1s},
               {3600, 3600s},
               {86400, 24h},
               {1e10, 24h},
               {9223372036854775807.0, 24h},
               {1e300, 24h}};
  for (const auto& c : cases) EXPECT_EQ(tokenLifetime(c.expiresIn), c.want) << c.expiresIn;
}

TEST_F(TokenTest, HugeExpiresInIsRenewedWithinADay) {
  for (const char* expiresIn : {"1e10", "9223372036854775807", "18446744073709551616"}) {
    SCOPED_TRACE(expiresIn);
    srv.script("/oauth2/token", {tokenReply(std::string(R"({"access_token":"long","expires_in":)") + expiresIn + "}"),
                                 tokenReply(R"({"access_token":"next","expires_in":3600})")});
    auto tm = make();
    ASSERT_EQ(tm->get(bg).value(), "long");
    // The lifetime is cut to 86400 s and renewal comes 300 s early, so the token is kept for 86100
    // s.
    clock.advance(24h - 300s - 1ms);
    EXPECT_EQ(tm->get(bg).value(), "long");
    clock.advance(1ms);
    EXPECT_EQ(tm->get(bg).value(), "next");
  }
}

// A redirect would carry the client secret to wherever it points.
TEST_F(TokenTest, RedirectIsATransientFailureNotFollowed) {
  mavrel::testing::LocalServer elsewhere;
  // Counts the requests that reach the redirect's target; atomic because the handler runs on a
  // server thread.
  std::atomic<int> stolen{0};
  elsewhere.srv.Post("/steal", [&](const httplib::Request&, httplib::Response&) { ++stolen; });
  elsewhere.start();
  for (int status : {301, 302, 307, 308}) {
    srv.script("/oauth2/token", {Reply{status, "", {{"Location", elsewhere.url("/steal")}}}});
    auto tm = make();
    auto r = tm->get(bg);
    ASSERT_FALSE(r.ok()) << status;
    EXPECT_EQ(r.error().text(), "oauth2 token request returned " + std::to_string(status) + ": ");
    EXPECT_FALSE(IsPermanentError(r.error()));
  }
  EXPECT_EQ(stolen, 0);
}

TEST_F(TokenTest, ConcurrentCallersShareOneRenewal) {
  srv.setDefault("/oauth2/token", Reply{200, "", {}, 200ms});  // slow enough for all callers to pile up
  auto tm = make();
  std::vector<std::thread> callers;
  // Sized in advance, so each thread writes its own element and needs no lock.
  std::vector<std::string> got(10);
  for (int i = 0; i < 10; ++i) {
    callers.emplace_back([&, i] {
      auto t = tm->get(bg);
      got[i] = t.ok() ? *t : t.error().text();
    });
  }
  for (auto& t : callers) t.join();
  EXPECT_EQ(srv.count("/oauth2/token"), 1u);
  for (const auto& g : got) EXPECT_EQ(g, "tok-1");
}

// The token lives 3600 s. At 3300 s the renewal fails, but 300 s of life remain and get() returns
// the old token. At 3600 s the same failure reaches the caller. With the first fetch that makes
// three requests.
TEST_F(TokenTest, TransientFailureFallsBackToUnexpiredToken) {
  auto tm = make();
  ASSERT_EQ(tm->get(bg).value(), "tok-1");
  srv.script("/oauth2/token", {Reply{503, " busy \n", {}}, Reply{503, "busy", {}}});

  clock.advance(3300s);  // due, not expired
  auto due = tm->get(bg);
  ASSERT_TRUE(due.ok()) << due.error().text();
  EXPECT_EQ(*due, "tok-1");

  clock.advance(300s);  // expired: nothing to fall back on
  auto expired = tm->get(bg);
  ASSERT_FALSE(expired.ok());
  EXPECT_EQ(expired.error().text(), "oauth2 token request returned 503: busy");
  EXPECT_FALSE(IsPermanentError(expired.error()));
  EXPECT_EQ(srv.count("/oauth2/token"), 3u);
}

TEST_F(TokenTest, ErrorKindsAndTexts) {
  // Refusals with 400 or 401 and 200 answers without a usable token are permanent, while 429 and
  // 500 are transient. The server's text is quoted without its surrounding blanks. An empty `text`
  // marks the case that ends in the JSON parser's own wording, where just the beginning is
  // compared.
  struct Case {
    Reply reply;
    const char* text;
    bool permanent;
  } cases[] = {
      {{401, "  invalid_client \n", {}}, "http 401: oauth2 token request: invalid_client", true},
      {{400, "bad grant", {}}, "http 400: oauth2 token request: bad grant", true},
      {{429, "slow down", {}}, "oauth2 token request returned 429: slow down", false},
      {{500, "", {}}, "oauth2 token request returned 500: ", false},
      {{200, "not json", {}}, "", true},
      {{200, R"({"token_type":"Bearer"})", {}}, "http 200: oauth2 token response missing access_token", true},
  };
  testing::CaptureOutput capture;
  for (const auto& c : cases) {
    srv.script("/oauth2/token", {c.reply});
    auto tm = make();
    auto r = tm->get(bg);
    ASSERT_FALSE(r.ok()) << c.reply.status;
    if (*c.text) {
      EXPECT_EQ(r.error().text(), c.text);
    } else {
      EXPECT_EQ(r.error().text().rfind("http 200: decoding oauth2 token response: json: ", 0), 0u) << r.error().text();
    }
    EXPECT_EQ(IsPermanentError(r.error()), c.permanent) << r.error().text();
    // The client secret must not turn up in an error text, nor, as checked below, in the log or on
    // standard output.
    EXPECT_EQ(r.error().text().find("s3cret"), std::string::npos);
  }
  EXPECT_EQ(capture.logText().find("s3cret"), std::string::npos);
  EXPECT_EQ(capture.outText().find("s3cret"), std::string::npos);
}

// A failed connection may work later and is transient. A URL without scheme and host fails however
// often it is tried, so that error is permanent.
TEST_F(TokenTest, UnreachableEndpointAndBadURL) {
  tokenManager down("http://127.0.0.1:1/oauth2/token", "id", "secret");
  auto r = down.get(bg);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text().rfind("oauth2 token request failed: ", 0), 0u) << r.error().text();
  EXPECT_FALSE(IsPermanentError(r.error()));

  tokenManager bad("/oauth2/token", "id", "secret");
  auto b = bad.get(bg);
  ASSERT_FALSE(b.ok());
  EXPECT_EQ(b.error().text().rfind("permanent transport error: invalid oauth2 token URL: ", 0), 0u)
      << b.error().text();
  EXPECT_TRUE(IsPermanentError(b.error()));
}

TEST_F(TokenTest, CallerGivingUpLeavesRenewalForLaterCallers) {
  srv.script("/oauth2/token", {Reply{200, R"({"access_token":"slow","expires_in":3600})", {}, 300ms}});
  auto tm = make();
  // The caller waits 50 ms for a reply that takes 300 ms. Its context ends its own wait but not
  // the renewal, which is why one request is enough for both callers.
  auto [ctx, stop] = Context::withTimeout(bg, 50ms);
  auto r = tm->get(ctx);
  stop();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(), "context deadline exceeded");
  // The next caller joins the same renewal and gets its token.
  EXPECT_EQ(tm->get(bg).value(), "slow");
  EXPECT_EQ(srv.count("/oauth2/token"), 1u);
}

TEST_F(TokenTest, InvalidateForcesRenewal) {
  auto tm = make();
  EXPECT_EQ(tm->get(bg).value(), "tok-1");
  EXPECT_EQ(tm->get(bg).value(), "tok-1");
  tm->invalidate();
  EXPECT_EQ(tm->get(bg).value(), "tok-2");
  EXPECT_EQ(srv.count("/oauth2/token"), 2u);
}

// Two requests refused with the same old token: the second refusal arrives
// after the first one's renewal and must not throw the new token away (a server
// that keeps one token per client would end it with the extra renewal, and the
// retry made with it would be refused a second time).
TEST_F(TokenTest, InvalidatingARefusedTokenKeepsTheNewerOne) {
  auto tm = make();
  const std::string old = tm->get(bg).value();
  EXPECT_EQ(old, "tok-1");
  // Given a token, invalidate() drops the kept one only if the two are equal. The repeated call
  // finds tok-2 in place and changes nothing; naming tok-2 itself then leads to the third token.
  tm->invalidate(old);
  EXPECT_EQ(tm->get(bg).value(), "tok-2");
  tm->invalidate(old);  // the late refusal of the other request
  EXPECT_EQ(tm->get(bg).value(), "tok-2");
  EXPECT_EQ(srv.count("/oauth2/token"), 2u);
  tm->invalidate("tok-2");
  EXPECT_EQ(tm->get(bg).value(), "tok-3");
}

TEST_F(TokenTest, CloseInterruptsRenewalInFlight) {
  srv.setDefault("/oauth2/token", Reply{200, "", {}, 2000ms});
  auto tm = make();
  auto [ctx, stop] = Context::withTimeout(bg, 20ms);
  (void)tm->get(ctx);  // leaves a renewal running
  stop();
  auto start = std::chrono::steady_clock::now();
  // The reply takes 2 s and the caller left after 20 ms. Returning within 1 s shows that close()
  // breaks the request off instead of waiting for it.
  tm->close();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
}

}  // namespace
}  // namespace mavrel::transport
