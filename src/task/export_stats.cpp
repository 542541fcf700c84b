#include "task/export_stats.h"

namespace mavrel::task {
namespace {
// Tasks run on one thread each; a thread's own record needs no lock.
thread_local std::optional<ExportStats> last;
}  // namespace

std::string_view textOf(Upload u) {
  switch (u) {
    case Upload::Stored:
      return "stored";
    case Upload::Failed:
      return "failed";
    case Upload::NotTried:
      break;
  }
  return "";
}

void clearExportStats() { last.reset(); }
void noteExport(ExportStats stats) { last = stats; }
std::optional<ExportStats> lastExport() { return last; }

}  // namespace mavrel::task
