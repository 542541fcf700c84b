#pragma once
// Routing a task to its processor: the one place that knows every module.
#include "task/records.h"

namespace mavrel::service {

// Runs the task through its processor; never fails (failures become FAILED results).
task::Result Process(const task::Task& task);

}  // namespace mavrel::service
