#pragma once
// The task document the task ledger recorded, for `mavrel --dry-run
// --from-ledger ID`: a run again of what the agent received, as far as the
// ledger kept it. The ledger keeps bodies redacted (values under secret-named
// keys are "****", URL queries and user information removed), so what runs is
// what was recorded, not byte for byte what the cloud sent.
//
// Errors (the dry run's exit status 2), each naming the task:
//   no task "<id>" in the task ledger <path>
//   task <id> was refused when it was received (<its error>): nothing of it ran, so there is nothing to run again
//   task <id> has no recorded body
//   the task ledger kept only the first part of task <id>'s document: it cannot be run again
// and the ledger's own errors when it cannot be opened.
#include <string>

#include "core/expected.h"

namespace mavrel::app {

Expected<std::string> recordedBody(const std::string& ledgerPath, const std::string& id);

}  // namespace mavrel::app
