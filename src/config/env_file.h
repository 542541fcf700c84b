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
//
// "/dev/fd/N" (or "/proc/self/fd/N") is read from descriptor N as it is, from
// its start, without opening the file again: root opens the root-only file
// and hands it to a process running as the service's user, who could not
// open it by its name (packaging/zervsync). The descriptor stays open.
Expected<EnvEntries> readEnvFile(const std::string& path);

// N for "/dev/fd/N" and "/proc/self/fd/N", else -1.
int descriptorOf(const std::string& path);

// The path as a person knows it: for a descriptor, the file it was opened
// from and its number ("/etc/zervsync/env (descriptor 3)"); else the path.
std::string envFileName(const std::string& path);

// `base` with the file's entries behind it: a variable that `base` sets (and
// that is not empty) wins, as a variable set in the shell wins over the file.
EnvLookup layered(EnvLookup base, std::shared_ptr<const EnvEntries> file);

// Puts the file's entries into this process's environment by the same rule
// (a variable already set and not empty wins; within the file the last
// assignment wins, as systemd reads it), so that libcurl's own variables
// apply too. Before any thread starts: setenv is not safe beside readers.
void exportEnvEntries(const EnvEntries& entries);

}  // namespace mavrel::config
