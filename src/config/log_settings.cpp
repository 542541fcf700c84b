/*
 * Turns the configured log level into the logger's threshold and reports each unknown config key
 * as a warning.
 */
#include "config/log_settings.h"

#include "config/inspect.h"
#include "core/log.h"

namespace mavrel::config {

void applyLogLevel(const config::Config& c) {
  auto level = config::logLevelOf(c);
  if (!level) {
    // The threshold is set first, so the warning below is logged under it.
    log::setThreshold(log::Level::Debug);
    log::logTextAt(log::Level::Warning, level.error().text() + "; logging at debug");
    return;
  }
  log::setThreshold(*level == config::LogLevel::Info ? log::Level::Info : log::Level::Debug);
}

void warnUnknownKeys(const std::string& file) {
  if (file.empty()) return;
  for (const auto& k : config::inspectConfigFile(file).unknownKeys)
    log::logTextAt(log::Level::Warning, k + " (ignored)");
}

}  // namespace mavrel::config
