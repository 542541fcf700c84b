#pragma once
// The database time limits the configuration sets (DBQueryTimeout,
// DBLoginTimeout, in whole seconds; absent means none). Plain numbers: the
// configuration knows no database, the caller hands them to sql::setLimits.
#include "config/config.h"

namespace mavrel::config {

// In seconds; 0 leaves the driver's own behaviour (the meaning of sql::Limits).
struct SqlLimits {
  int queryTimeoutSeconds = 0;
  int loginTimeoutSeconds = 0;
};

// The limits named by the configuration. A value that is not a whole number
// of seconds from 0 up is ignored with a log line (it must not stop the agent).
[[nodiscard]] SqlLimits sqlLimits(const config::Config& cfg);

}  // namespace mavrel::config
