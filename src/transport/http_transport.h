#pragma once
// The HTTP sync transport (tasks, results, heartbeats over the sync API).
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "config/config.h"
#include "core/context.h"
#include "http/client.h"
#include "transport/constants.h"
#include "transport/token.h"
#include "transport/transport.h"

namespace mavrel::transport {

// Timing of the transport; the defaults are the production values. The
// remote settings read at start-up replace the poll and heartbeat intervals.
struct HTTPOptions {
  Duration pollInterval = defaultPollInterval;
  Duration heartbeatInterval = defaultHeartbeatInterval;
  Duration backoffBase = defaultBackoffBase;
  Duration backoffCap = defaultBackoffCap;
  Duration resultRetryDelay = defaultResultRetryDelay;
  int resultMaxAttempts = defaultResultMaxAttempts;
  Duration retryAfterDefault = defaultRetryAfter;
  Duration requestTimeout = httpClientTimeout;
  // The pauses of PollTask and SendResult (not the heartbeat period).
  std::function<Error(const Context&, Duration)> sleep = sleepCtx;
  // Wall clock for Retry-After dates.
  std::function<std::chrono::system_clock::time_point()> wallNow = [] { return std::chrono::system_clock::now(); };
  // Clock of token lifetimes.
  std::function<tokenManager::TimePoint()> tokenNow = [] { return tokenManager::Clock::now(); };
};

class HTTPTransport : public Transport {
 public:
  HTTPTransport(const config::SyncCfg& cfg, std::string version, HTTPOptions opts);
  ~HTTPTransport() override;

  Error Close() override;
  Error Heartbeat(const Context& ctx, const std::string& currentTaskId) override;
  Expected<InboundTask> PollTask(const Context& ctx) override;
  Error SendResult(const Context& ctx, const InboundTask& task, const task::Result& result) override;

  // The token and the remote settings, within `ctx` (start-up only).
  void start(const Context& ctx);

  Duration pollInterval() const { return pollInterval_; }
  Duration heartbeatInterval() const { return heartbeatInterval_; }
  // True while the heartbeat thread runs.
  bool heartbeatRunning() const { return heartbeatRunning_; }

 private:
  Expected<http::Response> doAuthed(const Context& ctx, const std::string& method, const std::string& path,
                                    const std::string* body, bool taskPoll = false, bool followRedirects = true);
  // The client refuses bodies over `maxBodyBytes` while reading; this turns
  // that refusal into the task body error.
  Error readTaskBody(const Error& readErr) const;
  void logResultRetry(const std::string& taskId, int f, const Error& err) const;
  void heartbeatLoop();
  void ensureHeartbeat();
  void loadRemoteConfig(const Context& ctx);
  void setCurrentTaskID(std::string id);
  void clearCurrentTaskID();
  std::string getCurrentTaskID();

  const std::string base_;
  const std::string agentID_;
  const std::string clientVersion_;
  const HTTPOptions opts_;
  tokenManager tokens_;
  const std::chrono::steady_clock::time_point startedAt_;
  Duration pollInterval_;
  Duration heartbeatInterval_;

  Context life_;
  CancelFn cancel_;
  std::mutex lifeMu_;  // guards the heartbeat start against Close
  bool closed_ = false;
  bool heartbeatStarted_ = false;
  std::thread heartbeat_;
  std::atomic<bool> heartbeatRunning_{false};

  std::mutex mu;
  std::string currentTaskID;
};

// The pause a 429 answer asks for: its Retry-After header in whole seconds
// (0 counts as 1 s) or as an HTTP date (at least 1 s from `now`), at most
// `maximumRetryAfter`; `fallback` when the header is absent or unusable.
Duration parseRetryAfter(const http::Response& resp, Duration fallback, std::chrono::system_clock::time_point now);

// An interval the server set in seconds: zero, negative or absent keeps
// `fallback`; anything else is held between 1 s and `max`.
Duration serverInterval(double seconds, Duration fallback, Duration max);

// Live heap of this process in whole MiB.
uint64_t heapInUseMB();

// Builds the transport: obtains the first token and reads /sync/config within
// `startupTimeout`. It never fails: start-up problems are logged and retried later.
Expected<std::unique_ptr<Transport>> newHTTP(const Context& ctx, const config::SyncCfg& cfg, const std::string& version,
                                             Duration startupTimeout);
std::unique_ptr<HTTPTransport> newHTTPTransport(const Context& ctx, const config::SyncCfg& cfg,
                                                const std::string& version, Duration startupTimeout,
                                                HTTPOptions opts);

}  // namespace mavrel::transport
