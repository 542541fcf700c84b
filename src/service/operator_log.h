#pragma once
// The lines written for the people who run the agent: what it starts with,
// and how each task ended.
#include <optional>
#include <string>

#include "config/config.h"
#include "core/duration.h"
#include "task/export_stats.h"
#include "task/records.h"

namespace mavrel::service {

// One line: version, platform, config file, transport and its endpoint host,
// agent id, client entries (driver and database host), update URL and
// schedule, time zone. Never a secret.
std::string startupSummary(const config::Config& cfg, const std::string& configFile);

// One line per task as it starts: id, type, integration, entity type and the
// document's number where it has one. `task` is null when the body was not a
// task document.
std::string taskStartedLine(const task::Task* task, const std::string& document);

// What a writer did, for the finish line.
struct WriteCounts {
  int64_t written = 0, reverted = 0;
};

// One line per finished task: id, type, integration, entity type, result,
// duration, the document's number, rows written and reverted by statements,
// rows and bytes of an export, and the error text of a failure.
std::string taskFinishedLine(const task::Task* task, const task::Result& result, Duration took,
                             const std::string& document, const std::optional<WriteCounts>& wrote,
                             const std::optional<task::ExportStats>& exported);

// The host part of a URL (user info and path left out), "" when there is none.
std::string urlHost(const std::string& url);

// "Europe/Berlin (CET)", or the abbreviation alone when the zone has no name.
std::string timeZoneName();

}  // namespace mavrel::service
