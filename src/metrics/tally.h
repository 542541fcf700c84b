#pragma once
// The tasks the agent answered, by kind and result, and how long they took.
// Plain values: the owner keeps them under its own lock and copies them out.
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace mavrel::metrics {

// Cumulative at render time; here each bucket counts its own observations.
struct Histogram {
  std::vector<double> bounds;   // upper bounds, ascending; +Inf is implied
  std::vector<uint64_t> counts;  // one per bound, then one for +Inf
  uint64_t count = 0;
  double sum = 0;

  explicit Histogram(std::vector<double> upperBounds);
  void observe(double value);
};

// Seconds a task takes: a query is done in well under a second, a large
// purchase order over a slow link in minutes.
inline const std::vector<double> kTaskSecondsBuckets = {0.1, 0.5, 1, 2.5, 5, 10, 30, 60, 120, 300};

struct TaskTally {
  // (kind, result) -> tasks answered; kind is the entity type ("PURCHASE_ORDER")
  // or else the task type ("QUERY"), "unknown" for a document that was none.
  // The kinds come from the tasks, so past kMaxKinds of them the rest count
  // as "other": a monitor's series stay bounded whatever the cloud sends.
  std::map<std::pair<std::string, std::string>, uint64_t> answered;
  static constexpr size_t kMaxKinds = 24;
  Histogram seconds{kTaskSecondsBuckets};

  void add(const std::string& kind, const std::string& result, double secondsTaken);
  uint64_t total(const std::string& result) const;
};

}  // namespace mavrel::metrics
