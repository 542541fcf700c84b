#pragma once
// The task in progress, as seen by the ways the agent ends itself or is ended:
// a stop request, the restart after an update, a failed update check. The
// writers use no transactions, so a process ended in the middle of a task
// leaves a half-written document; these ways first close the gate (no new
// task starts) and wait, bounded, for the task in progress to finish.
#include <condition_variable>
#include <mutex>
#include <thread>

#include "core/duration.h"

namespace mavrel::service {

class TaskGate {
 public:
  // Marks the start of a task on the calling thread; false once the gate is
  // closed, and the task must then not start.
  bool enter();
  void leave();
  // Closes the gate and waits until no task is in progress or `limit` has
  // passed; true when none is in progress. Called from the task's own thread
  // it does not wait for that task.
  bool drain(Duration limit);
  bool busy() const;
  // Opens the gate again (tests).
  void reset();

 private:
  mutable std::mutex mu_;
  std::condition_variable idle_;
  bool busy_ = false;
  bool closed_ = false;
  std::thread::id owner_;
};

// The gate of the process's one task loop.
TaskGate& taskGate();

}  // namespace mavrel::service
