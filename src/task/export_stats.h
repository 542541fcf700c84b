#pragma once
// What the last export of the calling thread produced, for the task's finish
// log line. Kept beside the result so that the wire record stays as it is.
#include <cstdint>
#include <optional>

namespace mavrel::task {

struct ExportStats {
  int64_t rows = 0;   // data records, the header not counted
  int64_t bytes = 0;  // size of the uploaded file
};

// Forgets the last export of this thread (the task loop calls it before each task).
void clearExportStats();
void noteExport(ExportStats stats);
// The export noted since the last clear, if any.
std::optional<ExportStats> lastExport();

}  // namespace mavrel::task
