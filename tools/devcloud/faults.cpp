/*
 * Decides which requests get a fault and of what kind, and tallies the faults really given. next()
 * draws a candidate for a route from one seeded generator; the caller applies it and then calls
 * count(), so a drawn fault that could not be applied stays out of counts(). One mutex guards both
 * generator and tally, as the server handles requests on several threads. The strings of
 * faultName() tie the parts together: they are the keys of the weights and of the report.
 */
#include "faults.h"

#include <sstream>
#include <vector>

namespace devcloud {

const char* faultName(Fault f) {
  switch (f) {
    case Fault::None: return "none";
    case Fault::ServerError: return "server-error";
    case Fault::ServerErrorRetryAfter: return "server-error-retry-after";
    case Fault::TooManyRequests: return "too-many-requests";
    case Fault::TooManyRetryAfter: return "too-many-requests-retry-after";
    case Fault::Unauthorized: return "unauthorized";
    case Fault::ResetMidBody: return "reset-mid-body";
    case Fault::SlowBody: return "slow-body";
    case Fault::Restart: return "restart";
    case Fault::DuplicateTask: return "duplicate-task";
    case Fault::AcceptedTwice: return "accepted-twice";
  }
  return "?";
}

namespace {

// Which faults each endpoint can get. The token endpoint never answers 401 or
// another 4xx (the agent rightly takes those for wrong credentials and stops),
// and /sync/config, read once at start-up, only gets slow.
std::vector<Fault> allowed(Route r) {
  using F = Fault;
  switch (r) {
    case Route::Token:
      return {F::ServerError, F::ServerErrorRetryAfter, F::TooManyRequests, F::TooManyRetryAfter, F::ResetMidBody,
              F::SlowBody};
    case Route::Config: return {F::SlowBody};
    case Route::Tasks:
      return {F::ServerError, F::ServerErrorRetryAfter, F::TooManyRequests, F::TooManyRetryAfter, F::Unauthorized,
              F::ResetMidBody, F::SlowBody, F::Restart, F::DuplicateTask};
    case Route::Results:
      return {F::ServerError, F::ServerErrorRetryAfter, F::TooManyRequests, F::TooManyRetryAfter, F::Unauthorized,
              F::ResetMidBody, F::Restart, F::AcceptedTwice};
    case Route::Heartbeat:
      return {F::ServerError, F::TooManyRequests, F::Unauthorized, F::ResetMidBody, F::Restart};
  }
  return {};
}

}  // namespace

// Adds to `out` as it goes, so entries before a bad one remain when it returns false. A kind given
// twice keeps its last weight, and empty items are skipped.
bool parseWeights(const std::string& text, std::map<std::string, double>& out, std::string& error) {
  std::stringstream in(text);
  for (std::string item; std::getline(in, item, ',');) {
    if (item.empty()) continue;
    auto eq = item.find('=');
    // Without '=', eq is npos and substr takes the whole item: "restart" weighs 1, "restart=3"
    // weighs 3.
    std::string name = item.substr(0, eq);
    bool known = false;
    for (int k = 1; k < kFaultKinds; ++k) known |= name == faultName(static_cast<Fault>(k));
    if (!known) {
      error = "unknown fault kind " + name;
      return false;
    }
    try {
      out[name] = eq == std::string::npos ? 1.0 : std::stod(item.substr(eq + 1));
    } catch (const std::exception&) {
      error = "bad weight in " + item;
      return false;
    }
  }
  return true;
}

FaultPlan::FaultPlan(FaultOptions o) : opt_(std::move(o)), rng_(opt_.seed) {}

Fault FaultPlan::next(Route route) {
  std::lock_guard lock(mu_);
  if (opt_.rate <= 0) return Fault::None;
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  // unit is below 1, so a rate of 1 faults every request that has a kind to pick. A request let
  // through here uses one draw, a faulted one two, so the order of requests shapes the sequence.
  if (unit(rng_) >= opt_.rate) return Fault::None;
  auto kinds = allowed(route);
  std::vector<double> w;
  for (Fault f : kinds) {
    auto it = opt_.weights.find(faultName(f));
    // A kind left out of the weights still counts as 1; excluding it takes an explicit 0.
    w.push_back(it == opt_.weights.end() ? 1.0 : it->second);
  }
  double total = 0;
  for (double x : w) total += x;
  if (total <= 0) return Fault::None;
  // With weights 1, 0, 3 and a draw of 0.5, pick is 2: the first kind leaves 1, the second can't
  // match, the third is chosen.
  double pick = unit(rng_) * total;
  for (size_t i = 0; i < kinds.size(); ++i) {
    if (pick < w[i]) return kinds[i];
    pick -= w[i];
  }
  // Reached only if rounding leaves pick at or past the last weight.
  return kinds.back();
}

// Both ends are included. It advances the same generator as next(), so each call shifts later
// fault draws.
int FaultPlan::between(int lo, int hi) {
  std::lock_guard lock(mu_);
  return std::uniform_int_distribution<int>(lo, hi)(rng_);
}

void FaultPlan::count(Fault f) {
  std::lock_guard lock(mu_);
  ++counts_[static_cast<int>(f)];
}

nlohmann::ordered_json FaultPlan::counts() const {
  std::lock_guard lock(mu_);
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  for (int k = 1; k < kFaultKinds; ++k) j[faultName(static_cast<Fault>(k))] = counts_[k];
  return j;
}

}  // namespace devcloud
