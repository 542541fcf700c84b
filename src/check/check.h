#pragma once
// `mavrel --check`: everything the agent would use, tried once without
// polling a task or writing anything, one line per check.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.h"
#include "core/duration.h"

namespace mavrel::check {

struct Options {
  std::string exeDir;         // where config.yml is looked for
  std::string configFile;     // the file named with --config; "" for config.yml in exeDir
  config::EnvLookup getenv;   // the environment, the env file's entries included
  std::string envFile;        // the env file read into getenv ("" when none)
  std::string envFileProblem; // why it could not be read ("" when it was)
  // Its variables the agent ignores (config::unknownEnvVariables).
  std::vector<std::string> unknownEnvVariables;
  std::string asUser;         // a note on the user the check runs as ("" when unchanged)
  // No network: only what decides whether the agent could poll at all. A
  // failure then exits with kOfflineFailure.
  bool offline = false;
  // Receives each finished output line (with its line feed).
  std::function<void(std::string_view)> out;
  // The output is the journal's stream (the unit's ExecStartPre=): each FAIL
  // line then starts with "<3>", so that `journalctl -p err` shows why the
  // unit did not start; the other lines keep the stream's own priority.
  bool errorPriorityOnFailures = false;
  Duration networkTimeout = 15s;  // per exchange with the cloud or the update server
};

// The offline check's status on failure: EX_CONFIG, which the unit's
// SuccessExitStatus= does not list, so that a failed ExecStartPre= leaves the
// unit failed instead of restarting it ("status=78/CONFIG").
inline constexpr int kOfflineFailure = 78;

// Runs every check; returns 0 when all passed, 1 (offline: kOfflineFailure) when one failed.
int run(const Options& o);

// The sample's placeholder that `value` still holds ("" when none): the
// example hosts, "change-me", "my-company" and the sample AWS account.
std::string placeholderIn(std::string_view value);

}  // namespace mavrel::check
