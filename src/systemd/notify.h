#pragma once
// The service manager's notification protocol (sd_notify(3)), spoken directly:
// one datagram of "KEY=VALUE" lines to the AF_UNIX socket named by
// NOTIFY_SOCKET ("/path" or "@abstract"). systemd sets the variable for a unit
// of Type=notify; without it every call is a no-op, so a run by hand is unchanged.
//
// The messages the agent sends: READY=1 once the transport is usable, STATUS=
// with the text of `mavrel status`, WATCHDOG=1 while the task loop makes
// progress (WATCHDOG_USEC names the unit's WatchdogSec=).
//
// Thread-safe: each send is one sendto() on a socket made for it.
#include <optional>
#include <string>
#include <string_view>

#include "core/duration.h"
#include "core/error.h"
#include "systemd/service_manager.h"

namespace mavrel::systemd {

class Notifier {
 public:
  // Reads NOTIFY_SOCKET, WATCHDOG_USEC and WATCHDOG_PID through `getenv`.
  explicit Notifier(const EnvLookup& getenv = nullptr);

  // True when there is a service manager to tell.
  bool enabled() const { return !socket_.empty(); }
  // The watchdog interval the manager expects pings within, when it wants
  // pings from this process (WATCHDOG_PID absent or naming it).
  std::optional<Duration> watchdog() const { return watchdog_; }

  // Sends `state` ("READY=1", "STATUS=idle", "WATCHDOG=1", or several lines).
  // Errors: "notify socket <name>: <reason>"; none when not enabled.
  Error send(std::string_view state) const;

 private:
  std::string socket_;
  std::optional<Duration> watchdog_;
};

// A STATUS= value is one line: line feeds become blanks.
std::string statusMessage(std::string_view text);

}  // namespace mavrel::systemd
