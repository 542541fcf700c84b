/*
 * Calls the SQS JSON API with signed HTTP requests. The public methods build the input and pass it
 * to Call, which repeats attempt while the failure looks transient and tries remain; attempt
 * fetches credentials, sends one request and turns the answer into JSON or an error. The type of
 * that error steers the retry: ServiceError for an answer with a bad status, RequestError for no
 * usable answer, anything else final.
 */
#include "transport/sqs_client.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <chrono>
#include <memory>

#include "http/client.h"
#include "transport/backoff.h"
#include "transport/constants.h"

namespace mavrel::transport::sqs {
namespace {

constexpr Duration retryBackoffBase = 100ms;
constexpr Duration retryBackoffCap = 2s;

// "com.amazonaws.sqs#QueueDoesNotExist" or "QueueDoesNotExist:http://..." -> "QueueDoesNotExist".
std::string shortType(std::string t) {
  // The prefix goes first, then everything from the first colon of what is left.
  if (auto hash = t.rfind('#'); hash != std::string::npos) t.erase(0, hash + 1);
  if (auto colon = t.find(':'); colon != std::string::npos) t.erase(colon);
  return t;
}

// Text between <tag> and </tag>, for the XML error documents some front ends still send.
std::string xmlElement(const std::string& doc, const std::string& tag) {
  auto open = doc.find("<" + tag + ">");
  if (open == std::string::npos) return {};
  // Skips the tag name and its two angle brackets: 6 characters for "Code". A tag with attributes
  // is not matched.
  open += tag.size() + 2;
  auto close = doc.find("</" + tag + ">", open);
  return close == std::string::npos ? std::string() : doc.substr(open, close - open);
}

// A missing field and one of another type both give an empty string, so callers need only test for
// that.
std::string stringField(const Json& doc, std::string_view key) {
  const Json* v = json::field(doc, key);
  return v && v->is_string() ? v->get<std::string>() : std::string();
}

// Takes the type and message from a JSON body, else from an XML one. A type still empty then comes
// from the header, and an empty message becomes the status line, so an error without a body still
// says something.
std::shared_ptr<ServiceError> serviceError(const http::Response& resp) {
  auto e = std::make_shared<ServiceError>();
  e->StatusCode = resp.status;
  e->RequestID = resp.header("x-amzn-RequestId").value_or("");
  // Keeps the part before the ';'. Without one, find gives npos and substr keeps the whole value.
  if (auto q = resp.header("x-amzn-query-error")) e->QueryCode = q->substr(0, q->find(';'));
  if (auto doc = json::parse(resp.body); doc && doc->is_object()) {
    e->Type = shortType(stringField(*doc, "__type"));
    e->Message = stringField(*doc, "message");
  } else if (std::string code = xmlElement(resp.body, "Code"); !code.empty()) {
    e->Type = code;
    e->Message = xmlElement(resp.body, "Message");
  }
  if (e->Type.empty()) e->Type = shortType(resp.header("X-Amzn-ErrorType").value_or(""));
  if (e->Message.empty()) e->Message = resp.statusLine();
  return e;
}

// The request did not get an answer (connection, time limit, transfer failure).
class RequestError : public WrappedError {
 public:
  using WrappedError::WrappedError;
};

// Throttling can arrive with status 400, so the names are checked as well as the status. "Throttl"
// matches both "ThrottlingException" and "RequestThrottled".
bool worthRetrying(const ServiceError& e) {
  if (e.StatusCode >= 500 || e.StatusCode == 429) return true;
  return e.Type.find("Throttl") != std::string::npos || e.QueryCode.find("Throttled") != std::string::npos;
}

}  // namespace

// Gives, for example, "QueueDoesNotExist: no such queue (status code 400, request id r1)". The
// query code is added to the details only when it differs from the leading code.
std::string ServiceError::text() const {
  std::string code = !Type.empty() ? Type : !QueryCode.empty() ? QueryCode : "UnknownError";
  std::string details = fmt::format("status code {}", StatusCode);
  if (!QueryCode.empty() && QueryCode != code) details += ", " + QueryCode;
  if (!RequestID.empty()) details += ", request id " + RequestID;
  return fmt::format("{}: {} ({})", code, Message, details);
}

Client::Client(ClientOptions o) : opts_(std::move(o)) {}

Expected<Json> Client::attempt(const Context& ctx, std::string_view action, const std::string& body,
                               Duration limit) const {
  if (!opts_.Credentials) return Error::msg("no AWS credentials provider");
  // Asked for on every attempt, so a retry signs with what the provider returns at that moment.
  auto creds = opts_.Credentials();
  if (!creds) return creds.error();

  http::Request req;
  req.method = "POST";
  req.url = opts_.Endpoint + "/";
  req.headers = {{"Content-Type", "application/x-amz-json-1.0"}, {"X-Amz-Target", fmt::format("AmazonSQS.{}", action)}};
  if (!creds->SessionToken.empty()) req.headers.emplace_back("X-Amz-Security-Token", creds->SessionToken);
  req.body = body;
  req.timeout = std::chrono::duration_cast<std::chrono::milliseconds>(limit);
  // A redirect would carry the signature to another host.
  req.followRedirects = false;
  req.maxBodyBytes = maxBodyBytes;
  req.awsSigV4 = "aws:amz:" + opts_.Region + ":sqs";
  req.awsKey = creds->AccessKeyID;
  req.awsSecret = creds->SecretAccessKey;

  auto resp = http::send(ctx, req);
  if (!resp) {
    // Comes first so that a cancelled call returns the context's error and not a RequestError.
    if (ctx.done()) return ctx.err();
    return Error(std::make_shared<RequestError>("RequestError: send request failed: " + resp.error().text(),
                                                resp.error()));
  }
  // Redirects are not followed, so a 3xx ends up here as a service error too.
  if (resp->status / 100 != 2) return Error(serviceError(*resp));
  // A successful action may answer with no body, which the JSON parser would reject.
  if (resp->body.empty()) return Json::object();
  auto doc = json::parse(resp->body);
  if (!doc) return Error::wrap(fmt::format("SerializationError: {} response: ", action), doc.error());
  return std::move(*doc);
}

Expected<Json> Client::Call(const Context& ctx, std::string_view action, const Json& input, Duration extraTime) const {
  const std::string body = input.dump();
  for (int n = 0;; ++n) {
    auto r = attempt(ctx, action, body, requestTimeout + extraTime);
    // MaxAttempts counts the first try: with 3, n runs through 0, 1 and 2. A value of 1 or less
    // still makes one attempt.
    if (r || ctx.done() || n + 1 >= opts_.MaxAttempts) return r;
    const Error err = r.error();
    const auto* svc = err.find<ServiceError>();
    // Credential and decoding errors match neither type and are final. An oversized answer is
    // wrapped in a RequestError but excluded, as repeating the request would not shrink it.
    bool again = svc ? worthRetrying(*svc) : err.find<RequestError>() && !err.find<http::BodyTooLarge>();
    if (!again) return r;
    // The pause is drawn from up to 100 ms after the first try, 200 ms after the second, and 2 s
    // from the sixth on. If the sleep is cut short, the last request's error is returned, not the
    // sleep's.
    if (opts_.Sleep(ctx, backoffDuration(n, retryBackoffBase, retryBackoffCap)).failed()) return r;
  }
}

Expected<std::vector<Message>> Client::ReceiveMessageWithContext(const Context& ctx,
                                                                 const ReceiveMessageInput& in) const {
  Json input = {{"QueueUrl", in.QueueUrl}};
  // Options left unset are not sent, so the service applies its own or the queue's settings.
  if (in.MaxNumberOfMessages) input["MaxNumberOfMessages"] = *in.MaxNumberOfMessages;
  if (in.WaitTimeSeconds) input["WaitTimeSeconds"] = *in.WaitTimeSeconds;
  if (in.VisibilityTimeout) input["VisibilityTimeout"] = *in.VisibilityTimeout;
  // A long poll may be held open for the whole wait, so that time is added to the request limit.
  // With no wait given, 20 s is assumed, the longest SQS allows.
  Duration wait = std::chrono::seconds(in.WaitTimeSeconds.value_or(20));
  auto out = Call(ctx, "ReceiveMessage", input, wait);
  if (!out) return out.error();
  std::vector<Message> messages;
  const Json* list = json::field(*out, "Messages");
  // A missing list means no message was waiting, which is not an error.
  if (!list) return messages;
  if (!list->is_array()) return Error::msg("SerializationError: ReceiveMessage response: Messages is not a list");
  for (const Json& m : *list) {
    // One malformed entry fails the whole batch, including the messages already read from it.
    if (!m.is_object()) return Error::msg("SerializationError: ReceiveMessage response: a message is not an object");
    Message msg;
    msg.MessageId = stringField(m, "MessageId");
    msg.ReceiptHandle = stringField(m, "ReceiptHandle");
    if (const Json* b = json::field(m, "Body"); b && b->is_string()) msg.Body = b->get<std::string>();
    messages.push_back(std::move(msg));
  }
  return messages;
}

Expected<std::string> Client::SendMessage(const Context& ctx, const std::string& queueUrl,
                                          const std::string& body) const {
  auto out = Call(ctx, "SendMessage", Json{{"QueueUrl", queueUrl}, {"MessageBody", body}});
  if (!out) return out.error();
  return stringField(*out, "MessageId");
}

Error Client::DeleteMessage(const Context& ctx, const std::string& queueUrl, const std::string& receiptHandle) const {
  auto out = Call(ctx, "DeleteMessage", Json{{"QueueUrl", queueUrl}, {"ReceiptHandle", receiptHandle}});
  return out.error();
}

// Keeps the scheme, the host and a port if the URL names one; the path with the queue's name is
// dropped. Other schemes than http and https are refused.
Expected<std::string> endpointOf(const std::string& queueUrl) {
  struct UrlDeleter {
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
  };
  auto fail = [&](std::string_view why) { return Error::format("parse {:?}: {}", queueUrl, why); };
  std::unique_ptr<CURLU, UrlDeleter> u(curl_url());
  if (!u) return fail("out of memory");
  if (CURLUcode rc = curl_url_set(u.get(), CURLUPART_URL, queueUrl.c_str(), 0)) return fail(curl_url_strerror(rc));
  auto part = [&](CURLUPart which) {
    char* p = nullptr;
    std::string text;
    // A part the URL lacks makes curl_url_get fail and gives an empty text, which is how a missing
    // port is recognised below.
    if (curl_url_get(u.get(), which, &p, 0) == CURLUE_OK && p) text = p;
    // curl allocates the string, so it must be released with curl_free, which accepts null.
    curl_free(p);
    return text;
  };
  std::string scheme = part(CURLUPART_SCHEME), host = part(CURLUPART_HOST), port = part(CURLUPART_PORT);
  if (scheme != "http" && scheme != "https") return fail(fmt::format("unsupported scheme {:?}", scheme));
  if (host.empty()) return fail("missing host");
  return port.empty() ? fmt::format("{}://{}", scheme, host) : fmt::format("{}://{}:{}", scheme, host, port);
}

}  // namespace mavrel::transport::sqs
