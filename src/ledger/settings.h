#pragma once
// Where the ledger lives and how long it keeps tasks, from the configuration.
#include <string>

#include "config/config.h"
#include "core/expected.h"

namespace mavrel::ledger {

inline constexpr int kDefaultRetentionDays = 30;

// "LedgerPath", else "ledger.db" in `exeDir` (the folder the service may write).
std::string ledgerPath(const config::Config& cfg, const std::string& exeDir);
// "LedgerRetentionDays" (default 30); an error names a bad value.
Expected<int> retentionDays(const config::Config& cfg);

// For --check, without writing or locking: the owner and mode checks the
// agent makes (checkOwnership); an existing ledger must open with a known
// schema and be writable; a missing one must be creatable. Empty when usable.
Error checkUsable(const std::string& path);

}  // namespace mavrel::ledger
