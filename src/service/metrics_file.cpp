/*
 * Turns the live status and the ledger's size into the metrics text and rewrites it from one
 * background thread. start() sets the paths before the thread exists, so the thread reads them
 * without the lock; mu_ guards the two flags that wake it early, one for a finished task and one
 * for shutdown.
 */
#include "service/metrics_file.h"

#include <filesystem>

#include "config/config.h"
#include "core/log.h"
#include "core/safe_file.h"
#include "updater/updater.h"

namespace mavrel::service {
namespace {

std::optional<int64_t> sizeOnDisk(const std::string& ledgerPath) {
  if (ledgerPath.empty()) return std::nullopt;
  int64_t total = 0;
  // A file that cannot be measured, such as a write-ahead log that does not exist, adds nothing;
  // with neither readable the size is 0, not absent.
  for (const std::string& p : {ledgerPath, ledgerPath + "-wal"}) {
    std::error_code ec;
    const auto n = std::filesystem::file_size(p, ec);
    if (!ec) total += static_cast<int64_t>(n);
  }
  return total;
}

}  // namespace

metrics::Exposed exposedNow(const LiveStatus& live, const std::string& ledgerPath) {
  const StatusSnapshot s = live.snapshot();
  metrics::Exposed e;
  e.tasks = live.tally();
  e.cloudReachable = s.state != State::Unreachable;
  // Before the first successful poll the time is left unset instead of being reported as 1970.
  if (s.lastPolledAt != WallClock::time_point{})
    e.lastSuccessfulPoll = std::chrono::duration<double>(s.lastPolledAt.time_since_epoch()).count();
  e.ledgerBytes = sizeOnDisk(ledgerPath);
  e.version = config::Version();
  e.platform = updater::Options::platformKey();
  return e;
}

MetricsFile::~MetricsFile() {
  {
    std::lock_guard lock(mu_);
    stop_ = true;
  }
  cv_.notify_all();
  if (writer_.joinable()) writer_.join();
}

void MetricsFile::start(std::string path, std::string ledgerPath, Duration period) {
  if (path.empty() || writer_.joinable()) return;
  path_ = std::move(path);
  ledgerPath_ = std::move(ledgerPath);
  log::line("Metrics are written to " + path_);
  writer_ = std::thread([this, period] {
    std::unique_lock lock(mu_);
    for (;;) {
      lock.unlock();
      // A file that cannot be written costs the metrics, never a task.
      if (Error e = write(); e.failed()) log::logTextAt(log::Level::Warning, e.text());
      lock.lock();
      // Checked after the write, so a wake for shutdown still writes once more.
      if (stop_) return;
      cv_.wait_for(lock, period, [this] { return stop_ || poked_; });
      // Cleared before the next write: a task that ends during that write sets it again, and the
      // wait then returns at once.
      poked_ = false;
    }
  });
}

void MetricsFile::taskEnded() {
  {
    std::lock_guard lock(mu_);
    if (!writer_.joinable()) return;
    poked_ = true;
  }
  cv_.notify_all();
}

Error MetricsFile::write() {
  // Readable by node_exporter's user, like any textfile-collector file.
  Error e = writeFileSafely(path_, metrics::exposition(exposedNow(liveStatus(), ledgerPath_)), 0644);
  if (e.failed()) return Error::wrap("metrics file: ", e);
  return {};
}

MetricsFile& metricsFile() {
  static MetricsFile file;
  return file;
}

}  // namespace mavrel::service
