#pragma once
// The environment that points the built agent (agent_run.h) at a local sync
// API, and for the end-to-end writer tests also at a sample ComputerEase
// database whose folder is the agent's TMPDIR.
#include "testing/agent_run.h"
#include "testing/ce_database.h"
#include "testing/sync_server.h"

namespace mavrel::testing {

inline Environment syncEnv(const SyncServer& srv) {
  auto cfg = srv.cfg();
  return {{"SYNC_API_URL", *cfg.ApiUrl},
          {"SYNC_CLIENT_ID", *cfg.ClientID},
          {"SYNC_CLIENT_SECRET", *cfg.ClientSecret},
          {"SYNC_AGENT_ID", *cfg.AgentID},
          {"LedgerPath", srv.ledgerPath()}};
}

inline Environment agentEnv(const SyncServer& srv, const computerease::testing::CeDatabase& ce) {
  Environment env = syncEnv(srv);
  env.insert({{"DBDriver", "sqlite3"}, {"DBString", ce.path()}, {"TMPDIR", ce.dir()}});
  return env;
}

}  // namespace mavrel::testing
