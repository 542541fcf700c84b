#pragma once
// The agent's metrics file (setting MetricsFile): the Prometheus text format,
// rewritten whole (write, then rename) every few seconds and at the end of
// every task, for node_exporter's textfile collector. The agent listens on no
// socket for it.
//   metricsFile().start(path, ledgerPath);   // once, after the live status started
//   metricsFile().taskEnded();               // after a task's result
// The writer's thread stops, after a last write, when the process's statics
// are destroyed: made after liveStatus(), it is destroyed before it.
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "core/duration.h"
#include "core/error.h"
#include "metrics/exposition.h"
#include "service/live_status.h"

namespace mavrel::service {

// What the file says now: the live status's picture, the ledger's size on
// disk (its file and write-ahead log; none when `ledgerPath` is empty).
metrics::Exposed exposedNow(const LiveStatus& live, const std::string& ledgerPath);

class MetricsFile {
 public:
  MetricsFile() = default;
  ~MetricsFile();
  MetricsFile(const MetricsFile&) = delete;
  MetricsFile& operator=(const MetricsFile&) = delete;

  // Starts writing `path` every `period`; an empty path writes nothing.
  void start(std::string path, std::string ledgerPath, Duration period = 5s);
  void taskEnded();
  // One write now; its error names the file.
  Error write();

 private:
  std::string path_, ledgerPath_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool poked_ = false, stop_ = false;
  std::thread writer_;
};

MetricsFile& metricsFile();

}  // namespace mavrel::service
