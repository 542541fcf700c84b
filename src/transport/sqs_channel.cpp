/*
 * Hands single messages from one thread to another through a guarded slot. put and take share
 * waitThen, which sleeps until the slot suits the caller or a context ends.
 */
#include "transport/sqs_channel.h"

#include <vector>

namespace mavrel::transport::sqs {

int MessageChannel::waitThen(std::initializer_list<const Context*> ctxs, const std::function<bool()>& ready,
                             const std::function<void()>& act) {
  // A context's end, its deadline included, arrives through these callbacks.
  std::vector<char> ended(ctxs.size(), 0);
  std::vector<Subscription> subs;
  for (const Context* c : ctxs) {
    // subs.size() is still the index of this context, as the push comes after. ended never grows,
    // so the pointers stay valid.
    subs.push_back(c->onDone([this, flag = &ended[subs.size()]] {
      std::lock_guard guard(mu_);
      *flag = 1;
      cv_.notify_all();
    }));
  }
  int which = -1;
  {
    std::unique_lock lock(mu_);
    for (;;) {
      // Contexts are checked before the slot: an ended one wins over a waiting message, and the
      // lowest index wins.
      for (size_t k = 0; k < ended.size() && which < 0; ++k) {
        if (ended[k]) which = static_cast<int>(k);
      }
      if (which >= 0) break;
      if (ready()) {
        act();
        break;
      }
      cv_.wait(lock);
    }
  }
  // Released without the lock held: releasing waits for a running callback, which needs the lock.
  subs.clear();
  cv_.notify_all();
  return which;
}

bool MessageChannel::put(const Context& ctx, Message m) {
  return waitThen({&ctx}, [&] { return !slot_; }, [&] { slot_ = std::move(m); }) < 0;
}

Expected<Message> MessageChannel::take(const Context& owner, const Context& caller) {
  std::optional<Message> got;
  switch (waitThen({&owner, &caller}, [&] { return slot_.has_value(); },
                   [&] {
                     got = std::move(slot_);
                     // A moved-from optional still holds a value; without the reset, put would
                     // wait on.
                     slot_.reset();
                   })) {
    case 0:
      return Context::canceledError();
    case 1:
      return caller.err();
    default:
      return std::move(*got);
  }
}

}  // namespace mavrel::transport::sqs
