/*
 * Derives the ledger's path and retention from optional configuration texts, and tells ahead of a
 * start whether that ledger can be used. The check takes ownership first, then looks at the folder
 * of a ledger not yet there, or at the schema and access of an existing one.
 */
#include "ledger/settings.h"

#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>

#include "ledger/file_guard.h"
#include "ledger/store.h"

namespace mavrel::ledger {

std::string ledgerPath(const config::Config& cfg, const std::string& exeDir) {
  if (cfg.LedgerPath && !cfg.LedgerPath->empty()) return *cfg.LedgerPath;
  return (std::filesystem::path(exeDir) / "ledger.db").string();
}

Expected<int> retentionDays(const config::Config& cfg) {
  if (!cfg.LedgerRetentionDays || cfg.LedgerRetentionDays->empty()) return kDefaultRetentionDays;
  const std::string& v = *cfg.LedgerRetentionDays;
  int days = 0;
  // The number must fill the whole text: "30d" stops at the d and is refused, as are "+30", "0"
  // and a value too large for int.
  auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), days);
  if (ec != std::errc() || end != v.data() + v.size() || days < 1)
    return Error::format("LedgerRetentionDays: \"{}\" is not a whole number of days of 1 or more", v);
  return days;
}

Error checkUsable(const std::string& path) {
  // Root checks the ledger for the service's user, who owns its folder.
  if (Error e = checkOwnership(path, ledgerUser(path)); e.failed()) return e;
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) {
    // A bare "ledger.db" has an empty parent path, so the current folder is tested in its place.
    const std::filesystem::path parent = std::filesystem::path(path).parent_path();
    const std::string dir = parent.empty() ? std::string(".") : parent.string();
    if (::access(dir.c_str(), W_OK | X_OK) != 0)
      return Error::format("task ledger {}: cannot be created in {}: {}", path, dir, std::strerror(errno));
    return {};
  }
  auto opened = Ledger::openReadOnly(path, /*olderToo=*/true);
  if (!opened) return opened.error();
  if (::access(path.c_str(), R_OK | W_OK) != 0)
    return Error::format("task ledger {}: not writable by this user: {}", path, std::strerror(errno));
  return {};
}

}  // namespace mavrel::ledger
