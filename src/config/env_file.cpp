/*
 * Turns an environment file into an ordered list of names and values, and lays that list beneath
 * the variables already set. The whole text is read first, from a path or an inherited descriptor,
 * then taken line by line through joining, trimming, name checking and unquoting; the first bad
 * line ends the reading with an error. Repeated names stay in the list, since both the lookup
 * wrapper and the export need the file's order to let the last one win.
 */
#include "config/env_file.h"

#include <cstdlib>

#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string_view>

#include <fmt/format.h>

namespace mavrel::config {
namespace {

// Carriage return counts as a blank, so a file with CRLF line ends leaves none at the end of a
// value.
std::string trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r");
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(" \t\r");
  return s.substr(b, e - b + 1);
}

bool validName(const std::string& k) {
  if (k.empty() || std::isdigit(static_cast<unsigned char>(k[0]))) return false;
  for (char c : k) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') return false;
  }
  return true;
}

Expected<std::string> unquote(const std::string& v) {
  if (v.size() >= 2 && v.front() == '\'' && v.back() == '\'') return v.substr(1, v.size() - 2);
  if (v.empty() || v.front() != '"') return v;
  if (v.size() < 2 || v.back() != '"') return Error::msg("unterminated double quote");
  std::string out;
  for (size_t i = 1; i + 1 < v.size(); ++i) {
    // The bound i + 2 keeps the closing quote out of an escape: in the four characters "a\" the
    // backslash at index 2 has only the closing quote after it, so it stays as text.
    if (v[i] == '\\' && i + 2 < v.size()) {
      char n = v[++i];
      out += n == 'n' ? '\n' : n;
    } else {
      out += v[i];
    }
  }
  return out;
}

// Read from the descriptor itself: opening /dev/fd/N would open the file
// again with this process's rights, which a root-only file handed to the
// service's user does not grant. From the start, whatever was read before.
Expected<std::string> descriptorText(int fd) {
  std::string text;
  char buf[4096];
  off_t at = 0;
  bool seekable = true;
  for (;;) {
    ssize_t n = seekable ? ::pread(fd, buf, sizeof buf, at) : ::read(fd, buf, sizeof buf);
    // pread fails with ESPIPE on a pipe, so the loop changes to plain read for the rest; nothing
    // has been read by then, so no text is lost.
    if (n < 0 && seekable && errno == ESPIPE) {
      seekable = false;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Error::msg(std::strerror(errno));
    if (n == 0) return text;
    text.append(buf, static_cast<size_t>(n));
    at += n;
  }
}

Expected<std::string> fileText(const std::string& path) {
  if (int fd = descriptorOf(path); fd >= 0) return descriptorText(fd);
  std::ifstream in(path, std::ios::binary);
  if (!in) return Error::msg(std::strerror(errno));
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return Error::msg(std::strerror(errno));
  return text.str();
}

}  // namespace

int descriptorOf(const std::string& path) {
  for (std::string_view prefix : {"/dev/fd/", "/proc/self/fd/"}) {
    if (!std::string_view(path).starts_with(prefix) || path.size() == prefix.size()) continue;
    int fd = -1;
    const char* first = path.data() + prefix.size();
    // The whole rest must be a number: "/dev/fd/3x" stops at the "x" and gives -1, so fileText
    // opens it as an ordinary path.
    auto [end, ec] = std::from_chars(first, path.data() + path.size(), fd);
    if (ec == std::errc() && end == path.data() + path.size()) return fd;
  }
  return -1;
}

std::string envFileName(const std::string& path) {
  const int fd = descriptorOf(path);
  if (fd < 0) return path;
  std::error_code ec;
  const auto target = std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), ec);
  if (ec || target.empty() || target.string().front() != '/') return path;
  return fmt::format("{} (descriptor {})", target.string(), fd);
}

Expected<EnvEntries> readEnvFile(const std::string& path) {
  auto text = fileText(path);
  if (!text) return Error::format("env file {}: cannot be read: {}", path, text.error().text());
  std::istringstream in(*text);
  EnvEntries out;
  std::string raw;
  int number = 0;
  while (std::getline(in, raw)) {
    ++number;
    const int first = number;
    std::string line = raw;
    while (!line.empty() && line.back() == '\\') {
      line.pop_back();
      std::string more;
      if (!std::getline(in, more)) break;
      ++number;
      line += more;
    }
    line = trim(line);
    if (line.empty() || line[0] == '#' || line[0] == ';') continue;
    auto eq = line.find('=');
    if (eq == std::string::npos) return Error::format("env file {}: line {}: no \"=\" in \"{}\"", path, first, line);
    std::string key = trim(line.substr(0, eq));
    if (!validName(key)) return Error::format("env file {}: line {}: \"{}\" is not a variable name", path, first, key);
    auto value = unquote(trim(line.substr(eq + 1)));
    if (!value) return Error::format("env file {}: line {}: {}", path, first, value.error().text());
    out.emplace_back(std::move(key), std::move(*value));
  }
  return out;
}

void exportEnvEntries(const EnvEntries& entries) {
  // Collected before the first setenv: with A=1 and later A=2 in the file, the first would
  // otherwise make A look already set and block the second.
  std::set<std::string> taken;  // set before the file: they win
  for (const auto& entry : entries)
    if (const char* set = std::getenv(entry.first.c_str()); set && *set) taken.insert(entry.first);
  for (const auto& [name, value] : entries)
    if (!taken.count(name)) ::setenv(name.c_str(), value.c_str(), /*overwrite=*/1);
}

// A pointer found in the file leads into the entries themselves, which the captured shared_ptr
// keeps alive as long as the returned lookup exists.
EnvLookup layered(EnvLookup base, std::shared_ptr<const EnvEntries> file) {
  return [base = std::move(base), file = std::move(file)](const char* name) -> const char* {
    if (const char* v = base ? base(name) : nullptr; v && *v) return v;
    // The last assignment in the file wins, as systemd reads it.
    const char* found = nullptr;
    if (file) {
      for (const auto& [k, v] : *file) {
        if (k == name) found = v.c_str();
      }
    }
    return found;
  };
}

}  // namespace mavrel::config
