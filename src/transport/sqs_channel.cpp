#include "transport/sqs_channel.h"

#include <vector>

namespace mavrel::transport::sqs {

int MessageChannel::waitThen(std::initializer_list<const Context*> ctxs, const std::function<bool()>& ready,
                             const std::function<void()>& act) {
  // The contexts are never asked with the lock held: asking may end a context
  // whose deadline passed, which runs the callbacks below, which lock.
  std::optional<Context::Clock::time_point> deadline;
  std::vector<char> ended(ctxs.size(), 0);
  std::vector<Subscription> subs;
  for (const Context* c : ctxs) {
    if (auto dl = c->deadline(); dl && (!deadline || *dl < *deadline)) deadline = dl;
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
      for (size_t k = 0; k < ended.size() && which < 0; ++k) {
        if (ended[k]) which = static_cast<int>(k);
      }
      if (which >= 0) break;
      if (ready()) {
        act();
        break;
      }
      if (!deadline) {
        cv_.wait(lock);
      } else if (cv_.wait_until(lock, *deadline) == std::cv_status::timeout) {
        // Passed deadlines show only when looked at.
        lock.unlock();
        for (const Context* c : ctxs) c->done();
        lock.lock();
      }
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
