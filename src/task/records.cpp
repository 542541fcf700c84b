#include "task/records.h"

#include <fmt/format.h>

#include "core/json_stream.h"
#include "core/redact.h"

namespace mavrel::task {
namespace {

Error decodeTextList(const Json* v, std::string_view what, std::vector<std::string>& out) {
  if (!v) return {};
  if (!v->is_array()) return Error::format("json: cannot unmarshal {} into field {} of type []string", json::kindName(*v), what);
  for (const auto& item : *v) {
    if (item.is_null()) {
      out.emplace_back();
      continue;
    }
    auto s = json::asText(item, what);
    if (!s) return s.error();
    out.push_back(std::move(*s));
  }
  return {};
}

}  // namespace

Result Task::NewFailedTask(std::string message) const {
  Result r;
  r.Id = Id;
  r.Result = kFailed;
  r.ErrorMessage = std::move(message);
  return r;
}

Expected<Task> decodeTask(const Json& doc) {
  Task t;
  json::Decoder d(doc, "Task");
  d.text("id", t.Id);
  d.text("type", t.Type);
  d.text("clientId", t.ClientId);
  d.text("entityType", t.EntityType);
  d.text("integrationType", t.IntegrationType);
  d.text("command", t.Command);
  if (const Json* c = d.value("commands"); c && d.error().ok()) {
    json::Decoder cd(*c, "Task.commands");
    if (cd.error().ok()) cd.fail(decodeTextList(cd.value("inserts"), "Task.commands.inserts", t.Commands.Inserts));
    if (cd.error().ok()) cd.fail(decodeTextList(cd.value("reverts"), "Task.commands.reverts", t.Commands.Reverts));
    d.fail(cd.error());
  }
  if (const Json* a = d.value("attachments"); a && d.error().ok()) {
    if (!a->is_array()) {
      d.typeError("attachments", *a, "[]AttachmentFile");
    } else {
      for (size_t i = 0; i < a->size() && d.error().ok(); ++i) {
        AttachmentFile f;
        json::Decoder fd((*a)[i], fmt::format("Task.attachments[{}]", i));
        fd.text("id", f.Id);
        fd.text("name", f.Name);
        fd.text("url", f.Url);
        d.fail(fd.error());
        t.Attachments.push_back(std::move(f));
      }
    }
  }
  d.raw("data", t.Data);
  d.text("uploadUrl", t.UploadUrl);
  d.text("downloadUrl", t.DownloadUrl);
  if (d.error().failed()) return d.error();
  return t;
}

namespace {

// `data` may be nearly all of a task of many MiB; as parsed JSON it would take
// several times that. It is left out of the parse (still checked as JSON)
// and copied once from the text, without its blanks.
class WithoutData : public json::Streaming {
 public:
  bool leaveOut(const std::vector<std::string>& keys) override { return keys.size() == 1 && keys[0] == "data"; }
  Error take(int, size_t, size_t, Json&&) override { return {}; }
};

}  // namespace

Expected<Task> parseTask(std::string_view body) {
  WithoutData withoutData;
  auto doc = json::parseStreaming(body, withoutData);
  if (!doc) return doc.error();
  auto t = decodeTask(*doc);
  if (!t) return t;
  if (!doc->is_object()) return t;
  if (auto data = json::rawMember(body, "data"); data && *data != "null") t->Data = json::compact(*data);
  return t;
}

std::string toJson(const Result& r) {
  Json j = Json::object();
  j["id"] = r.Id;
  j["result"] = r.Result;
  if (!r.ExternalId.empty()) j["externalId"] = r.ExternalId;
  if (!r.SupportedVersions.empty()) j["supportedVersions"] = r.SupportedVersions;
  j["errorMessage"] = r.ErrorMessage;
  j["version"] = r.Version;
  return j.dump(-1, ' ', false, Json::error_handler_t::replace);
}

Expected<Result> decodeResult(std::string_view body) {
  auto doc = json::parse(body);
  if (!doc) return doc.error();
  Result r;
  json::Decoder d(*doc, "Result");
  d.text("id", r.Id);
  d.text("result", r.Result);
  d.text("externalId", r.ExternalId);
  d.text("supportedVersions", r.SupportedVersions);
  d.text("errorMessage", r.ErrorMessage);
  d.text("version", r.Version);
  if (d.error().failed()) return d.error();
  return r;
}

namespace {

// The task line is for reading: a document of many MiB would only be cut by
// the journal anyway, and copying it into the line costs its size again.
constexpr size_t kDumpDataBytes = 64 << 10;

std::string shownData(std::string_view data) {
  if (data.size() <= kDumpDataBytes) return urlsWithoutQuery(data);
  size_t cut = kDumpDataBytes;
  // Not inside a UTF-8 sequence.
  while (cut > 0 && (static_cast<unsigned char>(data[cut]) & 0xC0) == 0x80) --cut;
  return urlsWithoutQuery(data.substr(0, cut)) + fmt::format("... ({} bytes)", data.size());
}

}  // namespace

std::string dump(const Task& t) {
  std::string attachments;
  for (const auto& a : t.Attachments) {
    if (!attachments.empty()) attachments += " ";
    attachments += fmt::format("{{{} {} {}}}", a.Id, a.Name, withoutQuery(a.Url));
  }
  // Presigned URLs carry their signatures in the query: the dump shows them without it.
  return fmt::format("{{{} {} {} {} {} {} {{[{}] [{}]}} [{}] {} {} {}}}", t.Id, t.Type, t.ClientId, t.EntityType,
                     t.IntegrationType, t.Command, fmt::join(t.Commands.Inserts, " "),
                     fmt::join(t.Commands.Reverts, " "), attachments, shownData(t.Data), withoutQuery(t.UploadUrl),
                     withoutQuery(t.DownloadUrl));
}

}  // namespace mavrel::task
