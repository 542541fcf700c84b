#include "core/safe_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <random>
#include <tuple>

namespace mavrel {
namespace {

constexpr int kCreateAttempts = 100;

std::string randomLetters(size_t n) {
  static constexpr char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  thread_local std::mt19937_64 rng{std::random_device{}()};
  std::uniform_int_distribution<size_t> pick(0, sizeof(letters) - 2);
  std::string out(n, 'x');
  for (auto& c : out) c = letters[pick(rng)];
  return out;
}

// A new file in the open folder; nothing that exists under the chosen name,
// a link included, is opened.
int openExclusive(int dirFd, std::string_view prefix, std::string_view suffix, std::string& name) {
  for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
    name = std::string(prefix) + randomLetters(12) + std::string(suffix);
    int fd = ::openat(dirFd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

std::pair<std::string, std::string> splitPath(const std::string& path) {
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return {".", path};
  return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

Error writeAll(int fd, std::string_view data, const std::string& path) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fileError("write", path, errno);
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

}  // namespace

Error fileError(std::string_view op, const std::string& path, int err) {
  std::string why = std::strerror(err);
  if (!why.empty()) why[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(why[0])));
  return Error::format("{} {}: {}", op, path, why);
}

mode_t defaultFileMode() {
  // Read rather than set-and-restore: umask() would change it for every thread meanwhile.
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("Umask:", 0) == 0) return 0666 & ~static_cast<mode_t>(std::stoul(line.substr(6), nullptr, 8));
  }
  return 0644;
}

Expected<int> createExclusive(const std::string& folder, std::string_view prefix, std::string_view suffix,
                              std::string& path) {
  int dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd < 0) return fileError("open", folder + "/" + std::string(prefix) + "*" + std::string(suffix), errno);
  std::string name;
  int fd = openExclusive(dirFd, prefix, suffix, name);
  int err = errno;
  ::close(dirFd);
  if (fd < 0) return fileError("open", folder + "/" + name, err);
  path = folder + "/" + name;
  return fd;
}

Expected<StagedFile> StagedFile::create(const std::string& target) {
  StagedFile f;
  f.target_ = target;
  std::tie(f.folder_, f.name_) = splitPath(target);
  if (f.name_.empty() || f.name_ == "." || f.name_ == "..") return fileError("open", target, EISDIR);
  f.dirFd_ = ::open(f.folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (f.dirFd_ < 0) return fileError("open", target, errno);
  // A hidden name that no reader of the folder takes for a finished file.
  f.fd_ = openExclusive(f.dirFd_, ".", ".part", f.tempName_);
  if (f.fd_ < 0) {
    f.tempName_.clear();
    return fileError("open", target, errno);
  }
  return f;
}

StagedFile::StagedFile(StagedFile&& o) noexcept
    : dirFd_(o.dirFd_), fd_(o.fd_), folder_(std::move(o.folder_)), name_(std::move(o.name_)),
      tempName_(std::move(o.tempName_)), target_(std::move(o.target_)) {
  o.dirFd_ = -1;
  o.fd_ = -1;
  o.tempName_.clear();
}

StagedFile::~StagedFile() {
  if (fd_ >= 0) ::close(fd_);
  if (dirFd_ >= 0) {
    if (!tempName_.empty()) ::unlinkat(dirFd_, tempName_.c_str(), 0);
    ::close(dirFd_);
  }
}

std::string StagedFile::tempPath() const { return folder_ + "/" + tempName_; }

Error StagedFile::write(std::string_view data) {
  if (fd_ < 0) return fileError("write", target_, EBADF);
  return writeAll(fd_, data, target_);
}

Error StagedFile::commit(mode_t mode) {
  if (fd_ < 0) return fileError("write", target_, EBADF);
  if (::fchmod(fd_, mode) != 0) return fileError("chmod", target_, errno);
  // On disk before the name points at it: a power cut leaves the old file or the new one.
  if (::fsync(fd_) != 0) return fileError("write", target_, errno);
  int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) return fileError("close", target_, errno);
  if (::renameat(dirFd_, tempName_.c_str(), dirFd_, name_.c_str()) != 0) return fileError("rename", target_, errno);
  tempName_.clear();
  return {};
}

Error writeFileSafely(const std::string& target, std::string_view data, mode_t mode) {
  auto file = StagedFile::create(target);
  if (!file) return file.error();
  if (Error e = file->write(data)) return e;
  return file->commit(mode);
}

}  // namespace mavrel
