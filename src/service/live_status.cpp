/*
 * Keeps the agent's state under mu_: marks from the task loop and the transports edit it there,
 * and those that change the state go on to changed(), which publishes the new picture to the
 * service manager and the status file with the lock released. Wall time serves what people read,
 * steady time the durations and the watchdog. While no task runs, a deadline pushed on by signs of
 * life decides whether the ticker still sends its watchdog message; during a task, the last
 * activity does. The file path has to be set before start(), because publishing reads it without
 * the lock.
 */
#include "service/live_status.h"

#include <unistd.h>

#include <fmt/format.h>

#include "config/config.h"
#include "core/log.h"
#include "core/safe_file.h"
#include "core/time_format.h"

namespace mavrel::service {

LiveStatus::LiveStatus(Options o) : o_(std::move(o)), notifier_(o_.getenv) {
  auto env = [this](const char* n) -> const char* { return o_.getenv ? o_.getenv(n) : std::getenv(n); };
  // Only under the unit: a run by hand must not touch the service's file.
  if (const char* dir = env("RUNTIME_DIRECTORY"); dir && *dir) file_ = statusFilePath(env);
  s_.pid = static_cast<long>(getpid());
  s_.version = config::Version();
  s_.startedAt = o_.now();
  deadline_ = o_.steadyNow() + o_.pollAllowance;
}

// The runtime directory's path wins: this one is taken only while file_ is still empty.
void LiveStatus::keepFileBeside(const std::string& ledgerPath) {
  std::lock_guard lock(mu_);
  if (file_.empty() && !ledgerPath.empty()) file_ = statusBesideLedger(ledgerPath);
}

LiveStatus::~LiveStatus() {
  {
    // stop_ is set under the lock so that the ticker cannot test it, miss the notify and sleep on
    // for a whole period. The join comes after the unlock because the ticker needs mu_ to leave
    // its loop.
    std::lock_guard lock(mu_);
    stop_ = true;
  }
  cv_.notify_all();
  if (ticker_.joinable()) ticker_.join();
}

void LiveStatus::start() {
  transport::setReachabilityListener([this](const transport::ReachabilityEvent& e) { onReachability(e); }, o_.now);
  {
    std::unique_lock lock(mu_);
    changed(lock);
  }
  if (!notifier_.enabled() || ticker_.joinable()) return;
  // Twice per watchdog interval, as the manager asks; else often enough that
  // "running ... for N s" stays current in `systemctl status`.
  Duration period = 10s;
  // A watchdog interval of 12 s gives a tick every 6 s; one of 30 s would give 15 s, so the 10 s
  // cap holds.
  if (auto w = notifier_.watchdog()) period = std::min(period, std::chrono::duration_cast<Duration>(*w / 2));
  ticker_ = std::thread([this, period] {
    std::unique_lock lock(mu_);
    while (!stop_) {
      lock.unlock();
      tick();
      lock.lock();
      cv_.wait_for(lock, period, [this] { return stop_; });
    }
  });
}

void LiveStatus::ready() {
  if (Error e = notifier_.send("READY=1"); e.failed()) log::logTextAt(log::Level::Warning, e.text());
  std::unique_lock lock(mu_);
  deadline_ = o_.steadyNow() + o_.pollAllowance;
}

void LiveStatus::polling() {
  std::unique_lock lock(mu_);
  if (s_.state != State::Starting) return;
  s_.state = State::Idle;
  changed(lock);
}

void LiveStatus::onReachability(const transport::ReachabilityEvent& e) {
  std::unique_lock lock(mu_);
  deadline_ = o_.steadyNow() + o_.pollAllowance;
  if (e.reached) {
    s_.lastPolledAt = o_.now();
    if (e.recoveredAfter > 0) {
      Duration over = std::chrono::duration_cast<std::chrono::seconds>(o_.now() - e.recoveredSince);
      log::line(fmt::format("Cloud reachable again after {} failed attempts over {} (unreachable since {})",
                            e.recoveredAfter, formatDuration(over), localClock(e.recoveredSince)));
    }
    // A successful poll while idle stops here: it moves lastPolledAt in memory without rewriting
    // the file, and the new time reaches the file with the next change.
    if (s_.state != State::Unreachable) return;
    s_.state = State::Idle;
  } else {
    s_.unreachableSince = e.failingSince;
    s_.attempts = e.failures;
    s_.lastError = e.error;
    // A failure seen while a task runs (its result's send) does not hide the task.
    if (s_.state == State::Running) return;
    s_.state = State::Unreachable;
  }
  changed(lock);
}

void LiveStatus::taskStarted(const task::Task* t, const std::string& document) {
  std::unique_lock lock(mu_);
  TaskSummary sum = summarize(t, document);
  sum.startedAt = o_.now();
  s_.current = sum;
  s_.state = State::Running;
  taskStarted_ = o_.steadyNow();
  changed(lock);
}

void LiveStatus::taskFinished(const task::Result& r, bool refused) {
  std::unique_lock lock(mu_);
  TaskSummary done = s_.current.value_or(TaskSummary{});
  if (done.id.empty()) done.id = r.Id;
  done.result = r.Result;
  if (r.Result != task::kSuccess) done.error = r.ErrorMessage;
  done.finishedAt = o_.now();
  ++s_.answered[r.Result];
  tally_.add(refused ? "" : done.kind, r.Result, std::chrono::duration<double>(o_.steadyNow() - taskStarted_).count());
  recent_.insert(recent_.begin(), std::move(done));
  if (recent_.size() > o_.keepRecent) recent_.resize(o_.keepRecent);
  s_.current.reset();
  s_.state = State::Idle;
  // While a task runs loopAlive() ignores this deadline, so after a 25 min task the one set before
  // it is long past; without a fresh one the idle loop would count as dead at once.
  deadline_ = o_.steadyNow() + o_.pollAllowance;
  changed(lock);
}

void LiveStatus::recovering(const std::string& id, WallClock::time_point since, const std::string& why) {
  std::unique_lock lock(mu_);
  s_.state = State::Recovering;
  s_.recovering = id;
  s_.recoveringSince = since;
  s_.lastError = why;
  changed(lock);
}

void LiveStatus::recovered() {
  std::unique_lock lock(mu_);
  if (s_.state != State::Recovering) return;
  s_.state = State::Idle;
  s_.recovering.clear();
  changed(lock);
}

void LiveStatus::halted(const std::string& why) {
  std::unique_lock lock(mu_);
  s_.state = State::Stopped;
  s_.current.reset();
  s_.lastError = why;
  changed(lock);
}

void LiveStatus::stopping() {
  if (Error e = notifier_.send("STOPPING=1"); e.failed()) log::logTextAt(log::Level::Warning, e.text());
}

void LiveStatus::progress(Duration allowance) {
  std::lock_guard lock(mu_);
  deadline_ = o_.steadyNow() + allowance;
}

bool LiveStatus::loopAlive() const {
  std::lock_guard lock(mu_);
  const auto now = o_.steadyNow();
  if (s_.state == State::Running) {
    // The last activity may belong to an earlier task: if it was 20 min ago and this task started
    // 1 min ago, 1 min counts against the allowance.
    auto lastSign = std::max(taskStarted_, o_.lastActivity());
    return now - lastSign < o_.taskAllowance;
  }
  return now < deadline_;
}

void LiveStatus::tick() {
  // loopAlive() locks mu_ itself, so it has to run before the lock below.
  if (notifier_.watchdog() && loopAlive()) static_cast<void>(notifier_.send("WATCHDOG=1"));
  std::unique_lock lock(mu_);
  // The whole picture, recent tasks included: the text must agree with the status file's.
  std::string text = statusText(snapshotLocked(), o_.now());
  if (text == lastSent_) return;
  lastSent_ = text;
  lock.unlock();
  static_cast<void>(notifier_.send("STATUS=" + systemd::statusMessage(text)));
}

StatusSnapshot LiveStatus::snapshot() const {
  std::lock_guard lock(mu_);
  return snapshotLocked();
}

metrics::TaskTally LiveStatus::tally() const {
  std::lock_guard lock(mu_);
  return tally_;
}

StatusSnapshot LiveStatus::snapshotLocked() const {
  StatusSnapshot s = s_;
  s.recent = recent_;
  s.updatedAt = o_.now();
  return s;
}

std::string LiveStatus::text() const { return statusText(snapshot(), o_.now()); }

// Call with mu_ held. It is held again on return, but other threads may have changed the state in
// between, so callers touch no state after it. lastSent_ is recorded before the send, so a failed
// send is not repeated until the text differs.
void LiveStatus::changed(std::unique_lock<std::mutex>& lock) {
  const StatusSnapshot s = snapshotLocked();
  const std::string text = statusText(s, s.updatedAt);
  const bool send = text != lastSent_;
  lastSent_ = text;
  // The number fixes the order of the pictures while mu_ is still held: if change 8 reaches the
  // file before change 7, written_ is 8 and 7 is dropped.
  const uint64_t seq = ++changes_;
  lock.unlock();
  // Outside the lock: a slow file system or socket never holds up the loop's marks.
  if (send) {
    if (Error e = notifier_.send("STATUS=" + systemd::statusMessage(text)); e.failed())
      log::logTextAt(log::Level::Warning, e.text());
  }
  if (!file_.empty()) {
    std::lock_guard write(writeMu_);
    // Two threads may change the status at once: an older picture never replaces a newer one.
    if (seq > written_) {
      written_ = seq;
      if (Error e = writeFileSafely(file_, toJson(s).dump(2) + "\n", 0640); e.failed())
        log::logTextAt(log::Level::Warning, "status file: " + e.text());
    }
  }
  lock.lock();
}

LiveStatus& liveStatus() {
  static LiveStatus live{LiveStatus::Options{}};
  return live;
}

}  // namespace mavrel::service
