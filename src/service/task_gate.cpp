/*
 * One mutex guards the flags and the owner, so closing and starting cannot interleave: enter()
 * either precedes drain(), which then sees the task, or returns false.
 */
#include "service/task_gate.h"

namespace mavrel::service {

bool TaskGate::enter() {
  std::lock_guard lock(mu_);
  if (closed_) return false;
  busy_ = true;
  owner_ = std::this_thread::get_id();
  return true;
}

void TaskGate::leave() {
  {
    std::lock_guard lock(mu_);
    busy_ = false;
    owner_ = {};
  }
  idle_.notify_all();
}

bool TaskGate::drain(Duration limit) {
  std::unique_lock lock(mu_);
  closed_ = true;
  // Waiting here would hold up the very leave() it waits for.
  if (busy_ && owner_ == std::this_thread::get_id()) return false;
  return idle_.wait_for(lock, limit, [this] { return !busy_; });
}

bool TaskGate::busy() const {
  std::lock_guard lock(mu_);
  return busy_;
}

void TaskGate::reset() {
  std::lock_guard lock(mu_);
  closed_ = false;
}

TaskGate& taskGate() {
  static TaskGate gate;
  return gate;
}

}  // namespace mavrel::service
