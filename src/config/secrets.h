#pragma once
// Which texts of the configuration are credentials, and how each setting may
// be shown. Every output channel masks the texts secretTexts() returns once
// GetConfigs has loaded the record (core/redact.h); `--check` masks them in
// its report.
#include <string>
#include <vector>

#include "config/config.h"

namespace mavrel::config {

// A value as an operator may see it: "(not set)", "(empty)" and "**** (set)"
// for a secret, a connection string with its passwords masked, a URL without
// its user information, else the text itself.
std::string shownValue(Shown how, const Opt& value);

// Every credential text the record holds: the values of secret settings, the
// passwords inside connection strings (the top-level one, Supervisor.DB and
// each client entry's) and the user information passwords of URL settings.
std::vector<std::string> secretTexts(const Config& c);

}  // namespace mavrel::config
