#pragma once
// The agent's metrics in the Prometheus text format (0.0.4), as
// node_exporter's textfile collector reads them from a *.prom file:
//   mavrel_tasks_total{type="PURCHASE_ORDER",result="SUCCESS"} 12
//   mavrel_task_duration_seconds_bucket{le="0.5"} 9  ... _sum, _count
//   mavrel_cloud_reachable 1
//   mavrel_last_successful_poll_timestamp_seconds 1.7663e+09
//   mavrel_ledger_bytes 1204224
//   mavrel_build_info{version="1.4.0",platform="linux/arm"} 1
// No timestamps on the samples: the collector stamps them when it reads.
#include <cstdint>
#include <optional>
#include <string>

#include "metrics/tally.h"

namespace mavrel::metrics {

struct Exposed {
  TaskTally tasks;
  bool cloudReachable = true;
  std::optional<double> lastSuccessfulPoll;  // seconds since the epoch
  std::optional<int64_t> ledgerBytes;         // none without a ledger
  std::string version, platform;
};

std::string exposition(const Exposed& e);

// A label value as the format writes it: backslash, double quote and newline escaped.
std::string labelValue(const std::string& v);

}  // namespace mavrel::metrics
