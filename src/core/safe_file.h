#pragma once
// Writing files into folders that other local users may also write to (the
// ComputerEase data folder, a shared working folder). A name there may be a
// symbolic or hard link planted to redirect the agent's write (the agent
// often runs as root) or a file that others can read. So content never goes
// through an existing name: it goes into a new file that only this process
// created (O_CREAT|O_EXCL|O_NOFOLLOW, mode 0600) in the target's folder, and
// that file is renamed over the target once complete. A link planted at the
// target is replaced, never followed, and readers see either the old file or
// the whole new one.
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/expected.h"

namespace mavrel {

// A folder opened once for a series of files that must all land in it. Every
// file is created and renamed relative to the open folder, so a folder (or
// one above it) swapped for a link after the opening cannot send a file
// elsewhere. Movable; closes the folder when destroyed.
class Folder {
 public:
  // Opens `root` by its path (links in it are the administrator's and are
  // followed), then each element of `below` ("ic/po.att/AutoEmail"; empty and
  // "." elements skipped, ".." refused) relative to the previous one without
  // following a link. Errors: "open <path>: <reason>"; a link below the root:
  // "refusing folder <path>: <element's path> is a link".
  static Expected<Folder> open(const std::string& root, std::string_view below = {});

  Folder(Folder&& other) noexcept;
  Folder& operator=(Folder&&) = delete;
  Folder(const Folder&) = delete;
  ~Folder();

  int fd() const { return fd_; }
  // The path the folder was opened by, for messages.
  const std::string& path() const { return path_; }
  // Empty while the same path, walked the same way, still leads to this
  // folder; else "the folder <path> was replaced while in use" (moved,
  // removed, or swapped for a link), so that files written into it can be
  // told apart from where readers will look for them.
  Error checkStillThere() const;

 private:
  Folder() = default;
  int fd_ = -1;
  std::string path_, root_, below_;
};

// Whether a commit may replace a file that already has the target's name.
enum class Overwrite { Allow, Refuse };

class StagedFile {
 public:
  // Opens the folder of `target` and creates the temporary file in it. Errors
  // read "open <target>: <reason>".
  static Expected<StagedFile> create(const std::string& target);
  // The same in a folder that is already open; `name` is a plain file name
  // (no "/"). The target is renamed into place inside that folder.
  static Expected<StagedFile> create(const Folder& folder, const std::string& name);

  StagedFile(StagedFile&& other) noexcept;
  StagedFile& operator=(StagedFile&&) = delete;
  StagedFile(const StagedFile&) = delete;
  // An uncommitted temporary file is closed and removed.
  ~StagedFile();

  Error write(std::string_view data);
  // Gives the file `mode`, flushes it and renames it over the target, inside
  // the folder opened by create() even if the folder's path changed since.
  // With Overwrite::Refuse the file only takes a name that nothing has
  // (a hard link made atomically, then the temporary name removed); an
  // existing one fails with "create <target>: file exists" and stays as it was.
  Error commit(mode_t mode, Overwrite overwrite = Overwrite::Allow);
  // Bytes written so far.
  uint64_t size() const { return size_; }

  const std::string& target() const { return target_; }
  // The temporary file's path, for checks and messages.
  std::string tempPath() const;

 private:
  StagedFile() = default;
  int dirFd_ = -1;
  int fd_ = -1;
  uint64_t size_ = 0;
  std::string folder_, name_, tempName_, target_;
};

// Replaces `target` with `data` through a StagedFile.
Error writeFileSafely(const std::string& target, std::string_view data, mode_t mode);

// Creates a new, empty file with a random name (`prefix`, random letters,
// `suffix`) in `folder`: O_CREAT|O_EXCL|O_NOFOLLOW, mode 0600. Returns the open
// descriptor and sets `path`.
Expected<int> createExclusive(const std::string& folder, std::string_view prefix, std::string_view suffix,
                              std::string& path);

// 0666 without the bits of the process's file mode creation mask: the mode
// that a file created the ordinary way would get.
mode_t defaultFileMode();

// "<op> <path>: <reason>", the reason in lower case like the agent's other messages.
Error fileError(std::string_view op, const std::string& path, int err);

}  // namespace mavrel
