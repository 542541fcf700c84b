#pragma once
// OAuth2 client-credentials tokens for the sync API: renewed ahead of expiry,
// one renewal at a time however many threads ask, and a still-valid token
// handed out when a renewal fails for a transient reason.
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "core/context.h"
#include "core/expected.h"
#include "transport/constants.h"

namespace mavrel::transport {

// The lifetime of a token from its "expires_in": below 1 (or not a number)
// means 3600 s; anything longer than `maximumTokenLifetime` is held to it.
Duration tokenLifetime(double expiresIn);

class tokenManager {
 public:
  using Clock = std::chrono::steady_clock;
  using TimePoint = Clock::time_point;

  struct Options {
    Duration requestTimeout = httpClientTimeout;
    // Where token lifetimes are measured; tests move it by hand.
    std::function<TimePoint()> now = [] { return Clock::now(); };
  };

  tokenManager(std::string tokenURL, std::string clientID, std::string clientSecret, Options opts);
  tokenManager(std::string tokenURL, std::string clientID, std::string clientSecret)
      : tokenManager(std::move(tokenURL), std::move(clientID), std::move(clientSecret), Options{}) {}
  // Ends a renewal in flight and waits for its thread.
  ~tokenManager();
  tokenManager(const tokenManager&) = delete;
  tokenManager& operator=(const tokenManager&) = delete;

  // A token for the next request; starts or joins a renewal when the token is due.
  Expected<std::string> get(const Context& ctx);
  // Forgets the token (the server refused it); a renewal in flight goes on.
  void invalidate();
  // Forgets `rejected` if it is still the current token. A refusal that comes
  // back after another thread has already renewed must not throw the newer
  // token away: with a server that keeps one token per client, the extra
  // renewal would end the token the other thread is about to retry with.
  void invalidate(const std::string& rejected);
  // Interrupts a renewal in flight and waits for its thread; later renewals fail at once.
  void close();

 private:
  struct refreshCall;

  Expected<std::string> refresh(const Context& ctx);
  void runRefresh(std::shared_ptr<refreshCall> call);
  std::optional<std::string> cachedTokenBeforeExpiry();

  const std::string tokenURL;
  const std::string clientID;
  const std::string clientSecret;
  const Options opts_;

  std::mutex mu;
  std::string token;
  TimePoint expiresAt{};
  TimePoint refreshAt{};
  std::shared_ptr<refreshCall> inflight;

  // Bounds renewals (beyond the per-request limit) so that close() is prompt.
  Context life_;
  CancelFn endLife_;
  std::thread renewer_;  // the latest renewal thread; joined before the next starts
};

}  // namespace mavrel::transport
