#pragma once
// Replaces one of the agent's replaceable operations or settings (a global
// function object such as service::processTask, a limit such as
// service::taskWaitLimit) for the life of the object, and puts the previous
// value back when it ends: also when a failed ASSERT_ returns early, so that no
// later test calls a lambda that points at a finished test's locals.
//   testing::ScopedOverride exit(service::exitProcess, [&](int code) { exits.push_back(code); });
// As a fixture member: ScopedOverride<decltype(service::exitProcess)> exit_{...}.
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
