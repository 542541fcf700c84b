#pragma once
// A strict reading of config.yml for the configuration check: where the YAML
// is broken, and which keys the agent would silently ignore.
#include <string>
#include <vector>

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

}  // namespace mavrel::config
