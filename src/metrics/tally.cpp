#include "metrics/tally.h"

#include <algorithm>

namespace mavrel::metrics {

Histogram::Histogram(std::vector<double> upperBounds)
    : bounds(std::move(upperBounds)), counts(bounds.size() + 1, 0) {}

void Histogram::observe(double value) {
  const auto at = std::lower_bound(bounds.begin(), bounds.end(), value) - bounds.begin();
  ++counts[static_cast<size_t>(at)];
  ++count;
  sum += value;
}

void TaskTally::add(const std::string& kind, const std::string& result, double secondsTaken) {
  std::string label = kind.empty() ? "unknown" : kind;
  const bool known = std::any_of(answered.begin(), answered.end(), [&](const auto& a) { return a.first.first == label; });
  if (!known) {
    size_t kinds = 0;
    std::string last;
    for (const auto& [key, n] : answered)
      if (key.first != last) ++kinds, last = key.first;
    if (kinds >= kMaxKinds) label = "other";
  }
  ++answered[{label, result}];
  seconds.observe(secondsTaken);
}

uint64_t TaskTally::total(const std::string& result) const {
  uint64_t n = 0;
  for (const auto& [key, count] : answered)
    if (key.second == result) n += count;
  return n;
}

}  // namespace mavrel::metrics
