#include "task/export_stats.h"

namespace mavrel::task {
namespace {
// Tasks run on one thread each; a thread's own record needs no lock.
thread_local std::optional<ExportStats> last;
}  // namespace

void clearExportStats() { last.reset(); }
void noteExport(ExportStats stats) { last = stats; }
std::optional<ExportStats> lastExport() { return last; }

}  // namespace mavrel::task
