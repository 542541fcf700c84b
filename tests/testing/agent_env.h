#pragma once
// The environment that points the built agent at a local sync API and a
// sample ComputerEase database, for the end-to-end writer tests.
#include <map>
#include <string>

#include "testing/ce_database.h"
#include "testing/sync_server.h"

namespace mavrel::testing {

inline std::map<std::string, std::string> agentEnv(const SyncServer& srv, const computerease::testing::CeDatabase& ce) {
  auto cfg = srv.cfg();
  return {{"SYNC_API_URL", *cfg.ApiUrl},       {"SYNC_CLIENT_ID", *cfg.ClientID},
          {"SYNC_CLIENT_SECRET", *cfg.ClientSecret}, {"SYNC_AGENT_ID", *cfg.AgentID},
          {"DBDriver", "sqlite3"},             {"DBString", ce.path()},
          {"TMPDIR", ce.dir()}};
}

}  // namespace mavrel::testing
