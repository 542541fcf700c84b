#pragma once
// A small Amazon SQS client over the shared HTTP client: the JSON protocol
// (POST to the service endpoint, "X-Amz-Target: AmazonSQS.<Action>"), signed
// by libcurl's AWS Signature Version 4 support.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "core/expected.h"
#include "core/json.h"
#include "transport/sqs_credentials.h"

namespace mavrel::transport::sqs {

inline constexpr const char* sqsRegion = "us-west-2";
// Time limit of one exchange, on top of a long poll's own wait.
inline constexpr Duration requestTimeout = 30s;
// Attempts per operation when the failure is worth repeating (connection
// failures, throttling, server errors).
inline constexpr int defaultMaxAttempts = 3;

struct Message {
  std::string MessageId;
  std::string ReceiptHandle;
  std::optional<std::string> Body;  // absent when the service sent none
};

// Unset parameters are left out of the request (the queue's defaults apply).
struct ReceiveMessageInput {
  std::string QueueUrl;
  std::optional<int> MaxNumberOfMessages;
  std::optional<int> WaitTimeSeconds;
  std::optional<int> VisibilityTimeout;
};

// An error answer of the service.
class ServiceError : public ErrorNode {
 public:
  std::string text() const override;
  // The error type without its namespace ("QueueDoesNotExist").
  std::string Type;
  // The legacy query-protocol code from x-amzn-query-error
  // ("AWS.SimpleQueueService.NonExistentQueue"), empty when not sent.
  std::string QueryCode;
  std::string Message;
  int StatusCode = 0;
  std::string RequestID;
};

struct ClientOptions {
  std::string Endpoint;  // scheme://host[:port]
  std::string Region = sqsRegion;
  CredentialsProvider Credentials;
  int MaxAttempts = defaultMaxAttempts;
  // The pause between attempts; tests replace it.
  std::function<Error(const Context&, Duration)> Sleep = sleepCtx;
};

class Client {
 public:
  explicit Client(ClientOptions o);

  // Any action of the JSON protocol; returns the response document.
  // `extraTime` lengthens the time limit (for long polls).
  Expected<Json> Call(const Context& ctx, std::string_view action, const Json& input,
                      Duration extraTime = Duration::zero()) const;

  Expected<std::vector<Message>> ReceiveMessageWithContext(const Context& ctx, const ReceiveMessageInput& in) const;
  // Returns the new message's id.
  Expected<std::string> SendMessage(const Context& ctx, const std::string& queueUrl, const std::string& body) const;
  Error DeleteMessage(const Context& ctx, const std::string& queueUrl, const std::string& receiptHandle) const;

  const std::string& endpoint() const { return opts_.Endpoint; }

 private:
  Expected<Json> attempt(const Context& ctx, std::string_view action, const std::string& body, Duration limit) const;
  ClientOptions opts_;
};

// The service endpoint of a queue URL: its scheme and host (with the port
// when given). Fails for a text that is not an http or https URL with a host.
Expected<std::string> endpointOf(const std::string& queueUrl);

}  // namespace mavrel::transport::sqs
