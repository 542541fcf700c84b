#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/json.h"
#include "core/log.h"
#include "http/client.h"
#include "sage/sage.h"

namespace mavrel::sage {
namespace {

Error sysError(std::string_view op, const std::string& path, int err) {
  return Error::format("{} {}: {}", op, path, std::strerror(err));
}

// An import document far beyond any real one is refused rather than held in memory.
constexpr uint64_t kMaxDocumentBytes = 32ull << 20;

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// The document at a Sage task's download URL: {"data": {"csv": ..., "queryType": ...}}.
Expected<std::string> decodeCsv(std::string_view body) {
  auto doc = json::parse(body);
  if (!doc) return doc.error();
  json::Decoder d(*doc, "DownloadedFile");
  std::string csv, queryType;
  if (const Json* data = d.value("data"); data && !d.error()) {
    json::Decoder dd(*data, "DownloadedFile.data");
    dd.text("csv", csv);
    dd.text("queryType", queryType);
    d.fail(dd.error());
  }
  if (d.error()) return d.error();
  return csv;
}

}  // namespace

Error downloadFile(const std::string& path, const std::string& url) {
  // Only http(s) is fetched; refused before the import file is made.
  if (Error bad = http::checkURL(url)) return bad;
  Fd file;
  file.fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (file.fd < 0) return sysError("open", path, errno);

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
  std::string_view rest = *csv;
  while (!rest.empty()) {
    ssize_t n = ::write(file.fd, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return sysError("write", path, errno);
    rest.remove_prefix(static_cast<size_t>(n));
  }
  int fd = file.fd;
  file.fd = -1;
  if (::close(fd) != 0) return sysError("close", path, errno);
  return {};
}

}  // namespace mavrel::sage
