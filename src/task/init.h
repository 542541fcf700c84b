#pragma once
// Parsing an inbound task document.
#include "task/records.h"

namespace mavrel::task {

// Parses and checks a task body; loads the rest of the task from its
// downloadUrl when one is given. On a failed check the task is returned
// beside the error (so the caller can report its id).
struct InitResult {
  std::optional<Task> task;
  Error error;
};
InitResult Init(std::string_view body);
// The same checks without the load from downloadUrl and without the task's
// log line (a dry run, which reaches no cloud).
InitResult checkTask(std::string_view body);

// Loads a task document from a URL (GET, no time limit, redirects followed).
Expected<Task> loadTaskFromUrl(const std::string& url);

}  // namespace mavrel::task
