/*
 * Holds the one shared set of task limits and reads a new set from configuration texts, keeping
 * the default wherever a text is absent or unusable.
 */
#include "computerease/writer/limits.h"

#include <charconv>

#include "core/log.h"

namespace mavrel::computerease {
namespace {

template <typename T>
void wholeNumber(const config::Opt& value, const char* key, T& out) {
  if (!value || value->empty()) return;
  T n = 0;
  const char* end = value->data() + value->size();
  auto [p, ec] = std::from_chars(value->data(), end, n);
  // p must reach the end, so "10MB" is refused, as are "0", "-5" and a number too large for T.
  if (ec != std::errc() || p != end || n < 1) {
    log::linef("Ignoring {} {:?}: not a whole number from 1 up; the limit stays {}", key, *value, out);
    return;
  }
  out = n;
}

}  // namespace

TaskLimits& taskLimits() {
  static TaskLimits limits;
  return limits;
}

// Replaces all fields at once.
void setTaskLimits(const TaskLimits& limits) { taskLimits() = limits; }

TaskLimits taskLimitsFrom(const config::Config& cfg) {
  TaskLimits l;
  wholeNumber(cfg.MaxAttachmentBytes, "MaxAttachmentBytes", l.maxAttachmentBytes);
  wholeNumber(cfg.MaxDocumentLines, "MaxDocumentLines", l.maxDocumentLines);
  wholeNumber(cfg.MaxTaskAttachments, "MaxTaskAttachments", l.maxTaskAttachments);
  return l;
}

}  // namespace mavrel::computerease
