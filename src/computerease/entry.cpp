/*
 * Fails the ComputerEase insert task it is given without reading its data.
 */
#include "computerease/entry.h"

namespace mavrel::computerease {

task::Result RunInsertTask(const task::Task& task) {
  return task.NewFailedTask("ComputerEase tasks are not supported by this build yet");
}

}  // namespace mavrel::computerease
