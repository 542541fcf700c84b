/*
 * Builds single lines of text for operators and returns them; the logging itself is left to the
 * caller. Task ids, types, document numbers and error texts are printed with the {:?} format,
 * which quotes them and escapes line breaks, so a newline in one cannot split the line.
 */
#include "service/operator_log.h"

#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <fstream>

#include <fmt/format.h>

#include "core/redact.h"
#include "core/time_format.h"
#include "sql/target.h"
#include "updater/updater.h"
#include "config/build_info.h"

namespace mavrel::service {

std::string urlHost(const std::string& url) {
  // User information first: a password may hold "/", "?" or "#".
  const std::string bare = withoutUserInfo(url);
  auto scheme = bare.find("://");
  if (scheme == std::string::npos) return "";
  std::string rest = bare.substr(scheme + 3);
  return rest.substr(0, rest.find_first_of("/?#"));
}

// Tries TZ, then /etc/timezone, then the target of /etc/localtime, and stops at the first that can
// be read. The abbreviation belongs to the current moment, so it follows daylight saving time.
std::string timeZoneName() {
  const std::tm tm = localParts(std::time(nullptr));
  std::string abbr = tm.tm_zone ? tm.tm_zone : "";
  std::string name;
  if (const char* tz = std::getenv("TZ"); tz && *tz) {
    name = tz[0] == ':' ? tz + 1 : tz;
  } else if (std::ifstream f("/etc/timezone"); f && std::getline(f, name)) {
  } else {
    std::error_code ec;
    std::string target = std::filesystem::read_symlink("/etc/localtime", ec).string();
    // "zoneinfo/" is 9 characters long, so "/usr/share/zoneinfo/Europe/Berlin" leaves
    // "Europe/Berlin".
    if (auto at = target.find("zoneinfo/"); !ec && at != std::string::npos) name = target.substr(at + 9);
  }
  // With TZ=UTC both can be "UTC", and this avoids "UTC (UTC)".
  if (name.empty() || name == abbr) return abbr.empty() ? "UTC" : abbr;
  return abbr.empty() ? name : name + " (" + abbr + ")";
}

std::string startupSummary(const config::Config& cfg, const std::string& configFile) {
  using config::str;
  std::string transport;
  // HTTP sync is asked about first, so it is the one named when queues are configured too; Queues
  // is read only after validation has passed.
  if (config::SyncHTTPEnabled(cfg)) {
    transport = "HTTP sync to " + urlHost(str(cfg.Sync->ApiUrl));
  } else if (config::ValidateTransportConfig(cfg).failed()) {
    transport = "none usable";
  } else {
    transport = "SQS at " + urlHost(str(cfg.Queues->Receive));
  }
  std::string agent = cfg.Sync && !str(cfg.Sync->AgentID).empty() ? str(cfg.Sync->AgentID) : "none";

  std::string clients;
  for (const auto& c : cfg.ClientConfigs) {
    if (!clients.empty()) clients += "; ";
    // The connection string is not printed itself, only describeTarget()'s text for it. An entry
    // with no id, driver or target reads "(any) no driver (no database named)".
    std::string target = sql::describeTarget(str(c.DBDriver), str(c.DBString));
    clients += fmt::format("{} {} {}", c.ClientID ? fmt::format("{:?}", *c.ClientID) : "(any)",
                           str(c.DBDriver).empty() ? "no driver" : str(c.DBDriver),
                           target.empty() ? "(no database named)" : target);
  }
  if (clients.empty()) clients = "none";

  std::string updates = updater::updateBaseUrl(str(cfg.UpdateUrl), config::builtUpdateUrl());
  updates = updates.empty() ? "disabled" : fmt::format("{} at \"{}\"", withoutUserInfo(updates), updater::kSchedule);

  return fmt::format(
      "Start-up: version {}, platform {}, config file {}, transport {}, agent id {}, clients [{}], updates {}, "
      "time zone {}",
      config::Version(), updater::Options::platformKey(), configFile.empty() ? "none" : configFile, transport, agent,
      clients, updates, timeZoneName());
}

std::string taskStartedLine(const task::Task* t, const std::string& document) {
  std::string line = fmt::format("Task started: id={:?} type={:?} integration={:?} entity={:?}", t ? t->Id : "",
                                 t ? t->Type : "", t ? t->IntegrationType : "", t ? t->EntityType : "");
  if (!document.empty()) line += fmt::format(" document={:?}", document);
  return line;
}

// The id comes from the result because `t` may be null. Counts appear only when the caller passes
// them, so rows_written=0 is a reported zero, while a missing field means that nothing was
// reported.
std::string taskFinishedLine(const task::Task* t, const task::Result& r, Duration took, const std::string& document,
                             const std::optional<WriteCounts>& wrote,
                             const std::optional<task::ExportStats>& exported) {
  std::string line = fmt::format("Task finished: id={:?} type={:?} integration={:?} entity={:?} result={} duration={}",
                                 r.Id, t ? t->Type : "", t ? t->IntegrationType : "", t ? t->EntityType : "",
                                 r.Result, formatDuration(took));
  if (!document.empty()) line += fmt::format(" document={:?}", document);
  if (wrote) line += fmt::format(" rows_written={} rows_reverted={}", wrote->written, wrote->reverted);
  if (exported) line += fmt::format(" rows={} bytes={}", exported->rows, exported->bytes);
  if (r.Result != task::kSuccess) line += fmt::format(" error={:?}", r.ErrorMessage);
  return line;
}

}  // namespace mavrel::service
