#pragma once
// The SQS transport: tasks from one queue, results to another.
#include <memory>
#include <string>

#include "config/config.h"
#include "transport/transport.h"

namespace mavrel::transport {

// Builds the transport and starts its poller. A queue URL that cannot be used
// ends the process with status 2.
std::unique_ptr<Transport> NewSQS(const config::AWSCfg& aws, const std::string& receiveQueueUrl,
                                  const std::string& sendQueueUrl);

}  // namespace mavrel::transport
