#pragma once
// What the task loop relies on from any transport.
#include <any>
#include <string>

#include "core/context.h"
#include "core/expected.h"
#include "task/records.h"

namespace mavrel::transport {

struct InboundTask {
  std::string Body;  // the task document as received
  std::any handle;   // what the transport needs to acknowledge the task; empty for HTTP
};

class Transport {
 public:
  virtual ~Transport() = default;
  // Stops the transport's threads and waits for them; only the first call acts.
  virtual Error Close() = 0;
  virtual Error Heartbeat(const Context& ctx, const std::string& currentTaskId) = 0;
  // Blocks until a task is available, the context or the transport ends, or a failure occurs.
  virtual Expected<InboundTask> PollTask(const Context& ctx) = 0;
  virtual Error SendResult(const Context& ctx, const InboundTask& task, const task::Result& result) = 0;
};

}  // namespace mavrel::transport
