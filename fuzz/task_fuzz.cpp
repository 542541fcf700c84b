// A task message as the transports receive it: decoded into a task, then its
// `data` decoded the way dispatch hands it to the modules (ComputerEase and
// QuickBooks payloads). Properties: a task that decodes encodes back to a
// document that decodes to the same task; the id found by the scalar-only
// reading (used to answer a refused document) is the task's id; the result
// document sent back decodes to the same result; the log dump works.
#include <cstdint>
#include <string>

#include "check.h"
#include "computerease/writer/payload.h"
#include "quickbooks/quickbooks.h"
#include "task/records.h"

namespace {

using mavrel::Json;
using mavrel::task::Task;

Json encode(const Task& t) {
  Json j = Json::object();
  j["id"] = t.Id;
  j["type"] = t.Type;
  j["clientId"] = t.ClientId;
  j["entityType"] = t.EntityType;
  j["integrationType"] = t.IntegrationType;
  j["command"] = t.Command;
  j["commands"] = {{"inserts", t.Commands.Inserts}, {"reverts", t.Commands.Reverts}};
  Json a = Json::array();
  for (const auto& f : t.Attachments) a.push_back({{"id", f.Id}, {"name", f.Name}, {"url", f.Url}});
  j["attachments"] = a;
  if (!t.Data.empty()) j["data"] = Json::parse(t.Data);
  j["uploadUrl"] = t.UploadUrl;
  j["downloadUrl"] = t.DownloadUrl;
  return j;
}

// `data` is kept as its text without blanks, so the same value may be
// written differently ("1.50" and "1.5").
bool sameData(const std::string& a, const std::string& b) {
  if (a.empty() || b.empty()) return a == b;
  auto x = mavrel::json::parse(a), y = mavrel::json::parse(b);
  return x && y && *x == *y;
}

bool same(const Task& a, const Task& b) {
  if (a.Attachments.size() != b.Attachments.size()) return false;
  for (size_t i = 0; i < a.Attachments.size(); ++i) {
    const auto &x = a.Attachments[i], &y = b.Attachments[i];
    if (x.Id != y.Id || x.Name != y.Name || x.Url != y.Url) return false;
  }
  return a.Id == b.Id && a.Type == b.Type && a.ClientId == b.ClientId && a.EntityType == b.EntityType &&
         a.IntegrationType == b.IntegrationType && a.Command == b.Command && a.Commands.Inserts == b.Commands.Inserts &&
         a.Commands.Reverts == b.Commands.Reverts && sameData(a.Data, b.Data) && a.UploadUrl == b.UploadUrl &&
         a.DownloadUrl == b.DownloadUrl;
}

void checkPayloads(const Task& t) {
  // What the insert wrapper does with `data` for each module; neither may throw.
  auto ce = mavrel::computerease::parseData(t.Data);
  if (!ce) FUZZ_CHECK(!ce.error().text().empty(), "ComputerEase payload error without text");
  if (t.Data.empty()) FUZZ_CHECK(!ce, "an absent ComputerEase payload was accepted");
  auto qb = mavrel::quickbooks::decodeData(t.Data);
  if (!qb) FUZZ_CHECK(!qb.error().text().empty(), "QuickBooks payload error without text");
  if (t.Data.empty()) FUZZ_CHECK(static_cast<bool>(qb), "an absent QuickBooks payload was refused");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view body(reinterpret_cast<const char*>(data), size);
  auto task = mavrel::task::parseTask(body);
  Json top = mavrel::json::topLevelScalars(body);
  if (!task) {
    FUZZ_CHECK(!task.error().text().empty(), "task error without text");
    // A refused document is answered under whatever id its top level gives.
    auto scalars = mavrel::task::decodeTask(top);
    if (scalars) (void)mavrel::task::dump(*scalars);
    return 0;
  }
  const Task& t = *task;
  (void)mavrel::task::dump(t);

  auto scalars = mavrel::task::decodeTask(top);
  FUZZ_CHECK(static_cast<bool>(scalars), "the top-level scalars of a valid task do not decode");
  FUZZ_CHECK(scalars->Id == t.Id && scalars->Type == t.Type && scalars->ClientId == t.ClientId,
             "the top-level scalars give another id, type or client");

  // `data` is kept as JSON text that reads as the document's own `data`.
  if (!t.Data.empty()) {
    auto d = mavrel::json::parse(t.Data);
    FUZZ_CHECK(static_cast<bool>(d), "the kept data is not JSON");
    auto whole = mavrel::json::parse(body);
    const Json* member = whole ? mavrel::json::field(*whole, "data") : nullptr;
    FUZZ_CHECK(member && *member == *d, "the kept data is not the document's data");
  }

  auto again = mavrel::task::parseTask(encode(t).dump());
  FUZZ_CHECK(static_cast<bool>(again), "the re-encoded task does not decode");
  FUZZ_CHECK(same(t, *again), "the re-encoded task decodes differently");

  mavrel::task::Result r = t.NewFailedTask(t.Command);
  r.SupportedVersions = t.ClientId;
  r.Version = t.Type;
  auto back = mavrel::task::decodeResult(mavrel::task::toJson(r));
  FUZZ_CHECK(back && *back == r, "the result document does not decode to the same result");

  checkPayloads(t);
  return 0;
}
