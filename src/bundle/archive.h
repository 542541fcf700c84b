#pragma once
// A .tar.gz written through libarchive into a file that nothing else can have
// touched: the bytes go into a new file in the target's folder (StagedFile,
// core/safe_file.h), which takes the target's name at commit() only if that
// name is free. A file or a link already at the target stays as it was and the
// commit fails with "create <target>: file exists": a support bundle may be
// made as root in a folder others write to, and must never land on, or
// through, something planted there.
//
// Members are regular files, mode 0600, under one folder named at creation,
// so that unpacking the archive makes one folder. The archive's file is mode
// 0600: its members are redacted, but they still describe the site.
//
// Not thread-safe; one object per archive.
#include <ctime>
#include <memory>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/expected.h"

namespace mavrel::bundle {

class TarGz {
 public:
  // Creates the temporary file beside `target`. Errors: "open <target>: <reason>",
  // or libarchive's own text after "archive <target>: ".
  static Expected<TarGz> create(const std::string& target, std::string folder);

  TarGz(TarGz&&) noexcept;
  TarGz& operator=(TarGz&&) = delete;
  ~TarGz();  // an archive not committed is removed

  // Adds `<folder>/<name>` holding `data`, with `mtime` as its time.
  Error add(std::string_view name, std::string_view data, std::time_t mtime);
  // Ends the archive and gives it the target's name (see above).
  Error commit();

  const std::string& target() const;

  struct State;  // opaque; named here for libarchive's write callback

 private:
  explicit TarGz(std::unique_ptr<State> s);
  std::unique_ptr<State> s_;
};

}  // namespace mavrel::bundle
