#pragma once
// Routing a task by its type and integration, through the table of integrations.
#include <string>
#include <string_view>

#include "task/records.h"
#include "task/runtime.h"

namespace mavrel::service {

// Runs the task through its processor; never fails (failures become FAILED results).
task::Result Process(const task::Runtime& rt, const task::Task& task);

// The program a task is handed to instead of a database ("QuickBooks Desktop",
// "Sage 300 CRE"); empty for a task that runs against the client's database.
std::string_view handOffOf(const task::Task& task);

// The number an admin looks the task's document up by (the purchase order
// number, an invoice's own number), for the lines and the status that name the
// task before it runs; "" when its integration names none.
std::string documentNumberOf(const task::Task& task);

}  // namespace mavrel::service
