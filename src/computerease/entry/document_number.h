#pragma once
// The number an admin looks a ComputerEase document up by (the purchase order
// number, or the invoice number for an invoice), for the lines and the status
// that name the task before it runs.
#include <string>
#include <string_view>

#include "task/records.h"

namespace mavrel::computerease {

// Read from a ComputerEase task's data without decoding it whole (a document
// may hold thousands of lines); "" when the data names none.
std::string documentNumberOf(const task::Task& t);

// Which number that is, by the task's entity: the writers and the line above
// must agree on it.
bool numberedByInvoice(std::string_view entityType);

}  // namespace mavrel::computerease
