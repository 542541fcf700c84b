#pragma once
// The faults devcloud can inject into its answers, drawn from one seeded
// generator so that a seed always gives the same sequence of decisions.
#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <random>
#include <string>

namespace devcloud {

enum class Fault {
  None,
  ServerError,             // 503 without Retry-After
  ServerErrorRetryAfter,   // 503 with Retry-After
  TooManyRequests,         // 429 without Retry-After
  TooManyRetryAfter,       // 429 with Retry-After
  Unauthorized,            // the token in use is revoked and the request answered 401
  ResetMidBody,            // half the answer's body, then the connection is closed
  SlowBody,                // the answer's body trickles out in pieces
  Restart,                 // the server stops listening for a while and comes back on the same port
  DuplicateTask,           // the task handed out is handed out once more later
  AcceptedTwice,           // the result is applied, but the answer is an error or a reset
};
inline constexpr int kFaultKinds = 11;

const char* faultName(Fault f);

// The endpoints, each with the faults that make sense for it.
enum class Route { Token, Config, Tasks, Results, Heartbeat };

struct FaultOptions {
  std::uint64_t seed = 1;
  double rate = 0;                        // share of requests that get a fault
  std::map<std::string, double> weights;  // by faultName; absent kinds weigh 1, 0 turns a kind off
  int slowMs = 1500;                      // how long a slow body takes in all
  int restartDownMs = 3000;               // how long a restart keeps the port closed
  int restartGapS = 60;                   // least time between two restarts
};

// Parses "kind=weight,kind=weight"; false with a message on an unknown kind.
bool parseWeights(const std::string& text, std::map<std::string, double>& out, std::string& error);

class FaultPlan {
 public:
  explicit FaultPlan(FaultOptions o);

  // The fault for the next request to `route` (None for most). Not yet counted:
  // the caller counts it with `count` once it really injected it.
  Fault next(Route route);
  // A value in [lo, hi] from the same generator (pauses, Retry-After seconds).
  int between(int lo, int hi);
  void count(Fault f);
  nlohmann::ordered_json counts() const;
  const FaultOptions& options() const { return opt_; }

 private:
  FaultOptions opt_;
  mutable std::mutex mu_;
  std::mt19937_64 rng_;
  std::array<std::uint64_t, kFaultKinds> counts_{};
};

}  // namespace devcloud
