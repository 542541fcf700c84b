#pragma once
// The task and result documents exchanged with the cloud over every transport.
#include <string>
#include <vector>

#include "core/expected.h"
#include "core/json.h"

namespace mavrel::task {

struct AttachmentFile {
  std::string Id;
  std::string Name;
  std::string Url;
};

struct CommandLists {
  std::vector<std::string> Inserts;
  std::vector<std::string> Reverts;
};

struct Result;

struct Task {
  std::string Id;
  std::string Type;
  std::string ClientId;
  std::string EntityType;
  std::string IntegrationType;
  std::string Command;
  CommandLists Commands;
  std::vector<AttachmentFile> Attachments;
  std::string Data;  // the raw "data" value as compact JSON text; empty when absent or null
  std::string UploadUrl;
  std::string DownloadUrl;

  // id, "FAILED", the message; other fields empty.
  Result NewFailedTask(std::string message) const;
};

struct Result {
  std::string Id;
  std::string Result;
  std::string ExternalId;
  std::string SupportedVersions;
  std::string ErrorMessage;
  std::string Version;

  bool operator==(const struct Result&) const = default;
};

inline constexpr const char* kSuccess = "SUCCESS";
inline constexpr const char* kFailed = "FAILED";

// Decodes a task document (keys matched without regard to case).
Expected<Task> decodeTask(const Json& doc);
Expected<Task> parseTask(std::string_view body);

// Compact JSON with keys in wire order; externalId and supportedVersions are
// left out when empty, errorMessage is always present.
std::string toJson(const Result& r);
// The reverse, for transports' peers and tests.
Expected<Result> decodeResult(std::string_view body);

// One-line dump of the task's fields in declared order (for the task log line).
// URLs are shown without their query strings, also those inside `data`; a
// `data` above 64 KiB is shown up to there, then "... (<size> bytes)".
std::string dump(const Task& t);

}  // namespace mavrel::task
