#pragma once
// Stores an exported file at the upload URL the cloud named.
#include <string>

#include "core/error.h"

namespace mavrel::task {

// PUTs the file's content (streamed from the file, sent with its length) as
// application/octet-stream, without a time limit, following redirects. Any
// HTTP answer counts as stored: the status is not examined.
Error uploadFile(const std::string& path, const std::string& url);

}  // namespace mavrel::task
