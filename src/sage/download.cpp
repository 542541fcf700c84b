#include "core/json.h"
#include "core/log.h"
#include "core/safe_file.h"
#include "http/client.h"
#include "sage/sage.h"

namespace mavrel::sage {
namespace {

// An import document far beyond any real one is refused rather than held in memory.
constexpr uint64_t kMaxDocumentBytes = 32ull << 20;

// The document at a Sage task's download URL: {"data": {"csv": ..., "queryType": ...}}.
Expected<std::string> decodeCsv(std::string_view body) {
  auto doc = json::parse(body);
  if (!doc) return doc.error();
  json::Decoder d(*doc, "DownloadedFile");
  std::string csv, queryType;
  if (const Json* data = d.value("data"); data && d.error().ok()) {
    json::Decoder dd(*data, "DownloadedFile.data");
    dd.text("csv", csv);
    dd.text("queryType", queryType);
    d.fail(dd.error());
  }
  if (d.error().failed()) return d.error();
  return csv;
}

}  // namespace

Error downloadFile(const std::string& path, const std::string& url) {
  // Only http(s) is fetched; refused before the import file is made.
  if (Error bad = http::checkURL(url); bad.failed()) return bad;
  // Written beside its name and renamed into place, readable by this user
  // only: the import file holds the customer's commitments, and the working
  // folder may be shared.
  auto file = StagedFile::create(path);
  if (!file) return file.error();

  http::Request req;
  req.url = url;
  req.maxBodyBytes = kMaxDocumentBytes;
  // The whole body is read within the exchange; a failure while it arrives is the exchange's error.
  auto resp = http::send(Context::background(), req);
  if (!resp) return resp.error();

  auto csv = decodeCsv(resp->body);
  if (!csv) {
    log::out("Error parsing JSON:", csv.error().text());
    return csv.error();
  }
  if (Error e = file->write(*csv); e.failed()) return e;
  return file->commit(0600);
}

}  // namespace mavrel::sage
