/*
 * Converts a status snapshot to and from the JSON of the status file, and into short texts for
 * people. toJson() and statusFromJson() are a pair: a key or state name changed in one must change
 * in the other. The writer leaves out details that do not belong to the current state. The reader
 * insists on the pid, the update time, a known state and, where the state is an outage or a
 * recovery, its start; it tolerates the absence of the version, the counts and the other times.
 */
#include "service/status.h"

#include <cstdlib>

#include <fmt/format.h>

#include "core/duration.h"
#include "core/time_format.h"

namespace mavrel::service {
namespace {

// A new State needs a case here and a branch in statusFromJson(), which rejects words it does not
// know.
const char* stateName(State s) {
  switch (s) {
    case State::Starting:
      return "starting";
    case State::Idle:
      return "idle";
    case State::Unreachable:
      return "unreachable";
    case State::Running:
      return "running";
    case State::Recovering:
      return "recovering";
    case State::Stopped:
      return "stopped";
  }
  return "starting";
}

// A missing key and a value of another type both read as "", so a caller that requires the field
// has to notice when it parses the text.
std::string text(const Json& j, const char* key) {
  const Json* v = json::field(j, key);
  return v && v->is_string() ? v->get<std::string>() : std::string();
}

Json taskJson(const TaskSummary& t) {
  Json j = {{"id", t.id},         {"kind", t.kind},   {"document", t.document},
            {"result", t.result}, {"error", t.error}, {"startedAt", utcIso(t.startedAt)}};
  // An empty result marks a task still running, which has no finish time to write; taskFrom() uses
  // the same test.
  if (!t.result.empty()) j["finishedAt"] = utcIso(t.finishedAt);
  return j;
}

Expected<TaskSummary> taskFrom(const Json& j) {
  if (!j.is_object()) return Error::msg("a task is not an object");
  TaskSummary t{text(j, "id"), text(j, "kind"), text(j, "document"), text(j, "result"), text(j, "error"), {}, {}};
  auto started = parseUtcIso(text(j, "startedAt"));
  if (!started) return started.error();
  t.startedAt = *started;
  if (!t.result.empty()) {
    auto finished = parseUtcIso(text(j, "finishedAt"));
    if (!finished) return finished.error();
    t.finishedAt = *finished;
  }
  return t;
}

std::string oneLine(std::string s, size_t limit) {
  for (auto& c : s) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  if (s.size() > limit) s = s.substr(0, limit) + "...";
  return s;
}

}  // namespace

// The times and the result stay unset for the caller to fill. A null task leaves id and kind
// empty, and statusText() then falls back to "task" and, with no document either, "(no id)".
TaskSummary summarize(const task::Task* t, const std::string& document) {
  TaskSummary s;
  if (t) {
    s.id = t->Id;
    s.kind = !t->EntityType.empty() ? t->EntityType : t->Type;
  }
  s.document = document;
  return s;
}

std::string statusText(const StatusSnapshot& s, WallClock::time_point now) {
  if (s.state == State::Running && s.current) {
    const TaskSummary& t = *s.current;
    auto secs = std::chrono::duration_cast<std::chrono::seconds>(now - t.startedAt).count();
    std::string what = t.kind.empty() ? "task" : t.kind;
    std::string name = !t.document.empty() ? t.document : (t.id.empty() ? "(no id)" : t.id);
    // The wall clock may be set back during a task; the count then stays at 0 instead of going
    // negative. Kind "Invoice", document "4711" and 12 s give "running Invoice 4711 for 12 s".
    return fmt::format("running {} {} for {} s", what, name, std::max<long long>(0, secs));
  }
  if (s.state == State::Unreachable)
    return fmt::format("cloud unreachable since {}, attempt {}", localMinute(s.unreachableSince, now), s.attempts);
  if (s.state == State::Starting) return "starting";
  if (s.state == State::Recovering)
    return fmt::format("recovering {}: database unavailable since {}", s.recovering,
                       localMinute(s.recoveringSince, now));
  if (s.state == State::Stopped) return "stopped: " + s.lastError;
  if (s.recent.empty()) return "idle; no task yet";
  // The list is newest first, as LiveStatus inserts at the front.
  const TaskSummary& last = s.recent.front();
  return fmt::format("idle; last task {} {} {}", last.id.empty() ? "(no id)" : last.id, last.result,
                     localMinute(last.finishedAt, now));
}

std::string taskLine(const TaskSummary& t) {
  std::string line = fmt::format("{} {} {}{}{}", utcIso(t.finishedAt), t.result.empty() ? "RUNNING" : t.result,
                                 t.id.empty() ? "(no id)" : t.id, t.kind.empty() ? "" : " " + t.kind,
                                 t.document.empty() ? "" : " " + t.document);
  // Whole seconds, cut off: 5.9 s reads as "(5 s)".
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(t.finishedAt - t.startedAt).count();
  line += fmt::format(" ({} s)", std::max<long long>(0, secs));
  if (!t.error.empty()) line += ": " + t.error;
  return line;
}

Json toJson(const StatusSnapshot& s) {
  Json j = {{"pid", s.pid}, {"updatedAt", utcIso(s.updatedAt)}, {"state", stateName(s.state)}};
  j["version"] = s.version;
  // A default time point means "not yet", so the key is left out instead of showing 1970.
  if (s.startedAt != WallClock::time_point{}) j["startedAt"] = utcIso(s.startedAt);
  if (s.lastPolledAt != WallClock::time_point{}) j["lastPolledAt"] = utcIso(s.lastPolledAt);
  j["answered"] = Json::object();
  for (const auto& [result, n] : s.answered) j["answered"][result] = n;
  // lastError can outlive the state it belongs to, since LiveStatus does not clear it on going
  // idle, so it is written only with a state that it explains.
  if (s.state == State::Unreachable) {
    j["unreachableSince"] = utcIso(s.unreachableSince);
    j["attempts"] = s.attempts;
    j["lastError"] = oneLine(s.lastError, 300);
  }
  if (s.state == State::Recovering) {
    j["recovering"] = s.recovering;
    j["recoveringSince"] = utcIso(s.recoveringSince);
    j["lastError"] = oneLine(s.lastError, 300);
  }
  if (s.state == State::Stopped) j["lastError"] = oneLine(s.lastError, 300);
  if (s.current) j["current"] = taskJson(*s.current);
  Json recent = Json::array();
  for (const auto& t : s.recent) {
    // Shortens a copy, because the snapshot is const and keeps the full error.
    TaskSummary shown = t;
    shown.error = oneLine(t.error, 300);
    recent.push_back(taskJson(shown));
  }
  j["recent"] = std::move(recent);
  return j;
}

// The first bad required field ends the read with its error, even one inside a task of the recent
// list, so the caller gets a whole snapshot or none.
Expected<StatusSnapshot> statusFromJson(const Json& j) {
  if (!j.is_object()) return Error::msg("not a JSON object");
  StatusSnapshot s;
  const Json* pid = json::field(j, "pid");
  if (!pid || !pid->is_number_integer()) return Error::msg("no pid");
  s.pid = pid->get<long>();
  auto updated = parseUtcIso(text(j, "updatedAt"));
  if (!updated) return updated.error();
  s.updatedAt = *updated;
  // Absent from the files of earlier versions.
  s.version = text(j, "version");
  if (auto started = parseUtcIso(text(j, "startedAt"))) s.startedAt = *started;
  if (auto polled = parseUtcIso(text(j, "lastPolledAt"))) s.lastPolledAt = *polled;
  // Entries that are not unsigned numbers, such as -1, are skipped without failing the read.
  if (const Json* a = json::field(j, "answered"); a && a->is_object())
    for (const auto& [result, n] : a->items())
      if (n.is_number_unsigned()) s.answered[result] = n.get<uint64_t>();
  const std::string state = text(j, "state");
  if (state == "idle") s.state = State::Idle;
  else if (state == "unreachable") s.state = State::Unreachable;
  else if (state == "running") s.state = State::Running;
  else if (state == "starting") s.state = State::Starting;
  else if (state == "recovering") s.state = State::Recovering;
  else if (state == "stopped") s.state = State::Stopped;
  else return Error::format("unknown state \"{}\"", state);
  if (s.state == State::Unreachable) {
    auto since = parseUtcIso(text(j, "unreachableSince"));
    if (!since) return since.error();
    s.unreachableSince = *since;
    const Json* a = json::field(j, "attempts");
    s.attempts = a && a->is_number_integer() ? a->get<int>() : 0;
    s.lastError = text(j, "lastError");
  }
  if (s.state == State::Recovering) {
    auto since = parseUtcIso(text(j, "recoveringSince"));
    if (!since) return since.error();
    s.recoveringSince = *since;
    s.recovering = text(j, "recovering");
  }
  if (s.state == State::Recovering || s.state == State::Stopped) s.lastError = text(j, "lastError");
  if (const Json* c = json::field(j, "current"); c && !c->is_null()) {
    auto t = taskFrom(*c);
    if (!t) return t.error();
    s.current = *t;
  }
  if (const Json* r = json::field(j, "recent"); r && r->is_array()) {
    for (const auto& e : *r) {
      auto t = taskFrom(e);
      if (!t) return t.error();
      s.recent.push_back(*t);
    }
  }
  return s;
}

std::string aboutLine(const StatusSnapshot& s, WallClock::time_point now) {
  std::string line = "version " + (s.version.empty() ? std::string("unknown") : s.version);
  if (s.startedAt != WallClock::time_point{})
    line += ", up " + formatDuration(std::chrono::duration_cast<std::chrono::seconds>(now - s.startedAt));
  line += s.lastPolledAt != WallClock::time_point{} ? ", cloud last answered " + localClock(s.lastPolledAt)
                                                     : ", no answer from the cloud yet";
  // Three of result A and one of B, met in that order, give ", 4 tasks answered (3 A, 1 B)"; a
  // total of 0 leaves the brackets out.
  uint64_t total = 0;
  std::string parts;
  for (const auto& [result, n] : s.answered) {
    total += n;
    parts += fmt::format("{}{} {}", parts.empty() ? "" : ", ", n, result);
  }
  line += fmt::format(", {} task{} answered", total, total == 1 ? "" : "s");
  if (total > 0) line += " (" + parts + ")";
  return line;
}

// Appends instead of replacing the extension: "ledger.db" gives "ledger.db.status.json".
std::string statusBesideLedger(const std::string& ledgerPath) { return ledgerPath + ".status.json"; }

std::string statusFilePath(const std::function<const char*(const char*)>& getenv) {
  const char* dir = getenv ? getenv("RUNTIME_DIRECTORY") : std::getenv("RUNTIME_DIRECTORY");
  // LiveStatus asks for this path only when the variable is set, so the default matters to other
  // callers.
  std::string d = dir && *dir ? std::string(dir) : std::string(kDefaultRuntimeDirectory);
  // systemd lists several directories separated by ":" when the unit names several.
  d = d.substr(0, d.find(':'));
  // Without a colon find() returns npos and the whole text is kept; "/run/a:/run/b" gives
  // "/run/a/status.json".
  return d + "/status.json";
}

}  // namespace mavrel::service
