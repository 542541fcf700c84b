#pragma once
// QuickBooks Desktop hand-off: qbXML requests for QUERY and INSERT tasks. The
// exchange with QuickBooks itself goes through the runtime.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/expected.h"
#include "task/records.h"
#include "task/runtime.h"

namespace mavrel::quickbooks {

struct AgentData {
  int64_t WaitTimeoutSeconds = 0;
};

// The task's "data": accepted and carried; nothing in it is used by this build.
struct Data {
  std::vector<task::AttachmentFile> Attachments;
  AgentData agentData;
};

// What QuickBooks answers to a qbXML request.
using QBXMLReply = task::QBXMLReply;

// This platform has no QuickBooks connection: logs "ProcessQBXML is not
// implemented on this platform" and ends the process with status 1 through
// `exit` (the runtime's exchange on this platform).
Expected<QBXMLReply> ProcessQBXML(const std::string& request, const std::function<void(int)>& exit);

// The exchange with QuickBooks goes through the runtime's exchangeQBXML; a
// QUERY's answer leaves through uploadFile.
task::Result Query(const task::Runtime& rt, const task::Task& task);
// Decodes the payload from the task's data (a failure logs "Error: <error>"
// and fails the task) and hands the task's qbXML to QuickBooks.
task::Result RunInsert(const task::Runtime& rt, const task::Task& task);
task::Result Insert(const task::Runtime& rt, const task::Task& task);

// PUT of the file's content to `url` (Content-Type application/octet-stream,
// no time limit); any status outside 2xx is an error.
Error uploadFile(const std::string& path, const std::string& url);

// The payload of the task's "data" (blank text = empty payload).
Expected<Data> decodeData(std::string_view data);

}  // namespace mavrel::quickbooks
