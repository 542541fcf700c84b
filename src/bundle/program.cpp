/*
 * Runs a program with its output on a pipe and holds it to one deadline, taken once it has
 * started. The read loop ends at end of file or at the deadline, and the wait loop then polls for
 * the exit until that same deadline. A run that passes it is killed as a group, and only then is
 * the wait status turned into the result.
 */
#include "bundle/program.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

extern char** environ;

namespace mavrel::bundle {
namespace {

using Clock = std::chrono::steady_clock;

// Follows the shells' convention: exit 3 gives 3, death by SIGKILL (9) gives 137.
int statusOf(int wstatus) {
  if (WIFEXITED(wstatus)) return WEXITSTATUS(wstatus);
  if (WIFSIGNALED(wstatus)) return 128 + WTERMSIG(wstatus);
  return -1;
}

}  // namespace

Expected<ProgramOutput> runProgram(const ProgramRun& run) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return Error::format("{}: cannot start: {}", run.program, std::strerror(errno));
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // The pipe's own descriptors close at exec (O_CLOEXEC), while the copies made here as 1 and 2
  // stay open in the program.
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Its own process group, so that the kill at the limit reaches what it started too.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(run.program.c_str()));
  for (const auto& a : run.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int rc = ::posix_spawnp(&pid, run.program.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  ::close(fds[1]);
  if (rc != 0) {
    ::close(fds[0]);
    if (rc == ENOENT) return Error::format("{}: not found", run.program);
    return Error::format("{}: cannot start: {}", run.program, std::strerror(rc));
  }

  ProgramOutput out;
  const auto deadline = Clock::now() + run.limit;
  char buf[65536];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) {
      out.timedOut = true;
      break;
    }
    pollfd p{fds[0], POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) continue;  // the limit is checked above
    const ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    // Zero is end of file, which comes only when no process holds the write end any more; hence
    // the close of fds[1] above.
    if (n <= 0) break;
    // The inner min keeps the unsigned subtraction from wrapping. With maxBytes 100 and 90 kept, a
    // read of 30 adds 10 and sets `cut`; reading goes on, as a full pipe would block the program.
    const size_t keep = std::min(static_cast<size_t>(n), run.maxBytes - std::min(run.maxBytes, out.text.size()));
    out.text.append(buf, keep);
    if (keep < static_cast<size_t>(n)) out.cut = true;
  }
  ::close(fds[0]);
  // A program that closed its output may still run on.
  int wstatus = 0;
  while (!out.timedOut) {
    const pid_t done = ::waitpid(pid, &wstatus, WNOHANG);
    if (done == pid || (done < 0 && errno != EINTR)) break;
    if (Clock::now() >= deadline) out.timedOut = true;
    else ::usleep(10000);
  }
  if (out.timedOut) {
    ::kill(-pid, SIGKILL);
    while (::waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
    }
  }
  out.status = statusOf(wstatus);
  return out;
}

}  // namespace mavrel::bundle
