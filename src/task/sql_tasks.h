#pragma once
// Generic SQL tasks: a QUERY exported as CSV and uploaded, an INSERT run as one batch.
#include <functional>
#include <string>

#include "config/config.h"
#include "task/records.h"

namespace mavrel::task {

Result query(const Task& task);
Result insert(const Task& task);

// The client entry for a client id (default: config::GetClientConfig). Tests replace it.
using ClientConfigFn = std::function<const config::ClientConfig*(const std::string& clientID)>;
extern ClientConfigFn getClientConfig;

// Stores a QUERY's export at the task's upload URL (default: uploadFile). A
// dry run replaces it to only report the export.
using UploadFn = std::function<Error(const std::string& path, const std::string& url)>;
extern UploadFn uploadExport;

}  // namespace mavrel::task
