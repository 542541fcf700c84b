/*
 * Talks to the sync API over HTTP: it polls for tasks, posts results and sends heartbeats. These
 * go through doAuthed, which attaches the token and sorts failures into retryable, rate limited
 * and permanent; PollTask and SendResult loop on that sorting and sleep between tries, while
 * Heartbeat makes a single call. start has to run before the first poll, because it writes the
 * intervals that the poll loop and the heartbeat thread later read without a lock. The current
 * task id passes from the task loop to the heartbeat thread under mu, and Close ends waiting calls
 * through life_.
 */
#include "transport/http_transport.h"

#include <malloc.h>

#include <algorithm>
#include <cctype>

#include "core/json.h"
#include "core/log.h"
#include "transport/backoff.h"
#include "transport/errors.h"
#include "transport/reachability.h"

namespace mavrel::transport {
namespace {

constexpr size_t kRemoteConfigBytes = 65536;

// Paths appended to the base begin with '/', so "host//" is cut to "host" to keep the slash
// single.
std::string trimTrailingSlashes(std::string s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

std::string trimSpace(std::string_view s) {
  // The cast matters: isspace is undefined for the negative values a plain char can hold.
  auto sp = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  while (!s.empty() && sp(s.front())) s.remove_prefix(1);
  while (!s.empty() && sp(s.back())) s.remove_suffix(1);
  return std::string(s);
}

// Error node of a task document over the size limit.
class taskBodyTooLarge : public ErrorNode {
 public:
  std::string text() const override { return "sync task body exceeds maximum size"; }
};

const Error& errTaskBodyTooLarge() {
  static const Error e(std::make_shared<taskBodyTooLarge>());
  return e;
}

}  // namespace

Duration parseRetryAfter(const http::Response& resp, Duration fallback, std::chrono::system_clock::time_point now) {
  using std::chrono::seconds;
  std::string v = trimSpace(resp.header("Retry-After").value_or(""));
  if (v.empty()) return fallback;
  const int64_t maxSeconds = std::chrono::duration_cast<seconds>(maximumRetryAfter).count();
  // v is not empty here, so this cannot pass for want of characters. A sign or a fraction, as in
  // "-5" or "1.5", fails the test and goes on to the date parser.
  if (std::all_of(v.begin(), v.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    int64_t n = 0;
    for (char c : v) {
      n = n * 10 + (c - '0');
      if (n > maxSeconds) break;  // stops before any overflow
    }
    // With the 10 min maximum, "9999" leaves the loop at 999, the first value above 600, and is
    // cut to 600 here.
    n = std::min(n, maxSeconds);
    return n == 0 ? minimumRetryAfter : Duration(seconds(n));
  }
  if (auto when = http::parseHTTPDate(v)) {
    // In whole seconds: a date in year 9999 does not fit a count of nanoseconds.
    int64_t rest = (*when - std::chrono::floor<seconds>(now)).count();
    // now is floored to the second, so a date of 12:00:05 read at 12:00:00.9 gives 5 s. A date
    // already past gives a negative rest, which the clamp lifts to the minimum.
    return std::clamp(Duration(seconds(std::min(rest, maxSeconds))), minimumRetryAfter, maximumRetryAfter);
  }
  return fallback;
}

Duration serverInterval(double seconds, Duration fallback, Duration max) {
  if (!(seconds > 0)) return fallback;  // also NaN
  const double maxSeconds = std::chrono::duration<double>(max).count();
  // Tested before the cast, since a large double such as 1e10 s, or infinity, would not fit a
  // Duration. With a maximum of 10 min, 1e10 gives 600 s, 7.5 stays 7.5 s and 0.2 rises to 1 s.
  if (seconds >= maxSeconds) return max;
  auto d = std::chrono::duration_cast<Duration>(std::chrono::duration<double>(seconds));
  return std::max(d, minimumServerInterval);
}

uint64_t heapInUseMB() {
  // mallinfo2 counts in size_t; the older mallinfo has int fields, which wrap on a large heap.
  struct mallinfo2 mi = mallinfo2();
  // Bytes in use from the arenas plus the large blocks served by mmap.
  return (static_cast<uint64_t>(mi.uordblks) + static_cast<uint64_t>(mi.hblkhd)) >> 20;
}

// Members are initialised in the order of their declaration, and tokens_ is built from base_ and
// opts_. Both must stay declared ahead of it.
HTTPTransport::HTTPTransport(const config::SyncCfg& cfg, std::string version, HTTPOptions opts)
    : base_(trimTrailingSlashes(config::str(cfg.ApiUrl))),
      agentID_(config::str(cfg.AgentID)),
      clientVersion_(std::move(version)),
      opts_(std::move(opts)),
      tokens_(base_ + "/oauth2/token", config::str(cfg.ClientID), config::str(cfg.ClientSecret),
              tokenManager::Options{opts_.requestTimeout, opts_.tokenNow}),
      startedAt_(std::chrono::steady_clock::now()),
      pollInterval_(opts_.pollInterval),
      heartbeatInterval_(opts_.heartbeatInterval),
      life_(Context::background()) {
  // Rooted in the background context rather than a caller's, so the end of the start-up time limit
  // does not end the transport.
  std::tie(life_, cancel_) = Context::withCancel(Context::background());
}

// Nobody is left to hear how closing went.
HTTPTransport::~HTTPTransport() { static_cast<void>(Close()); }

// A missing token is not fatal here, because doAuthed asks for one again on each request, the
// configuration request below included.
void HTTPTransport::start(const Context& ctx) {
  if (auto tok = tokens_.get(ctx); !tok) {
    log::linefAt(log::Level::Warning, "sync: initial token acquisition failed (will retry): {}", tok.error().text());
  }
  loadRemoteConfig(ctx);
}

Error HTTPTransport::Close() {
  std::thread hb;
  {
    std::lock_guard lock(lifeMu_);
    // A repeated call returns at once, so the destructor may follow an explicit Close.
    if (closed_) return {};
    closed_ = true;
    // The thread is taken out under the lock but joined after its release, so a poll entering
    // ensureHeartbeat does not wait for a heartbeat still in flight.
    hb = std::move(heartbeat_);
  }
  // The order matters: the heartbeat loop leaves only when life_ ends, so joining before this
  // would hang. The tokens are closed last because the heartbeat thread uses them until it is
  // joined.
  cancel_();
  if (hb.joinable()) hb.join();
  tokens_.close();
  return {};
}

// Success means a status below 400, or below 300 when redirects are off. The loop runs at most
// twice, the second time only after a 401. With taskPoll set, an oversized answer with a status
// below 400 comes back as the client's own error instead of a sorted one.
Expected<http::Response> HTTPTransport::doAuthed(const Context& ctx, const std::string& method,
                                                 const std::string& path, const std::string* body, bool taskPoll,
                                                 bool followRedirects) {
  bool retriedAfter401 = false;
  for (;;) {
    // Fetched inside the loop, so the pass after a 401 asks again instead of reusing the refused
    // token.
    auto tok = tokens_.get(ctx);
    if (!tok) {
      if (IsPermanentError(tok.error())) return tok.error();
      return makeRetryable(Error::wrap("obtaining token: ", tok.error()));
    }

    http::Request req;
    req.method = method;
    req.url = base_ + path;
    // Permanent, because the same URL would be refused on every retry.
    if (Error bad = http::checkURL(req.url); bad.failed()) return makePermanent(0, bad.text());
    req.timeout = std::chrono::duration_cast<std::chrono::milliseconds>(opts_.requestTimeout);
    req.maxBodyBytes = maxBodyBytes;
    req.followRedirects = followRedirects;
    req.headers = {{"Authorization", "Bearer " + *tok}, {"Accept", "application/json"}};
    if (!clientVersion_.empty()) req.headers.emplace_back("X-Client-Version", clientVersion_);
    if (!agentID_.empty()) req.headers.emplace_back("X-Agent-Id", agentID_);
    if (body) {
      req.headers.emplace_back("Content-Type", "application/json");
      req.body = *body;
    }

    auto sent = http::send(ctx, req);
    http::Response resp;
    if (sent) {
      resp = std::move(sent.value());
    } else {
      const auto* big = sent.error().find<http::BodyTooLarge>();
      if (!big) return makeRetryable(sent.error());
      // A task over the limit is the caller's to report; any other oversized
      // answer is sorted by its status like a small one.
      if (taskPoll && big->status() < 400) return sent.error();
      // Only the status and reason are rebuilt, not the headers. An oversized 429 therefore gets
      // the default pause, and an oversized 200 to a posted result counts as delivered.
      resp.status = big->status();
      resp.reason = http::reasonPhrase(resp.status);
    }

    const int status = resp.status;
    if (status == 401) {
      drainAndClose(resp);
      if (retriedAfter401) return makePermanent(401, "unauthorized after token refresh");
      retriedAfter401 = true;
      tokens_.invalidate(*tok);
      continue;
    }
    // Must come before the test for 400 and above, which would make a rate limit permanent and end
    // the caller's loop. The pause is read before the response is released.
    if (status == 429) {
      Duration pause = parseRetryAfter(resp, opts_.retryAfterDefault, opts_.wallNow());
      drainAndClose(resp);
      return makeRetryAfter(pause);
    }
    if (status >= 500) {
      drainAndClose(resp);
      return makeRetryable(Error::format("server error {}", status));
    }
    if (status >= 400) {
      drainAndClose(resp);
      return makePermanent(status, http::reasonPhrase(status));
    }
    if (!followRedirects && status >= 300) {
      drainAndClose(resp);
      return makeRetryable(Error::format("redirect {} not followed", status));
    }
    return resp;
  }
}

// Other errors pass unchanged. A refusal for size becomes "sync task body exceeds maximum size:
// limit is 33554432 bytes", with the shared error node as its cause.
Error HTTPTransport::readTaskBody(const Error& readErr) const {
  if (!readErr.find<http::BodyTooLarge>()) return readErr;
  return Error(std::make_shared<WrappedError>(
      fmt::format("{}: limit is {} bytes", errTaskBodyTooLarge().text(), maxBodyBytes), errTaskBodyTooLarge()));
}

// Returns only with a task, with an error not worth retrying, or when a pause or call is cut
// short. Empty answers, rate limits and transient failures stay inside the loop.
Expected<InboundTask> HTTPTransport::PollTask(const Context& callerCtx) {
  // The thread starts with the first poll, not in the constructor, so it picks up the interval
  // that start has read by then.
  ensureHeartbeat();
  auto [ctx, stop] = Context::merge(callerCtx, life_);
  // Releases the merged context on every return path below.
  struct StopOnReturn {
    CancelFn& f;
    ~StopOnReturn() { f(); }
  } stopper{stop};

  // Exponent of the backoff. With the defaults, the pause is drawn from up to 1 s at 0, up to 8 s
  // at 3, and up to 60 s from 6 on. Only transient failures raise it; a rate limit leaves it as it
  // is.
  int a = 0;
  for (;;) {
    auto got = doAuthed(ctx, "GET", "/sync/tasks", nullptr, /*taskPoll=*/true);
    if (!got) {
      Error err = got.error();
      if (const auto* ra = err.find<retryAfterError>(); ra && !IsPermanentError(err)) {
        reportUnreachable(err);
        if (Error e = opts_.sleep(ctx, ra->d); e.failed()) return e;
        continue;
      }
      if (err.find<http::BodyTooLarge>() && !IsPermanentError(err)) {
        Error read = readTaskBody(err);
        // Asking again would not make the task smaller, so the caller gets a permanent error to
        // report.
        return makePermanent(0, read.text(), read);
      }
      if (err.find<retryableError>() && !IsPermanentError(err)) {
        // A call cut short by its own context is not a server problem worth a line.
        if (ctx.done()) return ctx.err();
        // Numbered as the status numbers it ("cloud unreachable since 12:03, attempt 6").
        const int attempt = reportUnreachable(err);
        log::linefAt(log::Level::Warning, "sync poll transient error (attempt {}): {}", attempt, err.text());
        if (Error e = opts_.sleep(ctx, backoffDuration(a, opts_.backoffBase, opts_.backoffCap)); e.failed()) return e;
        ++a;
        continue;
      }
      return err;
    }
    http::Response resp = std::move(got.value());
    reportReached();
    if (resp.status == 204) {
      drainAndClose(resp);
      if (Error e = opts_.sleep(ctx, pollInterval_); e.failed()) return e;
      // An empty answer shows the server is back, so the next failure starts again from the
      // shortest pause.
      a = 0;
      continue;
    }
    std::string id;
    {
      // Only the top level is read: a task nested too deeply still shows its id.
      Json top = json::topLevelScalars(resp.body);
      json::Decoder d(top, "task");
      d.text("id", id);
      // An unusable id does not hold back the task: it is still returned, and heartbeats say IDLE
      // because the id is empty.
      if (d.error().failed()) id.clear();
    }
    setCurrentTaskID(id);
    InboundTask task;
    task.Body = std::move(resp.body);
    return task;
  }
}

// Tries without limit until the result is delivered, permanently refused, or a context ends. The
// first two clear the current task id; a context's end leaves it set.
Error HTTPTransport::SendResult(const Context& callerCtx, const InboundTask& inbound, const task::Result& result) {
  (void)inbound;
  auto [ctx, stop] = Context::merge(callerCtx, life_);
  struct StopOnReturn {
    CancelFn& f;
    ~StopOnReturn() { f(); }
  } stopper{stop};

  // Serialised once, so each retry posts the same bytes.
  const std::string body = task::toJson(result);
  int f = 0;
  for (;;) {
    // Not redirected: a 301/302 would turn the POST into a GET that "succeeds"
    // without delivering, a 307 would hand the result to another host.
    auto got = doAuthed(ctx, "POST", "/sync/results", &body, /*taskPoll=*/false, /*followRedirects=*/false);
    if (got) {
      drainAndClose(got.value());
      clearCurrentTaskID();
      return {};
    }
    ++f;
    Error err = got.error();
    if (IsPermanentError(err)) {
      clearCurrentTaskID();
      return err;
    }
    if (ctx.done()) return ctx.err();
    logResultRetry(result.Id, f, err);
    // The pause is fixed and does not grow with the failures; only a rate limit replaces it, with
    // the server's own.
    Duration pause = opts_.resultRetryDelay;
    if (const auto* ra = err.find<retryAfterError>()) pause = ra->d;
    if (Error e = opts_.sleep(ctx, pause); e.failed()) return e;
  }
}

void HTTPTransport::logResultRetry(const std::string& taskId, int f, const Error& err) const {
  // With the default of 3, failures 3, 6 and 9 are logged. A setting below 1 turns the warning off
  // and also keeps the modulo from dividing by zero.
  if (opts_.resultMaxAttempts >= 1 && f % opts_.resultMaxAttempts == 0) {
    log::linefAt(log::Level::Warning, "sync: result submission for task {} still failing after {} transient attempts, will keep retrying: {}",
               taskId, f, err.text());
  }
}

Error HTTPTransport::Heartbeat(const Context& callerCtx, const std::string& currentTaskId) {
  auto [ctx, stop] = Context::merge(callerCtx, life_);
  struct StopOnReturn {
    CancelFn& f;
    ~StopOnReturn() { f(); }
  } stopper{stop};

  Json hb = Json::object();
  hb["status"] = currentTaskId.empty() ? "IDLE" : "PROCESSING";
  if (!currentTaskId.empty()) hb["currentTaskId"] = currentTaskId;
  // Measured on the steady clock, so a change of the system time does not distort it.
  hb["uptimeSeconds"] = static_cast<int64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - startedAt_).count());
  hb["memoryUsageMB"] = heapInUseMB();
  const std::string body = hb.dump();
  auto got = doAuthed(ctx, "POST", "/sync/heartbeat", &body);
  if (!got) return got.error();
  drainAndClose(got.value());
  return {};
}

void HTTPTransport::ensureHeartbeat() {
  std::lock_guard lock(lifeMu_);
  // Checked under the lock that Close takes, so no thread can start after Close has collected the
  // one to join.
  if (closed_ || heartbeatStarted_) return;
  heartbeatStarted_ = true;
  // Set before the thread exists; set afterwards, it could overwrite the false that a quickly
  // ending loop stores.
  heartbeatRunning_ = true;
  heartbeat_ = std::thread([this] { heartbeatLoop(); });
}

void HTTPTransport::heartbeatLoop() {
  using Clock = std::chrono::steady_clock;
  const Duration interval = heartbeatInterval_;
  auto next = Clock::now() + interval;
  for (;;) {
    // Waiting on life_ instead of sleeping lets Close interrupt a long interval.
    if (!life_.waitFor(next - Clock::now()) || life_.done()) break;
    if (Error e = Heartbeat(life_, getCurrentTaskID()); e.failed() && !life_.done()) {
      log::linefAt(log::Level::Warning, "sync heartbeat failed: {}", e.text());
    }
    // Like a ticker: keep the period, and drop beats missed while one was slow.
    next += interval;
    // With a period of 30 s, a beat due at 0:30 that ends at 0:50 is followed by one at 1:00. If
    // it ends at 1:10, the next comes at 1:40.
    if (auto now = Clock::now(); next <= now) next = now + interval;
  }
  heartbeatRunning_ = false;
}

void HTTPTransport::loadRemoteConfig(const Context& ctx) {
  auto got = doAuthed(ctx, "GET", "/sync/config", nullptr);
  if (!got) {
    log::linef("sync: GET /sync/config failed, using defaults: {}", got.error().text());
    return;
  }
  http::Response resp = std::move(got.value());
  if (resp.status != 200) {
    drainAndClose(resp);
    return;
  }
  // Read as numbers: 1e10 or an integer beyond 64 bits is clamped like any large value.
  double poll = 0, heartbeat = 0;
  // A longer document is cut at this size; cut in the middle, it fails to parse and the present
  // intervals stay.
  auto doc = json::parse(std::string_view(resp.body).substr(0, kRemoteConfigBytes));
  Error err = doc.error();
  if (err.ok()) {
    json::Decoder d(*doc, "remoteConfig");
    d.number("pollIntervalSeconds", poll);
    d.number("heartbeatIntervalSeconds", heartbeat);
    err = d.error();
  }
  drainAndClose(resp);
  if (err.failed()) {
    log::linef("sync: decoding /sync/config failed, using defaults: {}", err.text());
    return;
  }
  // Reached only when both fields decoded, so one bad field leaves both intervals alone. A missing
  // field is still 0 here and keeps its present value.
  pollInterval_ = serverInterval(poll, pollInterval_, maximumPollInterval);
  heartbeatInterval_ = serverInterval(heartbeat, heartbeatInterval_, maximumHeartbeatInterval);
}

void HTTPTransport::setCurrentTaskID(std::string id) {
  std::lock_guard lock(mu);
  currentTaskID = std::move(id);
}

void HTTPTransport::clearCurrentTaskID() {
  std::lock_guard lock(mu);
  currentTaskID.clear();
}

// Returns a copy, so the heartbeat can go on using it while the task loop changes the id.
std::string HTTPTransport::getCurrentTaskID() {
  std::lock_guard lock(mu);
  return currentTaskID;
}

std::unique_ptr<HTTPTransport> newHTTPTransport(const Context& ctx, const config::SyncCfg& cfg,
                                                const std::string& version, Duration startupTimeout,
                                                HTTPOptions opts) {
  auto t = std::make_unique<HTTPTransport>(cfg, version, std::move(opts));
  // The limit covers start alone. If it runs out, the transport is still returned and works with
  // its default intervals.
  auto [startup, stop] = Context::withTimeout(ctx, startupTimeout);
  t->start(startup);
  stop();
  return t;
}

Expected<std::unique_ptr<Transport>> newHTTP(const Context& ctx, const config::SyncCfg& cfg, const std::string& version,
                                             Duration startupTimeout) {
  return std::unique_ptr<Transport>(newHTTPTransport(ctx, cfg, version, startupTimeout, HTTPOptions{}));
}

}  // namespace mavrel::transport
