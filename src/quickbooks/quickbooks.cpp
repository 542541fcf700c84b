#include "quickbooks/quickbooks.h"

namespace mavrel::quickbooks {

task::Result RunQuery(const task::Task& task) {
  return task.NewFailedTask("QuickBooks Desktop tasks are not supported by this build yet");
}
task::Result RunInsert(const task::Task& task) {
  return task.NewFailedTask("QuickBooks Desktop tasks are not supported by this build yet");
}

}  // namespace mavrel::quickbooks
