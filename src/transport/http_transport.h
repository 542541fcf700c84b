#pragma once
// The HTTP sync transport (tasks, results, heartbeats over the sync API).
#include <memory>
#include <string>

#include "config/config.h"
#include "core/context.h"
#include "transport/transport.h"

namespace mavrel::transport {

// Builds the transport: obtains the first token and reads /sync/config within
// `startupTimeout`.
Expected<std::unique_ptr<Transport>> newHTTP(const Context& ctx, const config::SyncCfg& cfg, const std::string& version,
                                             Duration startupTimeout);

}  // namespace mavrel::transport
