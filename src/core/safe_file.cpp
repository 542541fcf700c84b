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

Expected<Folder> Folder::open(const std::string& root, std::string_view below) {
  Folder f;
  f.path_ = root;
  f.root_ = root;
  f.below_ = below;
  f.fd_ = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (f.fd_ < 0) return fileError("open", root, errno);
  const std::string whole = below.empty() ? root : root + "/" + std::string(below);
  std::string walked = root;
  while (!below.empty()) {
    const size_t slash = below.find('/');
    const std::string element(below.substr(0, slash));
    below = slash == std::string_view::npos ? std::string_view() : below.substr(slash + 1);
    if (element.empty() || element == ".") continue;
    walked += "/" + element;
    if (element == "..") return fileError("open", walked, EACCES);
    // O_NOFOLLOW refuses a link only as the last element, so each element is its own step.
    const int next = ::openat(f.fd_, element.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0) {
      const int err = errno;
      struct stat st {};
      if (::fstatat(f.fd_, element.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
        return Error::format("refusing folder {}: {} is a link", whole, walked);
      return fileError("open", walked, err);
    }
    ::close(f.fd_);
    f.fd_ = next;
  }
  f.path_ = walked;
  return f;
}

Folder::Folder(Folder&& o) noexcept
    : fd_(o.fd_), path_(std::move(o.path_)), root_(std::move(o.root_)), below_(std::move(o.below_)) {
  o.fd_ = -1;
}

Error Folder::checkStillThere() const {
  auto again = open(root_, below_);
  struct stat mine {}, now {};
  if (again && ::fstat(fd_, &mine) == 0 && ::fstat(again->fd(), &now) == 0 && mine.st_dev == now.st_dev &&
      mine.st_ino == now.st_ino)
    return {};
  return Error::format("the folder {} was replaced while in use", path_);
}

Folder::~Folder() {
  if (fd_ >= 0) ::close(fd_);
}

Expected<StagedFile> StagedFile::create(const Folder& folder, const std::string& name) {
  StagedFile f;
  f.folder_ = folder.path();
  f.name_ = name;
  f.target_ = folder.path() + "/" + name;
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos)
    return fileError("open", f.target_, EINVAL);
  f.dirFd_ = ::fcntl(folder.fd(), F_DUPFD_CLOEXEC, 0);
  if (f.dirFd_ < 0) return fileError("open", f.target_, errno);
  f.fd_ = openExclusive(f.dirFd_, ".", ".part", f.tempName_);
  if (f.fd_ < 0) {
    f.tempName_.clear();
    return fileError("open", f.target_, errno);
  }
  return f;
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
    : dirFd_(o.dirFd_), fd_(o.fd_), size_(o.size_), folder_(std::move(o.folder_)), name_(std::move(o.name_)),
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
  size_ += data.size();
  return writeAll(fd_, data, target_);
}

Error StagedFile::commit(mode_t mode, Overwrite overwrite) {
  if (fd_ < 0) return fileError("write", target_, EBADF);
  if (::fchmod(fd_, mode) != 0) return fileError("chmod", target_, errno);
  // On disk before the name points at it: a power cut leaves the old file or the new one.
  if (::fsync(fd_) != 0) return fileError("write", target_, errno);
  int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) return fileError("close", target_, errno);
  if (overwrite == Overwrite::Refuse) {
    // linkat never replaces: an existing name (a file or a link planted meanwhile) fails it.
    if (::linkat(dirFd_, tempName_.c_str(), dirFd_, name_.c_str(), 0) != 0) return fileError("create", target_, errno);
    ::unlinkat(dirFd_, tempName_.c_str(), 0);
    tempName_.clear();
    return {};
  }
  if (::renameat(dirFd_, tempName_.c_str(), dirFd_, name_.c_str()) != 0) return fileError("rename", target_, errno);
  tempName_.clear();
  return {};
}

Error writeFileSafely(const std::string& target, std::string_view data, mode_t mode) {
  auto file = StagedFile::create(target);
  if (!file) return file.error();
  if (Error e = file->write(data); e.failed()) return e;
  return file->commit(mode);
}

}  // namespace mavrel
