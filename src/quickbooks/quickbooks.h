#pragma once
// QuickBooks Desktop hand-off: qbXML requests for QUERY and INSERT tasks. The
// exchange with QuickBooks itself goes through the replaceable processQBXML.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/expected.h"
#include "task/records.h"

namespace mavrel::quickbooks {

struct AgentData {
  int64_t WaitTimeoutSeconds = 0;
};

// The task's "data": accepted and carried; nothing in it is used by this build.
struct Data {
  std::vector<task::AttachmentFile> Attachments;
  AgentData agentData;
};

struct Task {
  std::string Id;
  std::string Type;
  std::string ClientId;
  std::string Command;
  std::string EntityType;
  std::string IntegrationType;
  Data data;
  std::string UploadUrl;
  std::string DownloadUrl;
};

struct Result {
  std::string Id;
  std::string Result;
  std::string ExternalId;
  std::string SupportedVersions;
  std::string ErrorMessage;
  std::string Version;
};

// What QuickBooks answers to a qbXML request.
struct QBXMLReply {
  std::string Versions;  // the qbXML versions QuickBooks supports
  std::string Response;  // the qbXML response
};

// The exchange with QuickBooks; replaceable as a unit. Default: ProcessQBXML.
extern std::function<Expected<QBXMLReply>(const std::string& request)> processQBXML;
// Ends the process (ProcessQBXML uses it); replaceable for tests.
extern std::function<void(int)> exitProcess;

// This platform has no QuickBooks connection: logs "ProcessQBXML is not
// implemented on this platform" and ends the process with status 1.
Expected<QBXMLReply> ProcessQBXML(const std::string& request);

Result Insert(const Task& task);
Result Query(const Task& task);

// PUT of the file's content to `url` (Content-Type application/octet-stream,
// no time limit); any status outside 2xx is an error.
Error uploadFile(const std::string& path, const std::string& url);

// The payload of the task's "data" (blank text = empty payload).
Expected<Data> decodeData(std::string_view data);

// Task-level entries used by the dispatcher.
task::Result RunQuery(const task::Task& task);
// Decodes the payload from the task's data (a failure logs "Error: <error>"
// and fails the task) and runs the insert.
task::Result RunInsert(const task::Task& task);

}  // namespace mavrel::quickbooks
