#pragma once
// Sage 300 CRE hand-off: downloads the import file and starts Sage's import
// macro through PowerShell, then reports a reject file left by the import.
#include <string>
#include <utility>
#include <vector>

#include "core/error.h"
#include "task/records.h"

namespace mavrel::sage {

struct Options {
  // Where Sage's import macro reads the import file and writes its reject
  // file; ends with its separator.
  std::string folder = "C:\\Zerv\\";
  std::string program = "powershell";
  // Sage's login for the import tool (the Sage.UserID and Sage.Password settings).
  std::string userId;
  std::string password;

  std::string importFile() const { return folder + "hello-sage-world.JCC"; }
  std::string rejectFile() const { return folder + "reject.txt"; }
};

// Only the task's id and downloadUrl are read.
task::Result Insert(const task::Task& task, const Options& options);

// Saves the "data"."csv" text of the JSON document at `url` into `path`
// (mode 0600, written under a temporary name and renamed into place). A
// failed start of the import removes the file.
Error downloadFile(const std::string& path, const std::string& url);

// The environment variables through which PowerShell gets Sage's login.
inline constexpr const char* kUserIdVariable = "ZERV_SAGE_USER_ID";
inline constexpr const char* kPasswordVariable = "ZERV_SAGE_PASSWORD";

// The PowerShell script that starts Sage's import macro with the login taken
// from the two variables above (never from its own text).
std::string importScript();

// Starts `program` with `args` (no shell between) and `env` added to this
// process's environment (replacing variables of the same names), and waits
// for it. Errors: the program cannot be started, or it ends with a failure
// status.
Error runProgram(const std::string& program, const std::vector<std::string>& args,
                 const std::vector<std::pair<std::string, std::string>>& env = {});

// Task-level entry used by the dispatcher, with the configured login.
task::Result RunInsert(const task::Task& task);

}  // namespace mavrel::sage
