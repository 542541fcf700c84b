#pragma once
// Replaces one of the agent's process-wide settings (the task limits in force,
// an environment-derived value) for the life of the object, and puts the
// previous value back when it ends: also when a failed ASSERT_ returns early,
// so that no later test sees a finished test's value. Dependencies are not
// swapped this way: tests hand in their own (task::Runtime, service::Host).
//   testing::ScopedOverride limits(computerease::taskLimits(), TaskLimits{.maxAttachmentBytes = 10});
// Overrides of one target end in the reverse order of their start.
#include <utility>

namespace mavrel::testing {

template <class T>
class ScopedOverride {
 public:
  template <class U>
  ScopedOverride(T& target, U&& value) : target_(target), saved_(target) {
    target_ = std::forward<U>(value);
  }
  ~ScopedOverride() { target_ = std::move(saved_); }
  ScopedOverride(const ScopedOverride&) = delete;
  ScopedOverride& operator=(const ScopedOverride&) = delete;

 private:
  T& target_;
  T saved_;
};

}  // namespace mavrel::testing
