#pragma once
// The three kinds of transport failure the task loop tells apart.
#include <string>

#include "core/duration.h"
#include "core/error.h"

namespace mavrel::transport {

// Transient; try again after a backoff. Its text is the cause's text.
class retryableError : public ErrorNode {
 public:
  explicit retryableError(Error err) : err(std::move(err)) {}
  std::string text() const override { return err.text(); }
  const Error* cause() const override { return err.failed() ? &err : nullptr; }
  Error err;
};

// Transient; the server named the pause.
class retryAfterError : public ErrorNode {
 public:
  explicit retryAfterError(Duration d) : d(d) {}
  std::string text() const override { return "rate limited, retry after " + formatDuration(d); }
  Duration d;
};

// Do not retry.
class permanentError : public ErrorNode {
 public:
  permanentError(int status, std::string msg, Error cause = {})
      : status(status), msg(std::move(msg)), causeErr(std::move(cause)) {}
  std::string text() const override;
  const Error* cause() const override { return causeErr.failed() ? &causeErr : nullptr; }
  bool Permanent() const { return true; }
  int status;
  std::string msg;
  Error causeErr;
};

Error makeRetryable(Error cause);
Error makeRetryAfter(Duration d);
Error makePermanent(int status, std::string msg, Error cause = {});

// True when the error or any error it wraps is permanent (the first such error decides).
bool IsPermanentError(const Error& err);

}  // namespace mavrel::transport
