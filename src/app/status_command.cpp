/*
 * Picks one snapshot out of the candidate status files, prints it through the caller's out
 * function and turns it into an exit status. The first file whose process is alive wins; failing
 * that, the dead snapshot with the latest updatedAt is used. Recent tasks come from the ledger
 * when the caller supplies a reader for it, otherwise from the snapshot.
 */
#include "app/status_command.h"

#include <signal.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>

#include <fmt/format.h>
#include <fmt/ranges.h>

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
      // An unreadable ledger falls through to the loop below, so the snapshot's own list stands
      // under this heading.
      say("last tasks (the task ledger cannot be read: " + table.error().text() + "):");
    } else if (!s.recent.empty()) {
      say("last tasks:");
    }
    for (const auto& t : s.recent) say("  " + service::taskLine(t));
  };
  auto isAlive = o.alive ? o.alive : [](long pid) { return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM; };
  std::optional<service::StatusSnapshot> shown;
  std::string problem;  // why a file that is there could not be read
  for (const std::string& file : o.files) {
    std::ifstream in(file);
    if (!in) {
      // errno is saved before a later call can change it. A file that does not exist is not a
      // problem in itself; of the other failures the first is kept, and it is reported only when
      // no file gives a snapshot.
      int err = errno;
      if (err != ENOENT && problem.empty())
        problem = fmt::format("cannot read {}: {} (run as root or as the service's user)", file, std::strerror(err));
      continue;
    }
    std::stringstream ss;
    ss << in.rdbuf();
    auto j = json::parse(ss.str());
    auto s = j ? service::statusFromJson(*j) : Expected<service::StatusSnapshot>(j.error());
    if (!s) {
      if (problem.empty()) problem = fmt::format("{} is not a status file: {}", file, s.error().text());
      continue;
    }
    if (isAlive(s->pid)) {
      shown = *s;
      break;
    }
    if (!shown || s->updatedAt > shown->updatedAt) shown = *s;
  }
  if (!shown) {
    if (!problem.empty()) {
      say(problem);
      return 4;
    }
    say(fmt::format("not running (no status file {})", fmt::join(o.files, " or ")));
    return 3;
  }
  const service::StatusSnapshot* s = &*shown;
  // The snapshot may be the newest of the dead ones, so liveness is asked again here.
  if (!isAlive(s->pid)) {
    say(fmt::format("not running (process {} of the status file has ended)", s->pid));
    sayRecent(*s);
    return 3;
  }
  const auto now = service::WallClock::now();
  say(service::statusText(*s, now));
  say(service::aboutLine(*s, now));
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
