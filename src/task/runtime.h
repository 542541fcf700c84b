#pragma once
// Everything a task reaches outside its own code: the client entry, the
// client's database, the attachment files and the export's upload, the
// QuickBooks exchange, the clock and the end of the process. The host builds
// one for the service; the dry run builds its own, which reaches only its
// rollback-only transaction and records what would have left the machine;
// tests hand in theirs. A module takes it as a parameter and never reaches for
// a replaceable global, so that nothing a run does escapes the runtime it was
// given.
//
// Every member is set by whoever builds one (`service::serviceRuntime()` for
// the agent); a member left empty is a programming error. The functions are
// called from the task's thread; they own nothing of the caller's.
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/expected.h"
#include "task/records.h"

namespace mavrel::config {
struct ClientConfig;
}
namespace mavrel::sql {
class DB;
}

namespace mavrel::task {

// What QuickBooks answers to a qbXML request.
struct QBXMLReply {
  std::string Versions;  // the qbXML versions QuickBooks supports
  std::string Response;  // the qbXML response
};

struct Runtime {
  // The client entry for a task's client id; null when there is none.
  std::function<const config::ClientConfig*(const std::string& clientId)> clientConfig{};
  // A database handle for the driver and connection text (it may connect lazily).
  std::function<Expected<std::shared_ptr<sql::DB>>(std::string_view driver, std::string_view dsn)> openDatabase{};
  // Stores a document's attachments into `downloadPath`, below `dataFolder`,
  // before anything is written.
  std::function<Error(const std::string& dataFolder, const std::string& downloadPath,
                      const std::vector<AttachmentFile>& attachments)>
      fetchAttachments{};
  // Stores a query's export (the file at `path`) at the task's upload URL.
  std::function<Error(const std::string& path, const std::string& url)> uploadExport{};
  // The exchange with QuickBooks.
  std::function<Expected<QBXMLReply>(const std::string& request)> exchangeQBXML{};
  // The wall clock.
  std::function<std::chrono::system_clock::time_point()> now{};
  // Ends the process with the status, without unwinding.
  std::function<void(int)> exit{};
};

}  // namespace mavrel::task
