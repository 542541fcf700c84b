/*
 * Starts a program directly with posix_spawnp and blocks until it ends. The argument and
 * environment arrays hold bare pointers into the caller's strings, `added` and `environ`, so all
 * of these must stay unchanged until the spawn returns. Only exit status 0 gives an empty error.
 */
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include "sage/sage.h"

extern char** environ;

namespace mavrel::sage {

Error runProgram(const std::string& program, const std::vector<std::string>& args,
                 const std::vector<std::pair<std::string, std::string>>& env) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  // Every string is built before a pointer to one is taken: growing this vector afterwards could
  // move the strings and leave envp dangling.
  std::vector<std::string> added;
  for (const auto& [name, value] : env) added.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    bool replaced = false;
    // The "=" limits the match to whole names: replacing A drops A=1 but keeps AB=1.
    for (const auto& [name, value] : env) replaced = replaced || entry.starts_with(name + "=");
    if (!replaced) envp.push_back(*e);
  }
  for (auto& a : added) envp.push_back(a.data());
  envp.push_back(nullptr);

  // The child's standard streams go to the null device: nothing reads them.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  // The error number is the return value, not errno.
  int rc = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    if (rc == ENOENT && program.find('/') == std::string::npos)
      return Error::format("exec: \"{}\": executable file not found in $PATH", program);
    return Error::format("fork/exec {}: {}", program, std::strerror(rc));
  }

  int status = 0;
  // A signal can interrupt the wait while the child still runs, so EINTR waits again.
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return Error::format("wait {}: {}", program, std::strerror(errno));
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
  if (WIFSIGNALED(status)) return Error::format("signal: {}", strsignal(WTERMSIG(status)));
  return Error::format("exit status {}", WEXITSTATUS(status));
}

}  // namespace mavrel::sage
