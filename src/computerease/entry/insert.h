#pragma once
// The one entry of the ComputerEase module: opens the client's database,
// registers the statement dialect, fetches the task's attachments, checks that
// the database is usable, finds out whether the equipment module is installed
// and hands the task to the writer of its entity type. The database handle is
// this task's alone and is closed before `Insert` returns.
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "computerease/writer/payload.h"
#include "config/config.h"
#include "core/expected.h"
#include "sql/db.h"

namespace mavrel::computerease {

// Replaceable as a unit (tests point them at their own clients and databases).
using ClientConfigLookup = std::function<const config::ClientConfig*(const std::string& clientId)>;
using DBOpener = std::function<Expected<std::shared_ptr<sql::DB>>(std::string_view driver, std::string_view dsn)>;
extern ClientConfigLookup getClientConfig;
extern DBOpener dbOpen;
// Stores the task's attachments before anything is written (default:
// DownloadAttachments). A dry run replaces it to only report them.
using AttachmentFetcher = std::function<Error(const std::string& dataFolder, const std::string& downloadPath,
                                              const std::vector<AttachmentFile>& attachments)>;
extern AttachmentFetcher fetchAttachments;

Result Insert(const Task& task);

}  // namespace mavrel::computerease
