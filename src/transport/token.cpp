/*
 * Fetches OAuth2 access tokens and shares them between threads. get returns the stored token until
 * refreshAt; after that one caller starts a thread for runRefresh, and others wait on the same
 * refreshCall. refresh does the HTTP exchange and stores the token with its times, then runRefresh
 * hands the outcome to the waiters. mu guards this shared state but is not held during the
 * exchange. A transient failure lets get fall back to a token that has not expired; a permanent
 * one does not.
 */
#include "transport/token.h"

#include <algorithm>
#include <chrono>

#include "core/json.h"
#include "http/client.h"
#include "transport/backoff.h"
#include "transport/errors.h"

namespace mavrel::transport {

struct tokenManager::refreshCall {
  // Ends when the renewal has finished; waiters merge it with their own context.
  std::pair<Context, CancelFn> done = Context::withCancel(Context::background());
  std::string token;
  Error err;
};

namespace {

constexpr size_t kErrorBodyBytes = 2048;
// Token answers are small; the limit keeps a misbehaving endpoint from filling memory.
constexpr uint64_t kTokenBodyLimit = 1 << 20;

std::string trimmed(std::string_view s) {
  auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; };
  while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
  return std::string(s);
}

}  // namespace

Duration tokenLifetime(double expiresIn) {
  if (!(expiresIn >= 1)) return 3600s;  // also NaN
  // Compared as a double before the cast below, because converting a value too large for int64_t
  // is undefined. Under the limit a fraction is dropped: 90.7 becomes 90 s.
  if (expiresIn >= std::chrono::duration<double>(maximumTokenLifetime).count()) return maximumTokenLifetime;
  return std::chrono::seconds(static_cast<int64_t>(expiresIn));
}

tokenManager::tokenManager(std::string url, std::string id, std::string secret, Options opts)
    : tokenURL(std::move(url)), clientID(std::move(id)), clientSecret(std::move(secret)), opts_(std::move(opts)), life_(Context::background()) {
  std::tie(life_, endLife_) = Context::withCancel(Context::background());
}

tokenManager::~tokenManager() { close(); }

void tokenManager::close() {
  endLife_();
  std::thread t;
  {
    std::lock_guard lock(mu);
    t = std::move(renewer_);
  }
  // mu is free here: runRefresh must take it to finish, so joining under the lock would deadlock.
  if (t.joinable()) t.join();
}

Expected<std::string> tokenManager::get(const Context& ctx) {
  std::shared_ptr<refreshCall> call;
  {
    std::lock_guard lock(mu);
    if (!token.empty() && opts_.now() < refreshAt) return token;
    if (!inflight) {
      inflight = std::make_shared<refreshCall>();
      // The previous renewal thread has finished its work (it cleared `inflight`); reap it.
      if (renewer_.joinable()) renewer_.join();
      // The thread shares ownership of the call, and it cannot clear inflight before this function
      // lets go of mu.
      renewer_ = std::thread([this, c = inflight] { runRefresh(c); });
    }
    call = inflight;
  }

  const Context& done = call->done.first;
  auto [either, stop] = Context::merge(ctx, done);
  while (either.waitFor(24h)) {
  }
  stop();
  // The caller's context ended first. The renewal goes on for other waiters, and a token it
  // obtains is still stored for later calls.
  if (!done.done()) return ctx.err();

  // The call is finished: its fields are no longer written.
  if (call->err.failed() && !IsPermanentError(call->err)) {
    if (auto cached = cachedTokenBeforeExpiry()) return *cached;
  }
  if (call->err.failed()) return call->err;
  return call->token;
}

void tokenManager::runRefresh(std::shared_ptr<refreshCall> call) {
  auto got = refresh(life_);
  // refresh locks mu itself while storing the token, so the lock can be taken only after it has
  // returned.
  std::lock_guard lock(mu);
  if (got) call->token = std::move(got.value());
  else call->err = got.error();
  // The outcome is filled in before done is ended, since waiters read it without the lock.
  // Clearing inflight lets a later get start a new renewal.
  call->done.second();
  inflight.reset();
}

Expected<std::string> tokenManager::refresh(const Context& ctx) {
  if (Error bad = http::checkURL(tokenURL); bad.failed())
    return makePermanent(0, "invalid oauth2 token URL: " + bad.text());

  http::Request req;
  req.method = "POST";
  req.url = tokenURL;
  req.headers = {{"Content-Type", "application/x-www-form-urlencoded"}, {"Accept", "application/json"}};
  req.body = http::formEncode(
      {{"grant_type", "client_credentials"}, {"client_id", clientID}, {"client_secret", clientSecret}});
  req.timeout = std::chrono::duration_cast<std::chrono::milliseconds>(opts_.requestTimeout);
  req.maxBodyBytes = kTokenBodyLimit;
  // A redirect would re-send the client secret to wherever it points; a 3xx
  // answer is a failed (transient) attempt instead.
  req.followRedirects = false;

  auto sent = http::send(ctx, req);
  if (!sent) return Error::wrap("oauth2 token request failed: ", sent.error());
  http::Response resp = std::move(sent.value());

  if (resp.status == 200) {
    std::string accessToken, tokenType;
    double expiresIn = 0;  // a number of any size: clamped below
    auto doc = json::parse(resp.body);
    drainAndClose(resp);
    Error decodeErr = doc.error();
    if (decodeErr.ok()) {
      json::Decoder d(*doc, "tokenResponse");
      d.text("access_token", accessToken);
      d.number("expires_in", expiresIn);
      d.text("token_type", tokenType);
      decodeErr = d.error();
    }
    if (decodeErr.failed()) return makePermanent(200, "decoding oauth2 token response: " + decodeErr.text());
    if (accessToken.empty()) return makePermanent(200, "oauth2 token response missing access_token");

    Duration ttl = tokenLifetime(expiresIn);
    // A lifetime no longer than tokenRefreshSkew would be due for renewal at once, so a tenth of
    // it is used instead: a 20 s lifetime of that kind is renewed after 18 s.
    Duration skew = ttl > tokenRefreshSkew ? tokenRefreshSkew : ttl / 10;
    TimePoint now = opts_.now();
    std::lock_guard lock(mu);
    token = accessToken;
    expiresAt = now + ttl;
    refreshAt = now + ttl - skew;
    return accessToken;
  }

  std::string t = trimmed(std::string_view(resp.body).substr(0, kErrorBodyBytes));
  drainAndClose(resp);
  // Answers such as 302, 429 or 503 are transient, so get may still hand out the cached token.
  // Other 4xx answers, such as 401, are permanent and reach the caller.
  if (resp.status == 429 || resp.status < 400 || resp.status > 499)
    return Error::format("oauth2 token request returned {}: {}", resp.status, t);
  return makePermanent(resp.status, "oauth2 token request: " + t);
}

std::optional<std::string> tokenManager::cachedTokenBeforeExpiry() {
  std::lock_guard lock(mu);
  // Checks expiresAt, not refreshAt: between the two a token is due for renewal but still usable.
  if (!token.empty() && opts_.now() < expiresAt) return token;
  return std::nullopt;
}

void tokenManager::invalidate() {
  std::lock_guard lock(mu);
  // The empty token is what makes get renew and the cached fallback decline, whatever the times
  // say.
  token.clear();
  expiresAt = TimePoint{};
  refreshAt = TimePoint{};
}

void tokenManager::invalidate(const std::string& rejected) {
  std::lock_guard lock(mu);
  if (token != rejected) return;
  token.clear();
  expiresAt = TimePoint{};
  refreshAt = TimePoint{};
}

}  // namespace mavrel::transport
