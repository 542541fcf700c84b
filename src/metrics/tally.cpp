/*
 * Counts answered tasks by label pair and sorts their durations into buckets. Adding a task
 * updates both, so the histogram's count equals the sum of the map's counts.
 */
#include "metrics/tally.h"

#include <algorithm>
#include <set>

namespace mavrel::metrics {

Histogram::Histogram(std::vector<double> upperBounds)
    : bounds(std::move(upperBounds)), counts(bounds.size() + 1, 0) {}

void Histogram::observe(double value) {
  // The first bound not below the value, so a bound belongs to its own bucket: with the default
  // bounds 0.5 gives index 1, and 301 gives 10, the +Inf slot.
  const auto at = std::lower_bound(bounds.begin(), bounds.end(), value) - bounds.begin();
  ++counts[static_cast<size_t>(at)];
  ++count;
  sum += value;
}

void TaskTally::add(const std::string& kind, const std::string& result, double secondsTaken) {
  std::string label = kind.empty() ? "unknown" : kind;
  std::set<std::string> kinds;
  for (const auto& a : answered) kinds.insert(a.first.first);
  // A kind already held keeps its label; a new one after 24 becomes "other", itself the 25th.
  if (!kinds.count(label) && kinds.size() >= kMaxKinds) label = "other";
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
