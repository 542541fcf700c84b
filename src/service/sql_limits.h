#pragma once
// The database time limits the configuration sets (DBQueryTimeout,
// DBLoginTimeout, in whole seconds; absent means none).
#include "config/config.h"
#include "sql/db.h"

namespace mavrel::service {

// The limits named by the configuration. A value that is not a whole number
// of seconds from 0 up is ignored with a log line (it must not stop the agent).
sql::Limits sqlLimits(const config::Config& cfg);

}  // namespace mavrel::service
