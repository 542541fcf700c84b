/*
 * Picks a random retry delay between zero and a capped bound that doubles with each attempt, using
 * one generator shared by all threads under a mutex.
 */
#include "transport/backoff.h"

#include <chrono>
#include <limits>
#include <mutex>
#include <random>

namespace mavrel::transport {
namespace {

std::mutex rngMu;

std::mt19937_64& rng() {
  // One generator for the whole process, seeded once from the wall clock.
  static std::mt19937_64 gen(static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count()));
  return gen;
}

}  // namespace

Duration backoffDuration(int attempt, Duration base, Duration cap) {
  if (cap <= Duration::zero()) cap = defaultBackoffCap;
  if (base <= Duration::zero()) base = defaultBackoffBase;
  if (attempt < 0) attempt = 0;
  Duration d = base;
  for (int i = 0; i < attempt; ++i) {
    // Tested before doubling so the count cannot overflow. Base 1s, cap 30s and attempt 5 give 2,
    // 4, 8, 16, then 30.
    if (d.count() > std::numeric_limits<Duration::rep>::max() / 2 || 2 * d >= cap) {
      d = cap;
      break;
    }
    d *= 2;
  }
  // Matters for attempt 0, where the loop never runs and base may exceed cap.
  if (d > cap) d = cap;
  std::uniform_int_distribution<Duration::rep> draw(0, d.count());
  std::lock_guard lock(rngMu);
  return Duration(draw(rng()));
}

void drainAndClose(http::Response& resp) { std::string().swap(resp.body); }

}  // namespace mavrel::transport
