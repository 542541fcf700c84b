#pragma once
// Errors are values. An `Error` is either empty (success) or points to an
// immutable node that carries its text and, optionally, the error it wraps.
// Callers inspect the chain with `find<T>()` instead of parsing texts.
#include <fmt/format.h>

#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace mavrel {

class Error;

// One link of an error chain. Subclass it for errors that callers must
// recognise (transport error kinds, the "no rows" error of the SQL layer...).
class ErrorNode {
 public:
  virtual ~ErrorNode() = default;
  virtual std::string text() const = 0;
  virtual const Error* cause() const { return nullptr; }
};

class [[nodiscard]] Error {
 public:
  Error() = default;
  explicit Error(std::shared_ptr<const ErrorNode> node) : node_(std::move(node)) {}

  // A plain error with a fixed text.
  static Error msg(std::string text);
  // `prefix` followed directly by the cause's text; the cause stays reachable.
  static Error wrap(std::string prefix, Error cause);
  template <typename... Args>
  static Error format(fmt::format_string<Args...> f, Args&&... args) {
    return msg(fmt::format(f, std::forward<Args>(args)...));
  }

  // An empty Error means success. There is no conversion to bool: callers
  // read success and failure with ok() / failed().
  bool ok() const { return node_ == nullptr; }
  bool failed() const { return node_ != nullptr; }
  std::string text() const { return node_ ? node_->text() : std::string(); }
  const Error* cause() const { return node_ ? node_->cause() : nullptr; }
  const ErrorNode* node() const { return node_.get(); }

  // First node of type T in the chain starting at this error, or null.
  template <typename T>
  const T* find() const {
    for (const Error* e = this; e && e->failed(); e = e->cause()) {
      if (auto* t = dynamic_cast<const T*>(e->node())) return t;
    }
    return nullptr;
  }
  // True when `target` is this error or one that it wraps (same node).
  bool is(const Error& target) const;

 private:
  std::shared_ptr<const ErrorNode> node_;
};

// A node that wraps another error under its own text.
class WrappedError : public ErrorNode {
 public:
  WrappedError(std::string text, Error cause) : text_(std::move(text)), cause_(std::move(cause)) {}
  std::string text() const override { return text_; }
  const Error* cause() const override { return cause_.failed() ? &cause_ : nullptr; }

 private:
  std::string text_;
  Error cause_;
};

}  // namespace mavrel
