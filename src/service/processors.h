#pragma once
// Routing a task to its processor: the one place that knows every module.
#include <string_view>

#include "task/records.h"

namespace mavrel::service {

// Runs the task through its processor; never fails (failures become FAILED results).
task::Result Process(const task::Task& task);

// The program a task is handed to instead of a database ("QuickBooks Desktop",
// "Sage 300 CRE"); empty for a task that runs against the client's database.
std::string_view handOffOf(const task::Task& task);

}  // namespace mavrel::service
