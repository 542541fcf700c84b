/*
 * Takes tasks from one SQS queue and sends their results to another. The first PollTask starts a
 * thread running pollMessages, which puts received messages into the receive queue's channel;
 * PollTask takes them out and keeps the message in the task's handle. SendResult gets the receipt
 * handle from there to delete the message. Close cancels pollCtx, which stops the loop and bars a
 * later start, then joins the thread.
 */
#include "transport/sqs_transport.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "core/log.h"
#include "transport/reachability.h"

namespace mavrel::transport {
namespace {

// std::_Exit runs no destructors or exit handlers and need not flush stdio, so without these
// flushes the last message could be lost.
void exitNow(int code) {
  std::fflush(stdout);
  std::fflush(stderr);
  // Start-up has not gone far: there is nothing to unwind.
  std::_Exit(code);
}

}  // namespace

Expected<sqsQueue> newQueue(const config::AWSCfg& aws, const std::string& url, const SQSOptions& opts) {
  auto endpoint = sqs::endpointOf(url);
  if (!endpoint) return Error::wrap("Failed parsing queueUrl", endpoint.error());
  sqs::ClientOptions co;
  co.Endpoint = *endpoint;
  co.Region = sqs::sqsRegion;
  co.Credentials = sqs::credentialsFor(aws, opts.Getenv);
  co.MaxAttempts = opts.MaxAttempts;
  co.Sleep = opts.ClientSleep;
  sqsQueue q;
  q.sqs = std::make_shared<sqsAPI>(std::move(co));
  q.url = url;
  log::outf("Queue {} initialized\n", url);
  q.Channel = std::make_shared<sqs::MessageChannel>();
  return q;
}

SQSTransport::SQSTransport(sqsQueue receive, sqsQueue send, SQSOptions opts)
    : SQSTransport(std::move(receive), std::move(send), std::move(opts), Context::withCancel(Context::background())) {}

SQSTransport::SQSTransport(sqsQueue receive, sqsQueue send, SQSOptions opts, std::pair<Context, CancelFn> poll)
    : receive(std::move(receive)),
      send(std::move(send)),
      pollCtx(std::move(poll.first)),
      cancelPoll(std::move(poll.second)),
      opts_(std::move(opts)) {}

// Nobody is left to hear how closing went.
SQSTransport::~SQSTransport() { static_cast<void>(Close()); }

// Cancelling comes before taking startMu_: a PollTask that gets the lock later sees pollCtx done
// and starts nothing, while one that got it earlier has left a thread to join. Further calls do
// nothing, so the destructor may follow an explicit Close.
Error SQSTransport::Close() {
  std::call_once(closeOnce, [this] {
    cancelPoll();
    std::thread t;
    {
      std::lock_guard lock(startMu_);
      t = std::move(poller_);
    }
    if (t.joinable()) t.join();
  });
  return {};
}

Error SQSTransport::Heartbeat(const Context&, const std::string&) { return {}; }

void SQSTransport::pollMessages(const Context& ctx) {
  sqs::ReceiveMessageInput in;
  in.QueueUrl = receive.url;
  in.MaxNumberOfMessages = receiveMaxNumberOfMessages;
  in.WaitTimeSeconds = opts_.WaitTimeSeconds;
  in.VisibilityTimeout = receiveVisibilityTimeout;
  Duration pause = initialReceiveErrorBackoff;
  while (!ctx.done()) {
    auto got = receive.sqs->ReceiveMessageWithContext(ctx, in);
    if (!got) {
      // A receive that fails once Close has cancelled the context is no outage, so it is neither
      // reported nor logged.
      if (ctx.done()) return;
      reportUnreachable(got.error());
      log::outAt(log::Level::Warning, "Failed to fetch sqs message", got.error().text());
      if (opts_.Sleep(ctx, pause).failed()) return;
      // The pause doubles with each failure in a row, as p, 2p, 4p, up to maxReceiveErrorBackoff.
      // A successful receive, even an empty one, resets it.
      pause = std::min(pause * 2, maxReceiveErrorBackoff);
      continue;
    }
    reportReached();
    for (auto& m : *got) {
      if (!receive.Channel->put(ctx, std::move(m))) return;
    }
    pause = initialReceiveErrorBackoff;
  }
}

Expected<InboundTask> SQSTransport::PollTask(const Context& ctx) {
  {
    std::lock_guard lock(startMu_);
    // Not after Close: nobody would join the thread.
    if (!pollStarted_ && !pollCtx.done()) {
      pollStarted_ = true;
      poller_ = std::thread([this] { pollMessages(pollCtx); });
    }
  }
  auto m = receive.Channel->take(pollCtx, ctx);
  if (!m) return m.error();
  // An absent body is an error, but an empty string is passed on as a task.
  if (!m->Body) return Error::msg("received SQS message with nil body");
  InboundTask t;
  t.Body = *m->Body;
  t.handle = std::move(*m);
  return t;
}

Error SQSTransport::sendMessage(const std::string& body) {
  return send.sqs->SendMessage(Context::background(), send.url, body).error();
}

Error SQSTransport::deleteMessage(const std::string& receiptHandle) {
  return receive.sqs->DeleteMessage(Context::background(), receive.url, receiptHandle);
}

// A failed send returns before the delete, leaving the message on the queue. A failed delete is
// logged and still counts as success, because the result is already out; the message may then be
// delivered again. The caller's context is ignored, so cancelling it interrupts neither step.
Error SQSTransport::SendResult(const Context&, const InboundTask& task, const task::Result& result) {
  if (Error e = sendMessage(task::toJson(result)); e.failed()) return e;
  const auto* m = std::any_cast<sqs::Message>(&task.handle);
  Error del = m ? deleteMessage(m->ReceiptHandle) : Error::msg("the task carries no SQS message to delete");
  if (del.failed()) log::out("Failed to delete SQS Message", del.text());
  return {};
}

std::unique_ptr<Transport> NewSQS(const config::AWSCfg& aws, const std::string& receiveQueueUrl,
                                  const std::string& sendQueueUrl, SQSOptions opts) {
  auto fail = [&](const Error& e) -> std::unique_ptr<Transport> {
    log::line(e.text());
    (opts.Exit ? opts.Exit : exitNow)(2);
    return nullptr;
  };
  auto receive = newQueue(aws, receiveQueueUrl, opts);
  if (!receive) return fail(receive.error());
  auto send = newQueue(aws, sendQueueUrl, opts);
  if (!send) return fail(send.error());
  // opts is moved no earlier than this, since both newQueue calls and fail read it.
  return std::make_unique<SQSTransport>(std::move(*receive), std::move(*send), std::move(opts));
}

std::unique_ptr<Transport> NewSQS(const config::AWSCfg& aws, const std::string& receiveQueueUrl,
                                  const std::string& sendQueueUrl) {
  return NewSQS(aws, receiveQueueUrl, sendQueueUrl, SQSOptions{});
}

}  // namespace mavrel::transport
