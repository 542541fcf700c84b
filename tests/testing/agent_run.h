#pragma once
// The built agent as the end-to-end tests run it: started with exactly the
// environment given (tests run it without a config file), left running while
// the test waits for what it is after, then stopped with SIGTERM as a service
// manager stops it; its exit status and what it wrote come back together.
#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "testing/process.h"

namespace mavrel::testing {

inline const std::string kAgentPath = MAVREL_BINARY_DIR "/mavrel";
// The local sync API (tools/devcloud), for tests that run it as a process.
inline const std::string kDevcloudPath = MAVREL_BINARY_DIR "/devcloud";

using Environment = std::map<std::string, std::string>;

struct AgentRun {
  bool done = false;   // what the test waited for held within its limit
  int status = -1;     // as ChildProcess::wait: the exit status, 128+signal, -1 still running
  std::string output;  // standard output
  std::string log;     // standard error, where the agent logs
};

// Checks `cond` every 10 ms until it holds or `limit` passes; true when it held.
bool waitFor(const std::function<bool()>& cond, std::chrono::milliseconds limit);

// SIGTERM, then up to `limit` for the exit; `done` stays false.
AgentRun stopAgent(ChildProcess& agent, std::chrono::seconds limit = std::chrono::seconds(20));

// Starts the agent with `env` (and `args`: --config, --env-file), waits up to
// `limit` for `done`, then stopAgent.
AgentRun runAgent(const Environment& env, const std::function<bool()>& done,
                  std::chrono::seconds limit = std::chrono::seconds(30), const std::vector<std::string>& args = {});

}  // namespace mavrel::testing
