#include "testing/temp_dir.h"

#include <stdlib.h>

#include <cerrno>
#include <fstream>
#include <system_error>
#include <utility>

namespace mavrel::testing {

TempDir::TempDir(std::string_view name, const std::filesystem::path& parent) {
  const std::filesystem::path base = parent.empty() ? std::filesystem::temp_directory_path() : parent;
  std::string tmpl = (base / ("mavrel-" + std::string(name) + "-XXXXXX")).string();
  if (!::mkdtemp(tmpl.data())) throw std::system_error(errno, std::generic_category(), "mkdtemp " + tmpl);
  path_ = tmpl;
}

TempDir::~TempDir() {
  if (path_.empty()) return;
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

TempDir::TempDir(TempDir&& other) noexcept : path_(std::exchange(other.path_, {})) {}

TempDir& TempDir::operator=(TempDir&& other) noexcept {
  if (this != &other) {
    TempDir old(std::move(*this));
    path_ = std::exchange(other.path_, {});
  }
  return *this;
}

std::string TempDir::emptyFile(const std::string& name) const {
  const std::string path = file(name);
  // Appending leaves a file that is there as it is.
  if (!std::ofstream(path, std::ios::app)) throw std::system_error(errno, std::generic_category(), "create " + path);
  return path;
}

}  // namespace mavrel::testing
