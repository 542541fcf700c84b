#include "updater/procedure.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "core/log.h"
#include "core/time_format.h"
#include "http/client.h"
#include "updater/gunzip.h"
#include "updater/manifest.h"
#include "updater/signature.h"

namespace mavrel::updater {
namespace {

// A manifest is a few hundred bytes.
constexpr uint64_t kMaxManifestBytes = 1 << 20;

Error sysError(std::string_view op, const std::string& path, int err) {
  return Error::format("{} {}: {}", op, path, std::strerror(err));
}

// Resolved once: after a swap the running image's link names the old build.
const Expected<std::string>& runningExecutable() {
  static const Expected<std::string> exe = []() -> Expected<std::string> {
    std::error_code ec;
    auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return Error::format("readlink /proc/self/exe: {}", ec.message());
    return p.string();
  }();
  return exe;
}

Error ensureFolder(const std::string& path) {
  if (::mkdir(path.c_str(), 0755) == 0) return {};
  int err = errno;
  struct stat st {};
  if (err == EEXIST && ::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    err = ENOTDIR;
  }
  return sysError("mkdir", path, err);
}

// Creates (or empties) `path` write-only with `mode` and writes `data`.
Error writeFile(const std::string& path, std::string_view data, mode_t mode) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return sysError("open", path, errno);
  size_t off = 0;
  while (off < data.size()) {
    ssize_t n = ::write(fd, data.data() + off, data.size() - off);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      ::close(fd);
      return sysError("write", path, err);
    }
    off += static_cast<size_t>(n);
  }
  if (::close(fd) != 0) return sysError("close", path, errno);
  return {};
}

Error removeFile(const std::string& path) {
  if (::unlink(path.c_str()) != 0) return sysError("remove", path, errno);
  return {};
}

// One path segment of a URL: everything but the unreserved characters is percent-encoded.
std::string escapeSegment(std::string_view s) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
                c == '.' || c == '~';
    if (keep) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// GET without a time limit, following redirects; only 200 is accepted.
// Bodies above `limit` are refused while they arrive.
Expected<std::string> fetch(const std::string& url, uint64_t limit) {
  http::Request req;
  req.url = url;
  req.maxBodyBytes = limit;
  auto resp = http::send(Context::background(), req);
  if (!resp) return resp.error();
  if (resp->status != 200) return Error::format("bad http status from {}: {}", url, resp->statusLine());
  return std::move(resp->body);
}

// The new build's file, written as it is inflated.
class NewBuildFile {
 public:
  explicit NewBuildFile(std::string path) : path_(std::move(path)) {}
  ~NewBuildFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!kept_) ::unlink(path_.c_str());
  }
  Error open() {
    fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0755);
    return fd_ < 0 ? sysError("open", path_, errno) : Error();
  }
  Error write(const unsigned char* data, size_t size) {
    while (size > 0) {
      ssize_t n = ::write(fd_, data, size);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return writeError_ = sysError("write", path_, errno);
      data += n;
      size -= static_cast<size_t>(n);
    }
    return {};
  }
  // Flushed to disk before the swap, so that a power cut cannot leave a
  // half-written executable under the agent's name.
  Error finish() {
    if (::fsync(fd_) != 0) return sysError("sync", path_, errno);
    int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) return sysError("close", path_, errno);
    return {};
  }
  // The file stays when the swap has taken it (or failed with it in place).
  void keep() { kept_ = true; }
  const Error& writeError() const { return writeError_; }

 private:
  std::string path_;
  int fd_ = -1;
  bool kept_ = false;
  Error writeError_;
};

}  // namespace

