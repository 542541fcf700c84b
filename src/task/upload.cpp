#include "task/upload.h"

#include "core/log.h"
#include "http/client.h"

namespace mavrel::task {

Error uploadFile(const std::string& path, const std::string& url) {
  if (Error e = http::checkURL(url); e.failed()) {
    log::out("Failed to create request object" + e.text());
    return e;
  }
  http::Request req;
  req.method = "PUT";
  req.url = url;
  req.headers = {{"Content-Type", "application/octet-stream"}};
  // Streamed rather than read into memory first: the same bytes go out, but
  // memory does not grow with the export's size.
  req.bodyFile = path;
  req.followRedirects = true;
  auto resp = http::send(Context::background(), req);
  if (!resp) {
    log::out("Failed to upload file to request object" + resp.error().text());
    return resp.error();
  }
  // A refused PUT (an expired presigned URL, a server error) stored nothing:
  // reporting it as done would lose the export without a trace.
  if (resp->status < 200 || resp->status > 299)
    return Error::format("upload failed with status {} {}", resp->status, resp->statusLine());
  return {};
}

}  // namespace mavrel::task
