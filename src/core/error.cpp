/*
 * Builds the plain and wrapping nodes behind Error and searches a chain by node identity.
 */
#include "core/error.h"

namespace mavrel {
namespace {
class PlainError : public ErrorNode {
 public:
  explicit PlainError(std::string text) : text_(std::move(text)) {}
  std::string text() const override { return text_; }

 private:
  std::string text_;
};
}  // namespace

Error Error::msg(std::string text) { return Error(std::make_shared<PlainError>(std::move(text))); }

Error Error::wrap(std::string prefix, Error cause) {
  // The text is composed before cause is moved from below.
  std::string text = std::move(prefix) + cause.text();
  return Error(std::make_shared<WrappedError>(std::move(text), std::move(cause)));
}

bool Error::is(const Error& target) const {
  // An empty target has a null node and matches nothing, not even another success.
  if (target.ok()) return false;
  for (const Error* e = this; e && e->failed(); e = e->cause()) {
    // Pointers are compared, so two errors with equal texts still differ.
    if (e->node() == target.node()) return true;
  }
  return false;
}

}  // namespace mavrel
