#pragma once
// `mavrel --check`: everything the agent would use, tried once without
// polling a task or writing anything, one line per check.
#include <functional>
#include <string>
#include <string_view>

#include "config/config.h"
#include "core/duration.h"

namespace mavrel::check {

struct Options {
  std::string exeDir;         // where config.yml is looked for
  config::EnvLookup getenv;   // the environment
  // Receives each finished output line (with its line feed).
  std::function<void(std::string_view)> out;
  Duration networkTimeout = 15s;  // per exchange with the cloud or the update server
};

// Runs every check; returns 0 when all passed, 1 when one failed.
int run(const Options& o);

}  // namespace mavrel::check
