#pragma once
// The environment file the systemd unit reads (EnvironmentFile=), read the
// same way for `mavrel --check` and `mavrel --env-file`, so that a check run by
// hand sees the settings the service gets.
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "config/config.h"
#include "core/expected.h"

namespace mavrel::config {

// Where the package puts it and the unit reads it (root-owned, mode 600).
inline constexpr const char* kDefaultEnvFile = "/etc/zervsync/env";

using EnvEntries = std::vector<std::pair<std::string, std::string>>;

// Reads KEY=VALUE lines as systemd does for the usual cases: blank lines and
// lines starting with "#" or ";" are skipped, blanks around the key and the
// value are dropped, a value in double quotes takes \" \\ \n escapes, one in
// single quotes is taken as written, and a line ending in "\" goes on in the
// next. A line without "=" or with an invalid name is an error naming its line.
// Errors: "env file <path>: <reason>" (cannot be read, line N: ...).
Expected<EnvEntries> readEnvFile(const std::string& path);

// `base` with the file's entries behind it: a variable that `base` sets (and
// that is not empty) wins, as a variable set in the shell wins over the file.
EnvLookup layered(EnvLookup base, std::shared_ptr<const EnvEntries> file);

}  // namespace mavrel::config
