#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "config/config.h"
#include "core/log.h"
#include "sage/sage.h"

namespace mavrel::sage {
namespace {

task::Result finish(const task::Task& t, const char* result, std::string message) {
  task::Result r;
  r.Id = t.Id;
  r.Result = result;
  r.ErrorMessage = std::move(message);
  return r;
}

}  // namespace

std::string importScript() {
  // The login is read from the environment: a command line is visible to
  // every local user, a process's environment only to its owner. Being
  // values, not script text, the settings need no quoting either.
  // Start-Process is not told to wait: PowerShell ends once the import tool
  // is started, and the import runs on by itself.
  return "\n\tSet-Location \"C:\\ProgramData\\Sage\\TIMBERLINE OFFICE\\Data\""
         "\n\tStart-Process -FilePath \"C:\\\\Program Files (x86)\\\\Timberline Office\\\\Shared\\\\tsObject.exe\""
         " -ArgumentList ('\"C:\\\\Zerv\\\\importCommitment.mac\" ' + $env:" +
         std::string(kUserIdVariable) + " + ' ' + $env:" + std::string(kPasswordVariable) + ") -NoNewWindow\n  ";
}

task::Result Insert(const task::Task& t, const Options& o) {
  log::out("Processing task: " + t.Id);
  if (Error e = downloadFile(o.importFile(), t.DownloadUrl); e.failed()) return finish(t, task::kFailed, e.text());
  if (Error e = runProgram(o.program, {"-Command", importScript()},
                           {{kUserIdVariable, o.userId}, {kPasswordVariable, o.password}});
      e.failed()) {
    log::linef("cmd.Run failed with {}\n", e.text());
    // Nothing will read the import file now: it does not stay behind.
    ::unlink(o.importFile().c_str());
    return finish(t, task::kFailed, e.text());
  }
  // Sage leaves a reject file when the import refused records; it stays
  // until someone removes it.
  struct stat st {};
  if (::stat(o.rejectFile().c_str(), &st) != 0 && errno == ENOENT) return finish(t, task::kSuccess, "");
  return finish(t, task::kFailed, "");
}

task::Result RunInsert(const task::Task& t) {
  Options o;
  if (const auto& sage = config::GetConfigs().Sage) {
    o.userId = config::str(sage->UserID);
    o.password = config::str(sage->Password);
  }
  return Insert(t, o);
}

}  // namespace mavrel::sage
