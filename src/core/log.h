#pragma once
// The two plain output channels of the agent:
//  - log lines: standard error, "YYYY/MM/DD HH:MM:SS " (local time) then the
//    operands separated by blanks;
//  - standard output lines: no prefix.
// Both drop URL user information and registered secrets (core/redact.h).
// Tests swap the sinks to read what was written.
#include <fmt/format.h>

#include <functional>
#include <string>
#include <string_view>

#include "core/error.h"

template <>
struct fmt::formatter<mavrel::Error> : fmt::formatter<std::string> {
  template <typename Ctx>
  auto format(const mavrel::Error& e, Ctx& ctx) const {
    return fmt::formatter<std::string>::format(e.text(), ctx);
  }
};

namespace mavrel::log {

using Sink = std::function<void(std::string_view)>;

// Replace where finished lines go (each call gets one whole line, with its
// trailing line feed). Returns the previous sink. An empty sink restores the default.
Sink setLogSink(Sink sink);
Sink setOutSink(Sink sink);

// How much a log line matters. Where standard error goes to the journal every
// line starts with its syslog priority ("<3>"), so that `journalctl -p err`
// finds the failures. Debug lines are the statement texts and payload dumps
// that explain a task in detail; they are the first to go on a small disk.
enum class Level { Error = 3, Warning = 4, Info = 6, Debug = 7 };

// The least important level still written (Debug, the default, writes all).
// Lines below it, on either channel, are dropped before they are formatted
// into a line.
void setThreshold(Level least);
Level threshold();
bool enabled(Level level);

// Turns the "<N>" priority prefixes on or off (off by default).
void setPriorityPrefixes(bool on);

// Writes `text` as one log line (prefix added, line feed added when missing).
void logText(std::string_view text);
void logTextAt(Level level, std::string_view text);
// Writes `text` to standard output exactly as given.
void outText(std::string_view text);
// Writes `text` to standard output as given, after the "<N>" prefix of
// `level` on each line when the prefixes are on (under the service manager
// standard output is the same journal stream as standard error); dropped
// below the threshold.
void outTextAt(Level level, std::string_view text);

template <typename... A>
std::string joinBlanks(const A&... a) {
  std::string s;
  bool first = true;
  ((s += first ? "" : " ", first = false, s += fmt::format("{}", a)), ...);
  return s;
}

// A log line whose operands are separated by blanks.
template <typename... A>
void line(const A&... a) {
  logText(joinBlanks(a...));
}

// A log line at Error level (see Level).
template <typename... A>
void errorLine(const A&... a) {
  logTextAt(Level::Error, joinBlanks(a...));
}

// A log line at Debug level: statement texts and similar detail.
template <typename... A>
void debugLine(const A&... a) {
  if (enabled(Level::Debug)) logTextAt(Level::Debug, joinBlanks(a...));
}

// A standard output line at Debug level (payload dumps).
template <typename... A>
void debugOut(const A&... a) {
  if (enabled(Level::Debug)) outText(joinBlanks(a...) + "\n");
}

// A standard output line whose operands are separated by blanks.
template <typename... A>
void out(const A&... a) {
  outText(joinBlanks(a...) + "\n");
}

// A standard output line at `level` (see outTextAt).
template <typename... A>
void outAt(Level level, const A&... a) {
  if (enabled(level)) outTextAt(level, joinBlanks(a...) + "\n");
}

// printf-style standard output (the format gives its own line end).
template <typename... A>
void outf(fmt::format_string<A...> f, A&&... a) {
  outText(fmt::format(f, std::forward<A>(a)...));
}

template <typename... A>
void linef(fmt::format_string<A...> f, A&&... a) {
  logText(fmt::format(f, std::forward<A>(a)...));
}

// A printf-style log line at `level`.
template <typename... A>
void linefAt(Level level, fmt::format_string<A...> f, A&&... a) {
  if (enabled(level)) logTextAt(level, fmt::format(f, std::forward<A>(a)...));
}

}  // namespace mavrel::log
