/*
 * Reads the notification socket and watchdog interval from the environment once, at construction,
 * and later sends state lines to that socket. send() opens and closes its own socket and changes
 * no member, so calls share nothing but the stored name.
 */
#include "systemd/notify.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

namespace mavrel::systemd {
namespace {

const char* env(const EnvLookup& getenv, const char* name) { return getenv ? getenv(name) : std::getenv(name); }

}  // namespace

Notifier::Notifier(const EnvLookup& getenv) {
  const char* s = env(getenv, "NOTIFY_SOCKET");
  // Only paths and abstract names: vsock addresses are for virtual machines.
  if (s && (s[0] == '/' || s[0] == '@') && std::strlen(s) < sizeof(sockaddr_un::sun_path)) socket_ = s;
  const char* usec = env(getenv, "WATCHDOG_USEC");
  const char* pid = env(getenv, "WATCHDOG_PID");
  // The whole text must be a number above zero: "30000000" gives 30 seconds, while "30s" or "0"
  // leaves the watchdog unset.
  if (usec && *usec) {
    char* end = nullptr;
    unsigned long long us = std::strtoull(usec, &end, 10);
    bool forUs = !pid || !*pid || std::strtoll(pid, nullptr, 10) == static_cast<long long>(getpid());
    if (end && *end == '\0' && us > 0 && forUs) watchdog_ = std::chrono::microseconds(us);
  }
}

Error Notifier::send(std::string_view state) const {
  if (socket_.empty()) return {};
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // Fits because the constructor accepts only names shorter than sun_path.
  std::memcpy(addr.sun_path, socket_.data(), socket_.size());
  // On Linux "/run/x" gives 2 + 6 + 1 = 9 with its NUL, "@abc" gives 2 + 4 = 6.
  socklen_t len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + socket_.size());
  if (socket_[0] == '@') addr.sun_path[0] = '\0';  // abstract: no terminating NUL counted
  else ++len;
  int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Error::format("notify socket {}: {}", socket_, std::strerror(errno));
  ssize_t n = ::sendto(fd, state.data(), state.size(), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&addr), len);
  // Saved here because close() may overwrite errno.
  int err = errno;
  ::close(fd);
  if (n < 0) return Error::format("notify socket {}: {}", socket_, std::strerror(err));
  return {};
}

// A line feed left in the text would start another KEY=VALUE line in the datagram.
std::string statusMessage(std::string_view text) {
  std::string s(text);
  for (auto& c : s) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return s;
}

}  // namespace mavrel::systemd
