#pragma once
// QuickBooks Desktop hand-off: qbXML requests for QUERY and INSERT tasks.
#include "task/records.h"

namespace mavrel::quickbooks {

task::Result RunQuery(const task::Task& task);
// Decodes the payload from the task's data (blank data = empty payload) and runs the insert.
task::Result RunInsert(const task::Task& task);

}  // namespace mavrel::quickbooks
