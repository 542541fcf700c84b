#pragma once
// Generic SQL tasks: a QUERY exported as CSV and uploaded, an INSERT run as one batch.
#include "task/records.h"

namespace mavrel::task {

Result query(const Task& task);
Result insert(const Task& task);

}  // namespace mavrel::task
