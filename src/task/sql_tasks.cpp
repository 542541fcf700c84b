#include "task/sql_tasks.h"

namespace mavrel::task {

// Built by the generic SQL tasks work; until then the build says so plainly.
Result query(const Task& task) { return task.NewFailedTask("generic SQL query tasks are not supported by this build yet"); }
Result insert(const Task& task) { return task.NewFailedTask("generic SQL command tasks are not supported by this build yet"); }

}  // namespace mavrel::task
