#pragma once
// What the agent says at start about its own settings: the log level it
// applies, and the keys of the config file it ignores.
#include <string>

#include "config/config.h"

namespace mavrel::config {

// Applies LogLevel; a value that is not a level is a warning and keeps "debug".
void applyLogLevel(const config::Config& c);

// One warning per key of `file` the agent does not know, with its line and
// column (the key is ignored); nothing when there is no file.
void warnUnknownKeys(const std::string& file);

}  // namespace mavrel::config
