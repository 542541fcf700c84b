#pragma once
// Entry of the ComputerEase module for an INSERT task: decodes the task's data
// into the payload (a failure logs "Error: <error>" and fails the task), builds
// the module's task record and runs the insert.
#include "task/records.h"
#include "task/runtime.h"

namespace mavrel::computerease {

task::Result RunInsertTask(const task::Runtime& rt, const task::Task& task);

}  // namespace mavrel::computerease
