#pragma once
// What a test reads back from the files its processes wrote: a whole file,
// and how often a text occurs in it.
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

namespace mavrel::testing {

// The file's bytes; "" when it does not exist (yet) or cannot be read, which
// tests that wait for a file rely on.
inline std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Occurrences of `what` in `text`, overlapping ones included.
inline size_t countOf(std::string_view text, std::string_view what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string_view::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

}  // namespace mavrel::testing
