/*
 * Turns an inbound task body into a checked task, or an error with as much of the task as could be
 * read. Init runs checkTask first and goes to the download URL only when that passes. The fetched
 * document then replaces the task's working fields before the result is logged and returned.
 */
#include "task/init.h"

#include <unistd.h>

#include "core/log.h"
#include "http/client.h"

namespace mavrel::task {

namespace {
// The same bound as a task body received from the sync API.
constexpr uint64_t kMaxTaskDocumentBytes = 32ull << 20;
}  // namespace

Expected<Task> loadTaskFromUrl(const std::string& url) {
  http::Request req;
  req.url = url;
  req.maxBodyBytes = kMaxTaskDocumentBytes;
  auto resp = http::send(Context::background(), req);
  if (!resp) return resp.error();
  if (resp->status != 200) return Error::msg("bad status: " + resp->statusLine());
  return parseTask(resp->body);
}

InitResult checkTask(std::string_view body) {
  auto decoded = parseTask(body);
  if (!decoded) {
    // A document refused for its depth is still answered under its own id.
    if (decoded.error().is(json::errTooDeep())) {
      // The second decode sees only the top-level scalars, which nesting cannot make too deep.
      // Without an id there is nothing to answer under, so the plain error below is returned.
      if (auto top = decodeTask(json::topLevelScalars(body)); top && !top->Id.empty()) {
        return {std::move(*top), decoded.error()};
      }
    }
    return {std::nullopt, decoded.error()};
  }
  Task t = std::move(*decoded);
  if (t.Type != "QUERY" && t.Type != "INSERT") return {std::move(t), Error::msg("invalid task type")};
  if (t.Id.empty()) return {std::move(t), Error::msg("task id can't be empty")};
  return {std::move(t), {}};
}

InitResult Init(std::string_view body) {
  InitResult checked = checkTask(body);
  if (checked.error.failed()) return checked;
  Task t = std::move(*checked.task);
  if (!t.DownloadUrl.empty()) {
    auto loaded = loadTaskFromUrl(t.DownloadUrl);
    if (!loaded) return {std::move(t), Error::wrap("can't load task from url: ", loaded.error())};
    // Id, type, client, entity type and attachments stay those of the inbound body. These five are
    // overwritten even when the loaded ones are empty.
    t.Commands = std::move(loaded->Commands);
    t.Command = std::move(loaded->Command);
    t.UploadUrl = std::move(loaded->UploadUrl);
    t.Data = std::move(loaded->Data);
    t.IntegrationType = std::move(loaded->IntegrationType);
  }
  log::debugOut("[", getpid(), "] task:", dump(t));
  return {std::move(t), {}};
}

}  // namespace mavrel::task
