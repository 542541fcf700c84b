#pragma once
// Runs a program as a child process with an explicit environment, for the
// end-to-end tests of the built agent.
#include <sys/types.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace mavrel::testing {

class ChildProcess {
 public:
  // Starts `path` with `args` (argv[0] is added) and exactly `env`; standard
  // output and standard error go to files read by output()/errors().
  ChildProcess(const std::string& path, const std::vector<std::string>& args, const std::map<std::string, std::string>& env);
  ~ChildProcess();

  // Waits up to `limit` for the exit; returns the exit status, or -1 when it
  // is still running, or 128+signal when a signal ended it.
  int wait(std::chrono::milliseconds limit);
  void signal(int sig);
  std::string output() const;
  std::string errors() const;
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int status_ = -1;
  std::string outPath_, errPath_;
};

// A loopback TCP port that nothing listens on now (bound, read and closed):
// for a server the test starts, or a connection that must be refused.
int unusedLoopbackPort();

}  // namespace mavrel::testing
