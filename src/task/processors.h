#pragma once
// Routing a task to its processor.
#include "task/records.h"

namespace mavrel::task {

// Runs the task through its processor; never fails (failures become FAILED results).
Result Process(const Task& task);

}  // namespace mavrel::task