std::string quotedText(std::string_view s) {
  static const char* hex = "0123456789abcdef";
  std::string out = "\"";
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      // Keep a valid UTF-8 sequence as it is; escape a stray byte.
      size_t len = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
      bool valid = len > 0 && i + len <= s.size();
      for (size_t k = 1; valid && k < len; ++k) valid = (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80;
      if (valid) {
        out.append(s.substr(i, len));
        i += len;
        continue;
      }
      out += "\\x";
      out += hex[c >> 4];
      out += hex[c & 15];
      ++i;
      continue;
    }
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\a': out += "\\a"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\v': out += "\\v"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += "\\x";
          out += hex[c >> 4];
          out += hex[c & 15];
        } else {
          out += static_cast<char>(c);
        }
    }
    ++i;
  }
  return out + "\"";
}

Error runUpdateProcedure(const Options& o, const Action& onSuccess) {
  std::string exe = o.executable;
  if (exe.empty()) {
    const auto& running = runningExecutable();
    if (!running) return running.error();
    exe = *running;
  }
  const std::filesystem::path exePath(exe);
  const std::string dir = exePath.parent_path().string();
  const std::string name = exePath.filename().string();
  const std::string updateDir = dir + "/update";
  const std::string newPath = dir + "/." + name + ".new";
  const std::string oldPath = dir + "/." + name + ".old";

  if (Error e = ensureFolder(updateDir); e.failed()) return e;
  // Builds without a version stamp never update.
  if (o.version == "dev") return {};
  // The server's URL is checked before anything else is written (only http and https).
  if (Error e = http::checkURL(o.baseUrl); e.failed()) return e;

  // The swap needs to create files beside the executable.
  if (Error e = writeFile(newPath, "", 0755); e.failed()) return e;
  if (Error e = removeFile(newPath); e.failed()) return e;

  if (Error e = writeFile(updateDir + "/cktime", localRfc3339(o.now()), 0644); e.failed()) return e;

  const std::string manifestUrl = o.baseUrl + kCommandName + "/" + o.platform + ".json";
  auto body = fetch(manifestUrl, kMaxManifestBytes);
  if (!body) return body.error();
  auto info = decodeManifest(*body);
  if (!info) return info.error();
  // Checked before the version: a forged manifest must not even stop an update.
  if (Error e = verifyManifest(*info, o.platform, o.publicKey, o.now()); e.failed()) return e;
  if (info->Version == o.version) return {};

  const std::string buildUrl =
      o.baseUrl + kCommandName + "/" + escapeSegment(info->Version) + "/" + o.platform + ".gz";
  auto gz = fetch(buildUrl, o.maxBuildBytes);
  if (!gz) {
    log::line("update: fetching full binary,", gz.error().text());
    return gz.error();
  }
  NewBuildFile next(newPath);
  if (Error e = next.open(); e.failed()) return e;
  auto digest = gunzipWithDigest(
      *gz, [&](const unsigned char* data, size_t size) { return next.write(data, size); }, o.maxBuildBytes);
  if (!digest) {
    if (next.writeError().failed()) return next.writeError();
    log::line("update: fetching full binary,", digest.error().text());
    return digest.error();
  }
  if (std::string_view(reinterpret_cast<const char*>(digest->data()), digest->size()) != info->Sha256) {
    log::line("update: hash mismatch from full binary");
    return Error::msg("new build hash mismatch");
  }
  if (Error e = next.finish(); e.failed()) return e;

  // The swap: the running build moves aside, the new one takes its name, and
  // the old one comes back if that fails.
  ::unlink(oldPath.c_str());
  if (Error e = o.rename(exe, oldPath); e.failed()) return e;
  if (Error e = o.rename(newPath, exe); e.failed()) {
    if (Error r = o.rename(oldPath, exe); r.failed()) {
      next.keep();  // both builds stay on disk for a manual repair
      return Error::format("update and recovery errors: {} {}", quotedText(e.text()), quotedText(r.text()));
    }
    return e;
  }
  next.keep();
  ::unlink(oldPath.c_str());

  log::line("Update successful!");
  if (onSuccess) onSuccess();
  return {};
}

}  // namespace mavrel::updater
