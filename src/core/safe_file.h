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

#include <string>
#include <string_view>

#include "core/error.h"
#include "core/expected.h"

namespace mavrel {

class StagedFile {
 public:
  // Opens the folder of `target` and creates the temporary file in it. Errors
  // read "open <target>: <reason>".
  static Expected<StagedFile> create(const std::string& target);

  StagedFile(StagedFile&& other) noexcept;
  StagedFile& operator=(StagedFile&&) = delete;
  StagedFile(const StagedFile&) = delete;
  // An uncommitted temporary file is closed and removed.
  ~StagedFile();

  Error write(std::string_view data);
  // Gives the file `mode`, flushes it and renames it over the target, inside
  // the folder opened by create() even if the folder's path changed since.
  Error commit(mode_t mode);

  const std::string& target() const { return target_; }
  // The temporary file's path, for checks and messages.
  std::string tempPath() const;

 private:
  StagedFile() = default;
  int dirFd_ = -1;
  int fd_ = -1;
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
