#pragma once
// The ledger's recorded plans run at the next start, so whoever can write the
// file can run SQL as the agent: the file and its folder must be writable by
// the agent's user (or root) alone, as sshd insists on for a private key. And
// two agents on one ledger would each take the other's running task for one a
// stop cut short: the agent holds an exclusive lock on the file for its life.
#include <sys/types.h>

#include <optional>
#include <string>

#include "core/expected.h"

namespace mavrel::ledger {

// The file (when it exists), its -wal and -shm files and its folder: owned by
// `user` (the agent's: this process's user unless told) or root, not writable
// by group or others. The error names the path, its owner or mode, and why
// that is refused.
Error checkOwnership(const std::string& path, std::optional<uid_t> user = std::nullopt);
// The user a root check judges the ledger for: the owner of its folder (the
// package makes the service user own it); this process's user otherwise.
uid_t ledgerUser(const std::string& path);

// An exclusive lock on the ledger file for as long as the object lives
// (flock: independent of the byte-range locks SQLite takes on the same file).
class FileLock {
 public:
  // Opens the existing file for writing (a file this user cannot write is
  // refused here rather than opened read-only) and locks it without waiting.
  // Held by another process: the error names it ("process 123 (mavrel)").
  static Expected<FileLock> take(const std::string& path);
  FileLock(FileLock&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  FileLock& operator=(FileLock&& o) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock();

 private:
  explicit FileLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// Which process holds a flock on the file with this device and inode, from
// /proc/locks: "process 123 (mavrel)", or "another process" when not visible.
std::string lockHolder(unsigned long long device, unsigned long long inode);

}  // namespace mavrel::ledger
