/*
 * Runs the agent's self-update: settles the server URL and the other options, does one check
 * through runUpdateProcedure, and repeats it on a schedule. StartScheduler calls the Update that
 * takes an exit function, which fills an Options from the build and the configuration, logs the
 * URL notice once per process and hands over to the Update that takes Options. An empty base URL
 * ends a check there without an error. A failed check or schedule is logged and then passed to the
 * exit function with code 1; that function may return, so the code after it must cope.
 */
#include "updater/updater.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "config/build_info.h"
#include "config/config.h"
#include "core/log.h"
#include "updater/procedure.h"
#include "updater/scheduler.h"

namespace mavrel::updater {

// The key is fixed when the agent is built, so a 32-bit arm build reports linux-arm even on a
// 64-bit kernel. Big-endian ppc64 matches no branch and stops the build at the #error.
std::string Options::platformKey() {
#if defined(__aarch64__)
  return "linux-arm64";
#elif defined(__arm__)
  return "linux-arm";
#elif defined(__x86_64__)
  return "linux-amd64";
#elif defined(__i386__)
  return "linux-386";
#elif defined(__riscv) && __riscv_xlen == 64
  return "linux-riscv64";
#elif defined(__powerpc64__) && defined(__LITTLE_ENDIAN__)
  return "linux-ppc64le";
#elif defined(__s390x__)
  return "linux-s390x";
#else
#error "no update platform key for this processor"
#endif
}

void Options::defaultExit(int code) {
  // std::_Exit does not promise to flush stdio, so buffered output has to be written out first or
  // it may be lost.
  std::fflush(stdout);
  std::fflush(stderr);
  // Ends at once: other threads (a task in progress) are not waited for.
  std::_Exit(code);
}

Error Options::renameFile(const std::string& from, const std::string& to) {
  if (std::rename(from.c_str(), to.c_str()) != 0)
    return Error::format("rename {} {}: {}", from, to, std::strerror(errno));
  return {};
}

std::string updateBaseUrl(const std::string& configured, const std::string& built) {
  std::string base = !configured.empty() ? configured : built;
  if (!base.empty() && base.back() != '/') base += '/';
  return base;
}

namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The host part of an absolute URL, without user info and port.
std::string urlHost(std::string_view url) {
  auto scheme = url.find("://");
  if (scheme == std::string_view::npos) return "";
  std::string_view rest = url.substr(scheme + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (auto at = rest.rfind('@'); at != std::string_view::npos) rest = rest.substr(at + 1);
  // An IPv6 address has colons of its own, so its brackets are handled before the cut at the port:
  // "[::1]:8080" gives "::1".
  if (!rest.empty() && rest.front() == '[') return std::string(rest.substr(1, rest.find(']') - 1));
  return std::string(rest.substr(0, rest.find(':')));
}

// 127.0.0.0/8 written as four decimal parts.
bool isLoopbackIPv4(std::string_view h) {
  int parts = 0;
  size_t i = 0;
  // The bound includes h.size() so that a trailing dot, as in "127.0.0.", gets one more pass,
  // finds an empty part and is refused.
  while (i <= h.size()) {
    size_t j = i;
    while (j < h.size() && h[j] >= '0' && h[j] <= '9') ++j;
    if (j == i || j - i > 3) return false;
    ++parts;
    if (j == h.size()) break;
    if (h[j] != '.') return false;
    i = j + 1;
  }
  return parts == 4 && h.starts_with("127.");
}

bool isLoopback(const std::string& host) {
  std::string h = lower(host);
  return h == "localhost" || h == "::1" || isLoopbackIPv4(h);
}

}  // namespace

std::string updateUrlNotice(const std::string& baseUrl) {
  if (baseUrl.empty()) return "Automatic updates are disabled: no update server URL is set (UPDATE_URL)";
  if (lower(baseUrl).starts_with("https://") || isLoopback(urlHost(baseUrl))) return "";
  return "Warning: the update server URL does not use https; anyone on the network path can replace "
         "the agent's executable together with its digest";
}

void Update(const Action& onSuccess, const Options& o) {
  if (o.baseUrl.empty()) return;
  log::line("Checking for updates...");
  if (Error e = runUpdateProcedure(o, onSuccess); e.failed()) {
    log::logText("error occurred while updating binary: " + e.text());
    o.exit(1);
    return;
  }
  log::line("Update check complete.");
}

void Update(const Action& onSuccess, const std::function<void(int)>& exit) {
  Options o;
  o.exit = exit;
  o.version = config::Version();
  o.baseUrl = updateBaseUrl(config::str(config::GetConfigs().UpdateUrl), config::builtUpdateUrl());
  o.publicKey = config::builtUpdatePublicKey();
  // The first check runs at start-up: say there, once, how updates are set up.
  static std::once_flag announced;
  std::call_once(announced, [&] {
    if (std::string notice = updateUrlNotice(o.baseUrl); !notice.empty()) log::line(notice);
  });
  Update(onSuccess, o);
}

void StartScheduler(const Action& onSuccess, const std::function<void(int)>& exit) {
  // The lambda holds references to both parameters; they stay valid because this function does not
  // return.
  Error e = runSchedule(kSchedule, [&] { Update(onSuccess, exit); }, SchedulerHooks{});
  if (e.failed()) {
    log::logText("error occurred while scheduling auto update: " + e.text());
    exit(1);
  }
  // Only reached if the schedule ends, which the real clock never makes it do.
  for (;;) std::this_thread::sleep_for(std::chrono::hours(24));
}

}  // namespace mavrel::updater
