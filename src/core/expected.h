#pragma once
// A value or an error, never both.
#include <cassert>
#include <utility>
#include <variant>

#include "core/error.h"

namespace mavrel {

template <typename T>
class [[nodiscard]] Expected {
 public:
  Expected(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  Expected(Error error) : v_(std::in_place_index<1>, std::move(error)) { assert(std::get<1>(v_).failed()); }

  bool ok() const { return v_.index() == 0; }
  bool failed() const { return !ok(); }
  // True on success, as with an optional (Error and Outcome have no such
  // conversion): new code says ok() / failed().
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  // The error; empty when a value is held.
  Error error() const { return ok() ? Error() : std::get<1>(v_); }

 private:
  std::variant<T, Error> v_;
};

}  // namespace mavrel
