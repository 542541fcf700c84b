#pragma once
// The SQS transport: tasks from one queue, results to another. A poller
// thread long-polls the receive queue and hands messages over one at a time;
// a task's message is deleted only after its result was sent, so a task whose
// result never left is delivered again (at-least-once).
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "config/config.h"
#include "core/context.h"
#include "transport/constants.h"
#include "transport/sqs_channel.h"
#include "transport/sqs_client.h"
#include "transport/transport.h"

namespace mavrel::transport {

// Parameters of every receive.
inline constexpr int receiveMaxNumberOfMessages = 1;
inline constexpr int receiveWaitTimeSeconds = 20;
inline constexpr int receiveVisibilityTimeout = 240;

// Replaceable parts, for tests.
struct SQSOptions {
  int WaitTimeSeconds = receiveWaitTimeSeconds;
  // The pause after a failed receive.
  std::function<Error(const Context&, Duration)> Sleep = sleepCtx;
  // The client's own attempts per request and the pause between them.
  int MaxAttempts = sqs::defaultMaxAttempts;
  std::function<Error(const Context&, Duration)> ClientSleep = sleepCtx;
  // Where the default credential chain reads the environment.
  config::EnvLookup Getenv = [](const char* name) -> const char* { return std::getenv(name); };
  // Ends the process when the transport cannot be set up.
  std::function<void(int)> Exit;
};

using sqsAPI = sqs::Client;

struct sqsQueue {
  std::shared_ptr<sqsAPI> sqs;
  std::string url;
  std::shared_ptr<sqs::MessageChannel> Channel;
};

class SQSTransport : public Transport {
 public:
  SQSTransport(sqsQueue receive, sqsQueue send, SQSOptions opts);
  ~SQSTransport() override;

  Error Close() override;
  Error Heartbeat(const Context& ctx, const std::string& currentTaskId) override;
  Expected<InboundTask> PollTask(const Context& ctx) override;
  Error SendResult(const Context& ctx, const InboundTask& task, const task::Result& result) override;

 private:
  SQSTransport(sqsQueue receive, sqsQueue send, SQSOptions opts, std::pair<Context, CancelFn> poll);
  void pollMessages(const Context& ctx);
  Error sendMessage(const std::string& body);
  Error deleteMessage(const std::string& receiptHandle);

  sqsQueue receive;
  sqsQueue send;
  bool pollStarted_ = false;  // startPoll, under startMu_
  std::mutex startMu_;
  Context pollCtx;
  CancelFn cancelPoll;
  std::thread poller_;  // pollWG
  std::once_flag closeOnce;
  SQSOptions opts_;
};

// One queue's client and hand-over channel; writes "Queue <url> initialized".
// Fails when the URL cannot be parsed ("Failed parsing queueUrl...").
Expected<sqsQueue> newQueue(const config::AWSCfg& aws, const std::string& url, const SQSOptions& opts);

// Builds the transport; the poller starts with the first PollTask. A queue URL
// that cannot be used ends the process with status 2 (through `opts.Exit`; a
// null transport is returned only when a replaced Exit returns).
std::unique_ptr<Transport> NewSQS(const config::AWSCfg& aws, const std::string& receiveQueueUrl,
                                  const std::string& sendQueueUrl, SQSOptions opts);
std::unique_ptr<Transport> NewSQS(const config::AWSCfg& aws, const std::string& receiveQueueUrl,
                                  const std::string& sendQueueUrl);

}  // namespace mavrel::transport
