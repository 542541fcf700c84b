#pragma once
// The one entry of the ComputerEase module: opens the client's database,
// registers the statement dialect, fetches the task's attachments, checks that
// the database is usable, finds out whether the equipment module is installed
// and hands the task to the writer of its entity type. The database handle is
// this task's alone and is closed before `Insert` returns.
#include "computerease/writer/payload.h"
#include "config/config.h"
#include "core/expected.h"
#include "sql/db.h"
#include "task/runtime.h"

namespace mavrel::computerease {

// The client entry, the database and the attachment files come from `rt`.
Result Insert(const task::Runtime& rt, const Task& task);

}  // namespace mavrel::computerease
