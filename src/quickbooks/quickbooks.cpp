/*
 * Runs QBXML tasks through the exchange function the runtime supplies and turns each failure into
 * a failed task result. An insert only needs the exchange to succeed, and its reply goes to the
 * log. A query also writes the response to a temporary file, uploads that file and reports the
 * versions from the reply. The direct processing entry point only logs, calls the given exit
 * function and returns an error.
 */
#include "quickbooks/quickbooks.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "core/log.h"
#include "core/safe_file.h"

namespace mavrel::quickbooks {

Expected<QBXMLReply> ProcessQBXML(const std::string&, const std::function<void(int)>& exit) {
  log::line("ProcessQBXML is not implemented on this platform");
  exit(1);
  // Reached only when the exit was replaced.
  return Error::msg("ProcessQBXML is not implemented on this platform");
}

namespace {

task::Result succeeded(const task::Task& t) {
  task::Result r;
  r.Id = t.Id;
  r.Result = task::kSuccess;
  return r;
}

Error sysError(std::string_view op, const std::string& path, int err) {
  return Error::format("{} {}: {}", op, path, std::strerror(err));
}

// A new "*.data" file in TMPDIR (else /tmp), closed and removed when the
// object goes. Created exclusively and readable by this user only: the
// response is the customer's data, and nothing planted in a shared temporary
// folder is opened instead.
class TempDataFile {
 public:
  // Runs on each return from Query, early ones included, so the response does not stay on disk.
  // After a failed create both members still have to be checked: there may be no descriptor.
  ~TempDataFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  Error create() {
    const char* dir = std::getenv("TMPDIR");
    // A TMPDIR that is set but empty counts as unset. The call also fills path_, which the later
    // steps and the destructor use.
    auto fd = createExclusive(dir && *dir ? dir : "/tmp", "", ".data", path_);
    if (!fd) return fd.error();
    fd_ = *fd;
    return {};
  }
  Error write(std::string_view data) {
    // One write may take only part of the data: if 4096 of 10000 bytes go out, the next round
    // starts at the remaining 5904. A signal before anything was written just repeats the call.
    while (!data.empty()) {
      ssize_t n = ::write(fd_, data.data(), data.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return sysError("write", path_, errno);
      data.remove_prefix(static_cast<size_t>(n));
    }
    return {};
  }
  Error rewind() {
    if (::lseek(fd_, 0, SEEK_SET) < 0) return sysError("seek", path_, errno);
    return {};
  }
  Error close() {
    int fd = fd_;
    // Cleared before the call, so the destructor does not close the same number again, even when
    // this close reports an error.
    fd_ = -1;
    if (::close(fd) != 0) return sysError("close", path_, errno);
    return {};
  }
  const std::string& path() const { return path_; }

 private:
  int fd_ = -1;
  std::string path_;
};

}  // namespace

task::Result Insert(const task::Runtime& rt, const task::Task& t) {
  if (t.Command.empty()) return t.NewFailedTask("No QBXML data provided");
  auto reply = rt.exchangeQBXML(t.Command);
  if (!reply) return t.NewFailedTask(reply.error().text());
  log::line("Versions:", reply->Versions);
  log::debugLine("OutputData:", reply->Response);
  return succeeded(t);
}

task::Result Query(const task::Runtime& rt, const task::Task& t) {
  log::line("EntityType:", t.EntityType, ", IntegrationType:", t.IntegrationType);
  if (t.Command.empty()) return t.NewFailedTask("No QBXML data provided");
  auto reply = rt.exchangeQBXML(t.Command);
  if (!reply) return t.NewFailedTask(reply.error().text());

  // Must outlive the upload, which is given the path and not the descriptor.
  TempDataFile file;
  if (Error e = file.create(); e.failed()) return t.NewFailedTask(e.text());
  if (Error e = file.write(reply->Response); e.failed()) return t.NewFailedTask(e.text());
  if (Error e = file.rewind(); e.failed()) return t.NewFailedTask(e.text());
  if (Error e = uploadFile(file.path(), t.UploadUrl); e.failed()) return t.NewFailedTask(e.text());
  // A failed close fails the task although the upload has already succeeded.
  if (Error e = file.close(); e.failed()) return t.NewFailedTask(e.text());

  task::Result r = succeeded(t);
  r.SupportedVersions = reply->Versions;
  return r;
}

}  // namespace mavrel::quickbooks
