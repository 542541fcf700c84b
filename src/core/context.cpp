#include "core/context.h"

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace mavrel {
namespace detail {

struct ContextState;

// Ends contexts when their deadline passes, so that whoever waits through
// `onDone` hears of it on time instead of when someone next asks. One thread
// for the process, started with the first deadline and joined at exit.
class DeadlineTimer {
 public:
  static DeadlineTimer& instance() {
    static DeadlineTimer timer;
    return timer;
  }
  uint64_t arm(Context::Clock::time_point when, std::weak_ptr<ContextState> state) {
    std::lock_guard lock(mu_);
    const uint64_t id = nextId_++;
    auto at = byTime_.emplace(when, id);
    entries_.emplace(id, Entry{at, std::move(state)});
    if (at == byTime_.begin()) cv_.notify_one();
    return id;
  }
  void disarm(uint64_t id) {
    std::lock_guard lock(mu_);
    auto it = entries_.find(id);
    if (it == entries_.end()) return;
    byTime_.erase(it->second.at);
    entries_.erase(it);
  }
  ~DeadlineTimer() {
    {
      std::lock_guard lock(mu_);
      stop_ = true;
    }
    cv_.notify_one();
    thread_.join();
  }

 private:
  struct Entry {
    std::multimap<Context::Clock::time_point, uint64_t>::iterator at;
    std::weak_ptr<ContextState> state;
  };
  DeadlineTimer() : why_(Context::deadlineExceededError()), thread_([this] { loop(); }) {}
  void loop();

  std::mutex mu_;
  std::condition_variable cv_;
  bool stop_ = false;
  uint64_t nextId_ = 1;
  std::multimap<Context::Clock::time_point, uint64_t> byTime_;
  std::map<uint64_t, Entry> entries_;
  // Taken before the thread starts, so that it outlives the thread at exit.
  const Error why_;
  std::thread thread_;
};

struct ContextState : std::enable_shared_from_this<ContextState> {
  std::mutex mu;
  std::condition_variable cv;
  Error err;
  std::optional<Context::Clock::time_point> deadline;
  std::map<uint64_t, std::function<void()>> callbacks;
  uint64_t nextId = 1;
  std::vector<Subscription> parents;  // keeps our links to the parents alive
  // The timer may fire before its id is stored here, hence atomic.
  std::atomic<uint64_t> timerId{0};

  // Serialises callback runs with unsubscription, so that a subscriber that
  // has unsubscribed can free what its callback touches.
  std::mutex firing;
  std::atomic<std::thread::id> firingThread{};

  // Must be called without `mu` held.
  void end(const Error& why) {
    std::map<uint64_t, std::function<void()>> run;
    {
      std::lock_guard lock(mu);
      if (err.failed()) return;
      err = why;
      run.swap(callbacks);
    }
    cv.notify_all();
    if (uint64_t id = timerId.load()) DeadlineTimer::instance().disarm(id);
    std::lock_guard fire(firing);
    firingThread.store(std::this_thread::get_id());
    for (auto& [id, fn] : run) fn();
    firingThread.store(std::thread::id{});
  }

  // Lazily turns a passed deadline into the end of the context.
  bool checkDone() {
    std::optional<Context::Clock::time_point> dl;
    {
      std::lock_guard lock(mu);
      if (err.failed()) return true;
      dl = deadline;
    }
    if (dl && Context::Clock::now() >= *dl) {
      end(Context::deadlineExceededError());
      return true;
    }
    return false;
  }
};

void DeadlineTimer::loop() {
  std::unique_lock lock(mu_);
  while (!stop_) {
    if (byTime_.empty()) {
      cv_.wait(lock);
      continue;
    }
    auto first = byTime_.begin();
    // A copy: the entry may be disarmed (and freed) while this thread waits.
    const Context::Clock::time_point due = first->first;
    if (Context::Clock::now() < due) {
      cv_.wait_until(lock, due);
      continue;
    }
    auto entry = entries_.find(first->second);
    std::weak_ptr<ContextState> state = std::move(entry->second.state);
    entries_.erase(entry);
    byTime_.erase(first);
    lock.unlock();
    if (auto s = state.lock()) s->end(why_);
    lock.lock();
  }
}

}  // namespace detail

Subscription& Subscription::operator=(Subscription&& o) noexcept {
  if (this != &o) {
    reset();
    state_ = std::move(o.state_);
    id_ = o.id_;
    o.id_ = 0;
  }
  return *this;
}

void Subscription::reset() {
  if (!state_) return;
  auto state = std::move(state_);
  {
    std::lock_guard lock(state->mu);
    state->callbacks.erase(id_);
  }
  // Wait out a callback that may be running right now on another thread.
  if (state->firingThread.load() != std::this_thread::get_id()) {
    std::lock_guard fire(state->firing);
  }
}

const Error& Context::canceledError() {
  static const Error e = Error::msg("context canceled");
  return e;
}

const Error& Context::deadlineExceededError() {
  static const Error e = Error::msg("context deadline exceeded");
  return e;
}

Context Context::background() {
  static const Context bg(std::make_shared<detail::ContextState>());
  return bg;
}

struct ContextAccess {
  static detail::ContextState* state(const Context& c) { return c.state_.get(); }
};

namespace {

// Makes `child` end when `parent` ends.
void link(const std::shared_ptr<detail::ContextState>& child, const Context& parent) {
  std::weak_ptr<detail::ContextState> weak = child;
  // The callback runs only while the parent fires, so the parent outlives it;
  // holding a reference to the parent here would make a reference cycle.
  detail::ContextState* state = ContextAccess::state(parent);
  Subscription sub = parent.onDone([weak, state] {
    if (auto c = weak.lock()) {
      Error why;
      {
        std::lock_guard lock(state->mu);
        why = state->err;
      }
      c->end(why);
    }
  });
  std::lock_guard lock(child->mu);
  child->parents.push_back(std::move(sub));
}

CancelFn cancelOf(const std::shared_ptr<detail::ContextState>& s) {
  return [s] {
    s->end(Context::canceledError());
    // Drop the links to the parents so that a long-lived parent does not
    // accumulate callbacks of ended children.
    std::vector<Subscription> parents;
    {
      std::lock_guard lock(s->mu);
      parents.swap(s->parents);
    }
  };
}

}  // namespace

std::pair<Context, CancelFn> Context::withCancel(const Context& parent) {
  auto s = std::make_shared<detail::ContextState>();
  s->deadline = parent.deadline();
  link(s, parent);
  return {Context(s), cancelOf(s)};
}

std::pair<Context, CancelFn> Context::withDeadline(const Context& parent, Clock::time_point deadline) {
  auto s = std::make_shared<detail::ContextState>();
  auto pd = parent.deadline();
  s->deadline = pd && *pd < deadline ? *pd : deadline;
  s->timerId.store(detail::DeadlineTimer::instance().arm(*s->deadline, s));
  link(s, parent);
  return {Context(s), cancelOf(s)};
}

std::pair<Context, CancelFn> Context::withTimeout(const Context& parent, Duration timeout) {
  return withDeadline(parent, Clock::now() + std::chrono::duration_cast<Clock::duration>(timeout));
}

std::pair<Context, CancelFn> Context::merge(const Context& a, const Context& b) {
  auto s = std::make_shared<detail::ContextState>();
  auto da = a.deadline(), db = b.deadline();
  if (da && db) s->deadline = std::min(*da, *db);
  else if (da) s->deadline = da;
  else if (db) s->deadline = db;
  link(s, a);
  link(s, b);
  return {Context(s), cancelOf(s)};
}

bool Context::done() const { return state_->checkDone(); }

Error Context::err() const {
  state_->checkDone();
  std::lock_guard lock(state_->mu);
  return state_->err;
}

std::optional<Context::Clock::time_point> Context::deadline() const {
  std::lock_guard lock(state_->mu);
  return state_->deadline;
}

bool Context::waitFor(Duration d) const {
  auto until = Clock::now() + std::chrono::duration_cast<Clock::duration>(d);
  std::unique_lock lock(state_->mu);
  while (state_->err.ok()) {
    auto now = Clock::now();
    if (state_->deadline && now >= *state_->deadline) {
      lock.unlock();
      state_->end(deadlineExceededError());
      return false;
    }
    if (now >= until) return true;
    auto wake = until;
    if (state_->deadline && *state_->deadline < wake) wake = *state_->deadline;
    state_->cv.wait_until(lock, wake);
  }
  return false;
}

Subscription Context::onDone(std::function<void()> fn) const {
  state_->checkDone();
  std::unique_lock lock(state_->mu);
  if (state_->err.failed()) {
    lock.unlock();
    fn();
    return {};
  }
  uint64_t id = state_->nextId++;
  state_->callbacks.emplace(id, std::move(fn));
  return Subscription(state_, id);
}

Error sleepCtx(const Context& ctx, Duration d) {
  if (d <= Duration::zero()) return ctx.err();
  if (ctx.waitFor(d)) return {};
  return ctx.err();
}

}  // namespace mavrel

