#pragma once
// Waiting helpers shared by the transports: full-jitter backoff, joined
// cancellation scopes, and releasing response bodies.
#include <utility>

#include "core/context.h"
#include "http/client.h"
#include "transport/constants.h"

namespace mavrel::transport {

// A random pause in [0, min(base * 2^attempt, cap)], both ends included.
// A non-positive base or cap takes the default (1 s, 60 s); a negative attempt counts as 0.
// Safe to call from several threads.
Duration backoffDuration(int attempt, Duration base, Duration cap);

// Releases what a response still holds. The client reads bodies whole (within
// the request's limit), so there is no connection to drain: this only frees the body.
void drainAndClose(http::Response& resp);

}  // namespace mavrel::transport
