#include "transport/sqs_transport.h"

#include <cstdlib>

#include "core/log.h"

namespace mavrel::transport {

std::unique_ptr<Transport> NewSQS(const config::AWSCfg&, const std::string&, const std::string&) {
  log::line("the SQS transport is not supported by this build yet");
  std::exit(2);
}

}  // namespace mavrel::transport
