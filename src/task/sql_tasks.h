#pragma once
// Generic SQL tasks: a QUERY exported as CSV and uploaded, an INSERT run as one batch.
#include "task/csv_export.h"
#include "task/records.h"
#include "task/runtime.h"

namespace mavrel::task {

// The client's database comes from the runtime's client entry and opener (one
// cached pool per database), the export leaves through its uploadExport.
// `csv` says how the export reads the rows (the integration decides).
Result query(const Runtime& rt, const Task& task, const SerializerConfig& csv = {});
Result insert(const Runtime& rt, const Task& task);

}  // namespace mavrel::task
