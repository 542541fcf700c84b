/*
 * Builds the transport error nodes behind shared pointers and looks for a permanent one in a
 * wrapped error, the test that ends a retry loop.
 */
#include "transport/errors.h"

#include <fmt/format.h>

namespace mavrel::transport {

// Status 0 stands for a failure with no status to show, such as a refused URL.
std::string permanentError::text() const {
  if (status != 0) return fmt::format("http {}: {}", status, msg);
  return "permanent transport error: " + msg;
}

Error makeRetryable(Error cause) { return Error(std::make_shared<retryableError>(std::move(cause))); }
Error makeRetryAfter(Duration d) { return Error(std::make_shared<retryAfterError>(d)); }
Error makePermanent(int status, std::string msg, Error cause) {
  return Error(std::make_shared<permanentError>(status, std::move(msg), std::move(cause)));
}

bool IsPermanentError(const Error& err) {
  if (const auto* p = err.find<permanentError>()) return p->Permanent();
  return false;
}

}  // namespace mavrel::transport
