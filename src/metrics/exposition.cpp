/*
 * Renders one snapshot of the agent's tallies and state as metrics text. The snapshot is read and
 * never changed, and the text is built by appending to a single string, family after family. Each
 * family's header goes out just before its samples. Free text used as a label value passes through
 * the escaping function first, so that a quote or newline in it cannot end the label or the line
 * early.
 */
#include "metrics/exposition.h"

#include <fmt/format.h>

namespace mavrel::metrics {

// Works one character at a time on the input, so a backslash added here is not escaped again: a"b
// becomes a\"b.
std::string labelValue(const std::string& v) {
  std::string out;
  out.reserve(v.size());
  for (char c : v) {
    if (c == '\\') out += "\\\\";
    else if (c == '"') out += "\\\"";
    else if (c == '\n') out += "\\n";
    else out += c;
  }
  return out;
}

namespace {

void family(std::string& out, const char* name, const char* type, const char* help) {
  out += fmt::format("# HELP {} {}\n# TYPE {} {}\n", name, help, name, type);
}

// Shortest text that reads back as the same double; "+Inf" and "NaN" as the format spells them.
std::string number(double v) { return fmt::format("{}", v); }

}  // namespace

std::string exposition(const Exposed& e) {
  std::string out;
  family(out, "mavrel_tasks_total", "counter", "Tasks answered since the agent started, by kind and result.");
  for (const auto& [key, count] : e.tasks.answered)
    out += fmt::format("mavrel_tasks_total{{type=\"{}\",result=\"{}\"}} {}\n", labelValue(key.first),
                       labelValue(key.second), count);

  family(out, "mavrel_task_duration_seconds", "histogram", "Seconds from a task's arrival to its answer.");
  const Histogram& h = e.tasks.seconds;
  // Buckets are stored apart but written cumulatively: stored counts 2, 3, 1 come out as 2, 5, 6.
  // The loop stops at the last finite bound; the +Inf line takes h.count, which also covers the
  // extra last bucket.
  uint64_t cumulative = 0;
  for (size_t i = 0; i < h.bounds.size(); ++i) {
    cumulative += h.counts[i];
    out += fmt::format("mavrel_task_duration_seconds_bucket{{le=\"{}\"}} {}\n", number(h.bounds[i]), cumulative);
  }
  out += fmt::format("mavrel_task_duration_seconds_bucket{{le=\"+Inf\"}} {}\n", h.count);
  out += fmt::format("mavrel_task_duration_seconds_sum {}\nmavrel_task_duration_seconds_count {}\n", number(h.sum),
                     h.count);

  family(out, "mavrel_cloud_reachable", "gauge", "1 while the cloud answers the agent's requests for tasks.");
  out += fmt::format("mavrel_cloud_reachable {}\n", e.cloudReachable ? 1 : 0);
  // Without a value the header is left out too, so an unknown time is not shown as 0.
  if (e.lastSuccessfulPoll) {
    family(out, "mavrel_last_successful_poll_timestamp_seconds", "gauge",
           "When the cloud last answered a request for tasks.");
    out += fmt::format("mavrel_last_successful_poll_timestamp_seconds {}\n", number(*e.lastSuccessfulPoll));
  }
  if (e.ledgerBytes) {
    family(out, "mavrel_ledger_bytes", "gauge", "Size of the task ledger on disk, its write-ahead log included.");
    out += fmt::format("mavrel_ledger_bytes {}\n", *e.ledgerBytes);
  }
  family(out, "mavrel_build_info", "gauge", "The agent's version and platform.");
  out += fmt::format("mavrel_build_info{{version=\"{}\",platform=\"{}\"}} 1\n", labelValue(e.version),
                     labelValue(e.platform));
  return out;
}

}  // namespace mavrel::metrics
