/*
 * Fills the set of functions through which tasks reach the outside: configuration, databases,
 * attachments, uploads, the clock, process exit and QuickBooks. The configured limits go
 * separately to the SQL and computerease modules.
 */
#include <cstdio>
#include <cstdlib>

#include "computerease/writer/attachments.h"
#include "computerease/writer/limits.h"
#include "config/config.h"
#include "config/sql_limits.h"
#include "quickbooks/quickbooks.h"
#include "service/host.h"
#include "sql/db.h"
#include "task/upload.h"

namespace mavrel::service {

task::Runtime serviceRuntime() {
  task::Runtime rt;
  rt.clientConfig = [](const std::string& clientId) { return config::GetClientConfig(clientId); };
  rt.openDatabase = [](std::string_view driver, std::string_view dsn) { return sql::open(driver, dsn); };
  rt.fetchAttachments = computerease::DownloadAttachments;
  rt.uploadExport = task::uploadFile;
  rt.now = [] { return std::chrono::system_clock::now(); };
  rt.exit = [](int code) {
    // std::_Exit need not flush stdio, so buffered output could be lost.
    std::fflush(stdout);
    std::fflush(stderr);
    // Ends at once, like a stop by the service manager would: worker threads
    // are not unwound.
    std::_Exit(code);
  };
  // Captures a copy of the exit function, since a reference to the local rt would dangle after the
  // return.
  rt.exchangeQBXML = [exit = rt.exit](const std::string& request) { return quickbooks::ProcessQBXML(request, exit); };
  return rt;
}

void applyTaskSettings(const config::Config& cfg) {
  const config::SqlLimits limits = config::sqlLimits(cfg);
  sql::setLimits({limits.queryTimeoutSeconds, limits.loginTimeoutSeconds});
  computerease::setTaskLimits(computerease::taskLimitsFrom(cfg));
}

}  // namespace mavrel::service
