#pragma once
// What the last export of the calling thread produced, for the task's finish
// log line and the task ledger. Kept beside the result so that the wire
// record stays as it is.
#include <cstdint>
#include <optional>
#include <string_view>

namespace mavrel::task {

// What became of the file: noted before the upload starts, then again with
// its outcome, so that a query whose upload failed still says what it made.
enum class Upload { NotTried, Stored, Failed };
// "", "stored", "failed": the texts the ledger keeps and shows.
std::string_view textOf(Upload u);

struct ExportStats {
  int64_t rows = 0;   // data records, the header not counted
  int64_t bytes = 0;  // size of the uploaded file
  Upload upload = Upload::NotTried;
};

// Forgets the last export of this thread (the task loop calls it before each task).
void clearExportStats();
void noteExport(ExportStats stats);
// The export noted since the last clear, if any.
std::optional<ExportStats> lastExport();

}  // namespace mavrel::task
