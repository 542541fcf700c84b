#include "app/status_command.h"

#include <signal.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "core/json.h"
#include "service/status.h"

namespace mavrel::app {

int showStatus(const StatusOptions& o) {
  auto say = [&](const std::string& s) { o.out(s + "\n"); };
  auto sayRecent = [&](const service::StatusSnapshot& s) {
    if (o.ledgerTasks) {
      auto table = o.ledgerTasks();
      if (table) {
        say("last tasks (task ledger):");
        o.out(*table);
        return;
      }
      say("last tasks (the task ledger cannot be read: " + table.error().text() + "):");
    } else if (!s.recent.empty()) {
      say("last tasks:");
    }
    for (const auto& t : s.recent) say("  " + service::taskLine(t));
  };
  std::ifstream in(o.file);
  if (!in) {
    int err = errno;
    if (err == ENOENT) {
      say(fmt::format("not running (no status file {})", o.file));
      return 3;
    }
    say(fmt::format("cannot read {}: {} (run as root or as the service's user)", o.file, std::strerror(err)));
    return 4;
  }
  std::stringstream ss;
  ss << in.rdbuf();
  auto j = json::parse(ss.str());
  if (!j) {
    say(fmt::format("{} is not a status file: {}", o.file, j.error().text()));
    return 4;
  }
  auto s = service::statusFromJson(*j);
  if (!s) {
    say(fmt::format("{} is not a status file: {}", o.file, s.error().text()));
    return 4;
  }
  auto isAlive = o.alive ? o.alive : [](long pid) { return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM; };
  if (!isAlive(s->pid)) {
    say(fmt::format("not running (process {} of the status file has ended)", s->pid));
    sayRecent(*s);
    return 3;
  }
  const auto now = service::WallClock::now();
  say(service::statusText(*s, now));
  if ((s->state == service::State::Unreachable || s->state == service::State::Recovering) && !s->lastError.empty())
    say("last error: " + s->lastError);
  say(fmt::format("process {}", s->pid));
  sayRecent(*s);
  if (s->state == service::State::Unreachable && now - s->unreachableSince > o.maxOutage) {
    say(fmt::format("the cloud has been unreachable for longer than {}", formatDuration(o.maxOutage)));
    return 1;
  }
  return 0;
}

}  // namespace mavrel::app
