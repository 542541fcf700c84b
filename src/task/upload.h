#pragma once
// Stores an exported file at the upload URL the cloud named.
#include <string>

#include "core/error.h"

namespace mavrel::task {

// PUTs the file's content (streamed from the file, sent with its length) as
// application/octet-stream, without a time limit, following redirects. Only
// a 2xx answer counts as stored; any other fails with "upload failed with
// status %d %s" (the code, then the status line).
Error uploadFile(const std::string& path, const std::string& url);

}  // namespace mavrel::task
