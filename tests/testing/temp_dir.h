#pragma once
// A fresh folder "mavrel-<name>-XXXXXX" in the temporary folder ($TMPDIR, else
// /tmp) or in `parent`, removed with everything in it when the object ends, so
// that a test that stops early (a failed ASSERT_) leaves nothing behind. Throws
// when the folder cannot be made. Moving hands the folder over.
#include <filesystem>
#include <string>
#include <string_view>

namespace mavrel::testing {

class TempDir {
 public:
  explicit TempDir(std::string_view name = "test", const std::filesystem::path& parent = {});
  ~TempDir();
  TempDir(TempDir&& other) noexcept;
  TempDir& operator=(TempDir&& other) noexcept;
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // path()/name; nothing is created.
  std::string file(const std::string& name) const { return path_ + "/" + name; }
  // path()/name, made an empty file when missing: an empty SQLite database,
  // which the "sqlite3" driver opens but never makes. Throws when it cannot.
  std::string emptyFile(const std::string& name) const;

 private:
  std::string path_;
};

}  // namespace mavrel::testing
