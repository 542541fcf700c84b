#include "transport/http_transport.h"

#include "transport/errors.h"

namespace mavrel::transport {

Expected<std::unique_ptr<Transport>> newHTTP(const Context&, const config::SyncCfg&, const std::string&, Duration) {
  return makePermanent(0, "the HTTP sync transport is not supported by this build yet");
}

}  // namespace mavrel::transport
