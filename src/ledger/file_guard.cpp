/*
 * Decides whether a ledger path may be used and holds it for one process. The ownership check
 * looks at the folder and the files by path and returns the first objection; the lock opens the
 * file and keeps the descriptor, whose closing releases it. When the lock is taken elsewhere, the
 * device and inode of the file just opened lead to the holder's name in the kernel's lock table.
 */
#include "ledger/file_guard.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

namespace mavrel::ledger {
namespace {

std::string userName(uid_t uid) {
  if (const passwd* p = ::getpwuid(uid)) return p->pw_name;
  return "uid " + std::to_string(uid);
}

std::string folderOf(const std::string& path) {
  const std::filesystem::path parent = std::filesystem::path(path).parent_path();
  return parent.empty() ? std::string(".") : parent.string();
}

// Empty when the path (which exists) is safe for user `me`.
std::string looseness(const struct stat& st, uid_t me) {
  if (st.st_uid != me && st.st_uid != 0)
    return "it belongs to " + userName(st.st_uid) + ", not to " + userName(me) + " or root";
  // Write access for others is named before the group's: 0666 reads "every user", 0664 "its
  // group".
  if (st.st_mode & (S_IWGRP | S_IWOTH))
    return fmt::format("its mode {:04o} lets {} write it", st.st_mode & 07777,
                       (st.st_mode & S_IWOTH) ? "every user" : "its group");
  return "";
}

}  // namespace

uid_t ledgerUser(const std::string& path) {
  struct stat st {};
  // Only root looks at the folder's owner; if the folder cannot be examined, root itself is the
  // answer.
  if (::geteuid() == 0 && ::stat(folderOf(path).c_str(), &st) == 0) return st.st_uid;
  return ::geteuid();
}

Error checkOwnership(const std::string& path, std::optional<uid_t> user) {
  const uid_t me = user.value_or(::geteuid());
  const std::string folder = folderOf(path);
  struct stat st {};
  if (::stat(folder.c_str(), &st) == 0) {
    if (std::string why = looseness(st, me); !why.empty())
      return Error::format("task ledger {}: its folder {} is refused: {} (another user could replace the ledger)", path,
                           folder, why);
  }
  for (const std::string& p : {path, path + "-wal", path + "-shm"}) {
    // lstat sees a symbolic link itself, so a link fails the regular-file test; a file not there
    // yet is passed over.
    if (::lstat(p.c_str(), &st) != 0) continue;
    if (!S_ISREG(st.st_mode)) return Error::format("task ledger {}: {} is not a regular file", path, p);
    if (std::string why = looseness(st, me); !why.empty())
      return Error::format("task ledger {}: {} is refused: {} (its recorded undo would run as this agent)", path, p,
                           why);
  }
  return {};
}

FileLock& FileLock::operator=(FileLock&& o) noexcept {
  if (this != &o) {
    // The lock held so far is released before the other's descriptor is taken over; the source
    // keeps -1, so its destructor closes nothing.
    if (fd_ >= 0) ::close(fd_);
    fd_ = o.fd_;
    o.fd_ = -1;
  }
  return *this;
}

FileLock::~FileLock() {
  if (fd_ >= 0) ::close(fd_);
}

Expected<FileLock> FileLock::take(const std::string& path) {
  // O_CLOEXEC keeps a program started later from inheriting the descriptor, and with it the lock.
  int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return Error::format("task ledger {}: cannot be written: {}", path, std::strerror(errno));
  // Owns the descriptor from here, so the error returns below close it.
  FileLock lock(fd);
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int err = errno;
    if (err != EWOULDBLOCK) return Error::format("task ledger {}: cannot be locked: {}", path, std::strerror(err));
    struct stat st {};
    ::fstat(fd, &st);
    return Error::format("task ledger {}: in use by another agent ({}); one agent runs per ledger", path,
                         lockHolder(st.st_dev, st.st_ino));
  }
  return lock;
}

std::string lockHolder(unsigned long long device, unsigned long long inode) {
  // "1: FLOCK  ADVISORY  WRITE 4711 08:01:1234 0 EOF"; a waiter's line has "->" after the number.
  std::ifstream locks("/proc/locks");
  std::string line;
  while (std::getline(locks, line)) {
    std::istringstream in(line);
    std::string number, kind, mode, access, pid, file;
    in >> number >> kind;
    if (kind == "->") in >> kind;
    in >> mode >> access >> pid >> file;
    if (kind != "FLOCK") continue;
    unsigned major = 0, minor = 0;
    unsigned long long ino = 0;
    // Device numbers are hexadecimal and the inode decimal: 08:01:1234 is major 8, minor 1, inode
    // 1234.
    if (std::sscanf(file.c_str(), "%x:%x:%llu", &major, &minor, &ino) != 3) continue;
    if (ino != inode || ::makedev(major, minor) != device) continue;
    // 0: the holder is in a process namespace this one cannot see.
    if (pid == "0" || pid.empty()) break;
    std::string name;
    std::ifstream comm("/proc/" + pid + "/comm");
    std::getline(comm, name);
    // The holder may have exited meanwhile; without a name the number alone is given.
    return name.empty() ? "process " + pid : "process " + pid + " (" + name + ")";
  }
  return "another process";
}

}  // namespace mavrel::ledger
