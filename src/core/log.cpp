/*
 * Writes finished text to the log or standard output channel, through a replaceable sink or else
 * directly to the C stream. Text passes the threshold check where a level is given, then
 * redaction, then optional tagging. One mutex guards both sinks and the writing, so whole lines
 * from different threads do not mix; the threshold and prefix switch are atomics read without it.
 */
#include "core/log.h"

#include <atomic>
#include <cstdio>
#include <ctime>
#include <mutex>

#include "core/redact.h"
#include "core/time_format.h"

namespace mavrel::log {
namespace {

std::mutex& sinkMutex() {
  static std::mutex m;
  return m;
}
Sink& logSink() {
  static Sink s;
  return s;
}
Sink& outSink() {
  static Sink s;
  return s;
}

void writeTo(FILE* f, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), f);
  std::fflush(f);
}

std::atomic<bool> priorityPrefixes{false};
std::atomic<int> least{static_cast<int>(Level::Debug)};

// The journal reads each line on its own: every one carries the level.
std::string tagged(Level level, const std::string& text) {
  // At Error level "a\nb\n" becomes "<3>a\n<3>b\n"; the final line feed starts no further tagged
  // line.
  const std::string tag = "<" + std::to_string(static_cast<int>(level)) + ">";
  std::string out;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size() - 1;
    out += tag;
    out.append(text, start, end - start + 1);
    start = end + 1;
  }
  return out;
}

}  // namespace

void setThreshold(Level l) { least.store(static_cast<int>(l)); }
Level threshold() { return static_cast<Level>(least.load()); }
// A smaller number matters more: with the threshold at Info (6), Error (3) passes and Debug (7)
// does not.
bool enabled(Level level) { return static_cast<int>(level) <= least.load(); }

void setPriorityPrefixes(bool on) { priorityPrefixes.store(on); }

Sink setLogSink(Sink sink) {
  std::lock_guard lock(sinkMutex());
  std::swap(logSink(), sink);
  return sink;
}

Sink setOutSink(Sink sink) {
  std::lock_guard lock(sinkMutex());
  std::swap(outSink(), sink);
  return sink;
}


void logText(std::string_view text) { logTextAt(Level::Info, text); }

void logTextAt(Level level, std::string_view text) {
  if (!enabled(level)) return;
  std::string lineText = logStamp(std::time(nullptr)) + " ";
  lineText += redacted(text);
  if (lineText.empty() || lineText.back() != '\n') lineText += '\n';
  if (priorityPrefixes.load()) lineText = tagged(level, lineText);
  // The sink runs with this mutex held, so it must not log or replace a sink itself.
  std::lock_guard lock(sinkMutex());
  if (logSink()) logSink()(lineText);
  else writeTo(stderr, lineText);
}

void outTextAt(Level level, std::string_view text) {
  if (!enabled(level)) return;
  // outText() takes the mutex itself, so this call must come before the lock below.
  if (!priorityPrefixes.load() || text.empty()) return outText(text);
  std::string shown = redacted(text);
  // Tagging follows redaction, so a secret spanning two lines is matched before a tag splits it.
  shown = tagged(level, shown);
  std::lock_guard lock(sinkMutex());
  if (outSink()) outSink()(shown);
  else writeTo(stdout, shown);
}

// Applies neither threshold nor tags; callers with a level check it beforehand.
void outText(std::string_view text) {
  const std::string shown = redacted(text);
  std::lock_guard lock(sinkMutex());
  if (outSink()) outSink()(shown);
  else writeTo(stdout, shown);
}

}  // namespace mavrel::log
