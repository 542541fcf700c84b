#pragma once
// The one HTTP client of the agent (libcurl). Every exchange takes a context:
// when the context ends, the transfer in flight is abandoned promptly and the
// call returns the context's error.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/context.h"
#include "core/expected.h"

namespace mavrel::http {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Request {
  std::string method = "GET";
  std::string url;
  Headers headers;
  std::string body;
  // When set, the request body is streamed from this file and sent with its
  // length (Content-Length, never chunked); `body` is then ignored.
  std::string bodyFile;
  // Time limit of the whole exchange; none means no limit.
  std::optional<std::chrono::milliseconds> timeout;
  bool followRedirects = true;
  // A transfer that moves less than one byte per second for this long is
  // abandoned (a slow but moving one still finishes).
  std::chrono::seconds stallLimit{60};
  // Largest response body accepted; 0 means unlimited. A larger body fails the call.
  uint64_t maxBodyBytes = 0;
  // When set, the response body is written to this file instead of `Response::body`.
  std::string responseFile;
  // When set, each piece of the response body goes to this function as it
  // arrives (nothing is kept in `Response::body`). An error it returns ends
  // the transfer and becomes the call's error. Pieces of a body refused for
  // `maxBodyBytes` may already have been handed over.
  std::function<Error(std::string_view)> responseSink;
  // AWS Signature Version 4 signing by libcurl ("aws:amz:us-west-2:sqs") with
  // the access key and secret (and an optional session token header set by the caller).
  std::string awsSigV4;
  std::string awsKey;
  std::string awsSecret;
};

struct Response {
  int status = 0;
  std::string reason;  // standard reason phrase for `status`, empty when unknown
  Headers headers;     // in received order, names as sent
  std::string body;

  // "404 Not Found" (just "599" when the code has no standard phrase).
  std::string statusLine() const;
  // First header with this name, compared without regard to case.
  std::optional<std::string> header(std::string_view name) const;
};

// Performs one exchange. Transport failures (DNS, refused, time limit, stall,
// body over the limit, cancellation) are errors; any HTTP status is a response.
// Only http and https are spoken, also on redirects: a URL of another scheme
// is refused before any file is opened or any byte is sent.
Expected<Response> send(const Context& ctx, const Request& req);

// For the long-running agent: OpenSSL does not load libcrypto's error texts,
// about 0.5 MiB of resident memory that only a failed connection would read.
// libssl still loads its own texts, the library names and the system error
// texts when it makes its first TLS context, so a failed handshake still reads
// "SSL routines::wrong version number"; a reason from libcrypto's own libraries
// (certificates, PEM, ASN.1, providers) reads "reason(136)", which
// `openssl errstr 05800088` spells out. Call before the first send(), from one
// thread; later it changes nothing.
void skipLibcryptoErrorTexts();

// Standard reason phrase ("Not Found"), empty for codes without one.
std::string reasonPhrase(int status);

// Error node of a body that exceeded `maxBodyBytes` (find<BodyTooLarge>()).
class BodyTooLarge : public ErrorNode {
 public:
  explicit BodyTooLarge(uint64_t limit, int status = 0) : limit_(limit), status_(status) {}
  std::string text() const override;
  uint64_t limit() const { return limit_; }
  // Status of the response whose body was refused (an error page may be large too).
  int status() const { return status_; }

 private:
  uint64_t limit_;
  int status_;
};

// Parses an HTTP date in the three forms HTTP/1.1 allows: IMF-fixdate
// ("Sun, 06 Nov 1994 08:49:37 GMT"), the obsolete RFC 850 form
// ("Sunday, 06-Nov-94 08:49:37 GMT") and the asctime form ("Sun Nov  6 08:49:37 1994").
// Whole seconds, so that any year a header may name (9999 too) stays representable.
std::optional<std::chrono::sys_seconds> parseHTTPDate(std::string_view text);

// Empty when `url` is an absolute http or https URL; else an error naming
// what is wrong ("Malformed input to a URL function", an unsupported scheme...).
Error checkURL(const std::string& url);

// Percent-encodes a form body with keys in sorted order ("a=1&b=x+y").
std::string formEncode(std::vector<std::pair<std::string, std::string>> fields);

}  // namespace mavrel::http
