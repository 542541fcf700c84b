#include "testing/agent_run.h"

#include <signal.h>

#include <optional>
#include <thread>

#include "testing/temp_dir.h"

namespace mavrel::testing {

bool waitFor(const std::function<bool()>& cond, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (cond()) return true;
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

AgentRun stopAgent(ChildProcess& agent, std::chrono::seconds limit) {
  agent.signal(SIGTERM);
  AgentRun run;
  run.status = agent.wait(limit);
  run.output = agent.output();
  run.log = agent.errors();
  return run;
}

AgentRun runAgent(const Environment& env, const std::function<bool()>& done, std::chrono::seconds limit,
                  const std::vector<std::string>& args) {
  // A run that names no task ledger gets one of its own: the default beside
  // the built executable is shared by every test, and a task id an earlier
  // test ran would be answered there as a repeat.
  Environment e = env;
  std::optional<TempDir> own;
  if (!e.count("LedgerPath")) {
    own.emplace("agent-ledger");
    e["LedgerPath"] = own->file("ledger.db");
  }
  ChildProcess agent(kAgentPath, args, e);
  const bool held = waitFor(done, limit);
  AgentRun run = stopAgent(agent);
  run.done = held;
  return run;
}

}  // namespace mavrel::testing
