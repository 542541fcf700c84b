#pragma once
// Cancellation and deadlines, passed explicitly to everything that blocks.
// A context ends when it is cancelled, when its deadline passes, or when a
// parent ends. Blocking code waits on it (`waitFor`) or subscribes to its end
// (`onDone`) to interrupt what it is doing (a curl transfer, a condition wait).
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "core/duration.h"
#include "core/error.h"

namespace mavrel {

namespace detail {
struct ContextState;
}

// Unsubscribes when destroyed; after `reset` returns, the callback is not
// running and will not run.
class Subscription {
 public:
  Subscription() = default;
  Subscription(std::shared_ptr<detail::ContextState> state, uint64_t id) : state_(std::move(state)), id_(id) {}
  Subscription(Subscription&& o) noexcept { *this = std::move(o); }
  Subscription& operator=(Subscription&& o) noexcept;
  Subscription(const Subscription&) = delete;
  Subscription& operator=(const Subscription&) = delete;
  ~Subscription() { reset(); }
  void reset();

 private:
  std::shared_ptr<detail::ContextState> state_;
  uint64_t id_ = 0;
};

class Context;
struct ContextAccess;
// Ends the context it belongs to; safe to call more than once, from any thread.
using CancelFn = std::function<void()>;

class Context {
 public:
  using Clock = std::chrono::steady_clock;

  // A context that never ends.
  static Context background();
  static std::pair<Context, CancelFn> withCancel(const Context& parent);
  static std::pair<Context, CancelFn> withTimeout(const Context& parent, Duration timeout);
  static std::pair<Context, CancelFn> withDeadline(const Context& parent, Clock::time_point deadline);
  // A context that ends when either `a` or `b` ends (or when cancelled).
  static std::pair<Context, CancelFn> merge(const Context& a, const Context& b);

  bool done() const;
  // Empty while live; "context canceled" or "context deadline exceeded" after.
  Error err() const;
  std::optional<Clock::time_point> deadline() const;

  // Waits up to `d`. True when the whole pause passed, false when the context ended first.
  bool waitFor(Duration d) const;
  // Runs `fn` once when the context ends (at once, on this thread, if it has ended).
  [[nodiscard]] Subscription onDone(std::function<void()> fn) const;

  // The errors a context ends with; compare with Error::is.
  static const Error& canceledError();
  static const Error& deadlineExceededError();

 private:
  friend struct ContextAccess;
  explicit Context(std::shared_ptr<detail::ContextState> s) : state_(std::move(s)) {}
  std::shared_ptr<detail::ContextState> state_;
};

// Waits for `d` or the end of the context. Returns the context's error when it
// ended first, else an empty error. A zero or negative pause does not wait.
Error sleepCtx(const Context& ctx, Duration d);

}  // namespace mavrel
