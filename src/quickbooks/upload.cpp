/*
 * Sends one local file as the body of an HTTP PUT and turns both a failed exchange and an
 * unwelcome status into an error.
 */
#include "core/log.h"
#include "http/client.h"
#include "quickbooks/quickbooks.h"

namespace mavrel::quickbooks {

Error uploadFile(const std::string& path, const std::string& url) {
  http::Request req;
  req.method = "PUT";
  req.url = url;
  // Streamed from the file and sent with its length.
  req.bodyFile = path;
  req.headers = {{"Content-Type", "application/octet-stream"}};
  auto resp = http::send(Context::background(), req);
  if (!resp) {
    log::out("Failed to upload file to request object" + resp.error().text());
    return resp.error();
  }
  // A response that arrived can still be a refusal: 204 passes, 302 and 403 do not.
  if (resp->status < 200 || resp->status > 299)
    return Error::format("upload failed with status {} {}", resp->status, resp->statusLine());
  return {};
}

}  // namespace mavrel::quickbooks
