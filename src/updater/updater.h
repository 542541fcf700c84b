#pragma once
// Self-update from the update server: at start-up and at minute 30 of every
// hour, fetch the manifest for this platform, and when it names a different
// version, download the build, check its SHA-256 digest and swap it in place
// of the running executable.
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "core/error.h"
#include "updater/gunzip.h"

namespace mavrel::updater {

using Action = std::function<void()>;
using Clock = std::chrono::system_clock;

// What one check works with. The defaults are those of the running agent,
// except `version` and `baseUrl`, which `Update(action)` fills from the build
// and the configuration.
struct Options {
  std::string version;
  // Base URL of the update server, ending with "/" (see updateBaseUrl);
  // empty means updates are disabled and no request is made.
  std::string baseUrl;
  // Ed25519 public key (base64 of its 32 raw bytes) that must have signed the
  // manifest; empty means manifests are not signed (see updater/signature.h).
  std::string publicKey;
  // The executable to replace; empty means the running one.
  std::string executable;
  std::string platform = platformKey();
  std::function<Clock::time_point()> now = [] { return Clock::now(); };
  // Ends the process; when it returns (tests), the check returns too.
  std::function<void(int)> exit = defaultExit;
  // Renames a file; an error carries the reason.
  std::function<Error(const std::string& from, const std::string& to)> rename = renameFile;
  // Largest build accepted, compressed and inflated: far above any real
  // build, it only keeps a broken or hostile server from filling the disk.
  uint64_t maxBuildBytes = kMaxInflatedBytes;

  static std::string platformKey();
  static void defaultExit(int code);
  static Error renameFile(const std::string& from, const std::string& to);
};

inline constexpr const char* kCommandName = "mavrel";
inline constexpr const char* kSchedule = "30 * * * *";

// One update check with the agent's own settings; returns when the check is
// done (or ends the process on failure). The first call also logs, once,
// whether updates are disabled or go over plain http.
// `exit` ends the process after a failed check; the service host's waits for
// the task in progress first.
void Update(const Action& onSuccess, const std::function<void(int)>& exit = Options::defaultExit);
void Update(const Action& onSuccess, const Options& options);

// Runs the hourly schedule (minute 30, local time) on the calling thread, each
// check ending the process through `exit` on failure; never returns.
[[noreturn]] void StartScheduler(const Action& onSuccess,
                                 const std::function<void(int)>& exit = Options::defaultExit);

// The update server base URL: the configured one, else the build's, with a
// trailing "/" added when missing; empty when neither is set.
std::string updateBaseUrl(const std::string& configured, const std::string& built);
// The start-up notice for a base URL: that updates are disabled, a warning
// about plain http to a remote host, or nothing.
std::string updateUrlNotice(const std::string& baseUrl);

}  // namespace mavrel::updater
