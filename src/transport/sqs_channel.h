#pragma once
// The hand-over between the SQS poller thread and the task loop: room for one
// message, waits end with either side's context.
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>

#include "core/context.h"
#include "core/expected.h"
#include "transport/sqs_client.h"

namespace mavrel::transport::sqs {

class MessageChannel {
 public:
  // Waits until the slot is free, then fills it. False when `ctx` ended first
  // (the message is then dropped; it comes back after its visibility timeout).
  bool put(const Context& ctx, Message m);
  // Waits for the first of: the end of `owner` (the context canceled error),
  // the end of `caller` (its error), a message.
  Expected<Message> take(const Context& owner, const Context& caller);

 private:
  // Waits until `ready()` or until one of `ctxs` ends. Returns the index of
  // the context that ended; else runs `act` (under the lock) and returns -1.
  int waitThen(std::initializer_list<const Context*> ctxs, const std::function<bool()>& ready,
               const std::function<void()>& act);

  std::mutex mu_;
  std::condition_variable cv_;
  std::optional<Message> slot_;
};

}  // namespace mavrel::transport::sqs
