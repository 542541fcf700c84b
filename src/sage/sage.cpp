/*
 * Answers a task with a failed result and starts no import.
 */
#include "sage/sage.h"

namespace mavrel::sage {

task::Result RunInsert(const task::Task& task) {
  return task.NewFailedTask("Sage 300 CRE tasks are not supported by this build yet");
}

}  // namespace mavrel::sage
