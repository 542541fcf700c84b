#include "core/log.h"
#include "quickbooks/quickbooks.h"

namespace mavrel::quickbooks {
namespace {

task::Result toTaskResult(const Result& m) {
  task::Result r;
  r.Id = m.Id;
  r.Result = m.Result;
  r.ExternalId = m.ExternalId;
  r.SupportedVersions = m.SupportedVersions;
  r.ErrorMessage = m.ErrorMessage;
  r.Version = m.Version;
  return r;
}

Task moduleTask(const task::Task& t) {
  Task q;
  q.Id = t.Id;
  q.Type = t.Type;
  q.ClientId = t.ClientId;
  q.Command = t.Command;
  q.EntityType = t.EntityType;
  q.IntegrationType = t.IntegrationType;
  return q;
}

}  // namespace

task::Result RunQuery(const task::Task& t) {
  Task q = moduleTask(t);
  q.UploadUrl = t.UploadUrl;
  q.DownloadUrl = t.DownloadUrl;
  return toTaskResult(Query(q));
}

task::Result RunInsert(const task::Task& t) {
  auto data = decodeData(t.Data);
  if (!data) {
    log::line("Error:", data.error().text());
    return t.NewFailedTask(data.error().text());
  }
  Task q = moduleTask(t);
  q.data = std::move(*data);
  return toTaskResult(Insert(q));
}

}  // namespace mavrel::quickbooks
