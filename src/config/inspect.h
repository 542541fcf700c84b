#pragma once
// A strict reading of config.yml for the configuration check: where the YAML
// is broken, and which keys the agent would silently ignore; the same for the
// variables of the env file.
#include <string>
#include <vector>

#include "config/env_file.h"
#include "core/error.h"

namespace mavrel::config {

struct FileInspection {
  bool exists = false;
  // "config file <path>: line L, column C: <message>" when the file cannot be used.
  Error problem;
  // One text per key the agent does not know, with its place and a near
  // known key when there is one.
  std::vector<std::string> unknownKeys;
};

FileInspection inspectConfigFile(const std::string& path);

// The known key closest to `key` (letter case ignored), or "" when none is close.
std::string closestKey(const std::string& key, const std::vector<std::string>& known);

// One text per variable of the env file at `path` that looks like one of the
// agent's settings but is none of them, so that the agent ignores it:
//   env file <path>: unknown variable "SYNC_CLIENT_SECRT", did you mean "SYNC_CLIENT_SECRET"?
// It looks like one when it is a near miss of a setting's variable (letter
// case ignored, which the environment does not ignore) or lies under one of
// the agent's groups (SYNC_, QUEUES_, SAGE_, SUPERVISOR_). What the file
// carries for others is never named: AWS_* (the AWS tools' variables, the
// agent's two keys among them) and the proxies libcurl reads (HTTPS_PROXY,
// no_proxy, ...). Each name once, in the file's order.
std::vector<std::string> unknownEnvVariables(const std::string& path, const EnvEntries& entries);

}  // namespace mavrel::config
